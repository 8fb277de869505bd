/*
 * Turns a JSON request to set, extend or list the requirement ledger of an ultraplan run into a
 * change of the run's state, and answers with the ledger, the manifest and the round.
 * validate_input parses the request and then checks ids and titles, while check_permissions admits
 * it only where the tool policy has ultraplan on. call parses the JSON again, since nothing is
 * kept between the steps, and works on the state inside one callback of the shared handle. Ids and
 * titles are checked in validate_input alone, so call counts on it having run first.
 */
#include "tools-plan/plan_ledger_tool.hpp"

#include <algorithm>
#include <set>

#include "platform/text/text.hpp"
#include "tool/missing_service.hpp"
#include "tool/tool_context.hpp"
#include "types/ultraplan/manifest.hpp"

namespace tavik::tools_plan {
namespace {

enum class Operation : std::uint8_t { SetRequirements, Add, List };

struct Item {
  std::string id;
  std::string title;
};

// A fresh Input is already a complete `list` request, which read_input returns unchanged for that
// operation.
struct Input {
  Operation operation = Operation::List;
  std::vector<Item> items;
};

tool::ToolError invalid(std::string message) {
  return tool::ToolError::invalid_input(std::string(kPlanLedgerName), std::move(message), 400);
}

// For JSON of the wrong shape, as found by read_input; a bad id or title is reported by
// item_problem and goes out without this prefix.
tool::ToolError unreadable(std::string_view why) { return invalid("invalid PlanLedger input: " + std::string(why)); }

// `error` is written only when no value is returned, so callers test the result and not the
// string. An empty string passes, because content is judged later by item_problem.
std::optional<std::string> string_member(const json::Value& object, const char* key, std::string& error) {
  const auto it = object.find(key);
  if (it == object.end()) {
    error = std::string("missing field `") + key + "`";
    return std::nullopt;
  }
  if (!it->is_string()) {
    error = std::string("invalid type: `") + key + "` must be a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Stops at the first problem: the object itself, then `operation`, then `items` in array order
// with id before title. Unknown members are passed over here, although the schema forbids them.
tool::ToolResult<Input> read_input(const json::Value& value) {
  if (!value.is_object()) return unreadable("invalid type: expected internally tagged enum PlanLedgerInput");
  std::string error;
  const auto operation = string_member(value, "operation", error);
  if (!operation) return unreadable(error);
  Input input;
  // `list` returns before `items` is looked up, so an `items` member sent along with it, even a
  // malformed one, has no effect.
  if (*operation == "list") return input;
  if (*operation == "set_requirements") {
    input.operation = Operation::SetRequirements;
  } else if (*operation == "add") {
    input.operation = Operation::Add;
  } else {
    return unreadable("unknown variant `" + *operation + "`, expected one of `set_requirements`, `add`, `list`");
  }
  const auto items = value.find("items");
  if (items == value.end()) return unreadable("missing field `items`");
  if (!items->is_array()) return unreadable("invalid type: `items` must be a sequence");
  for (const auto& entry : *items) {
    if (!entry.is_object()) return unreadable("invalid type: expected struct PlanLedgerItem");
    auto id = string_member(entry, "id", error);
    if (!id) return unreadable(error);
    auto title = string_member(entry, "title", error);
    if (!title) return unreadable(error);
    input.items.push_back(Item{std::move(*id), std::move(*title)});
  }
  return input;
}

// The first bad item, in item order: id, then title, then a repeated id.
std::optional<std::string> item_problem(const std::vector<Item>& items) {
  // Holds trimmed ids, so "R1" followed by " R1 " is a repeat: both trim to R1 and the second
  // emplace reports false.
  std::set<std::string, std::less<>> seen;
  for (const auto& item : items) {
    const std::string_view id = text::trim(item.id);
    if (!ultraplan::is_valid_requirement_id(id))
      return "invalid requirement id `" + item.id + "`; use ASCII letters, digits, '_', '-', or '.'";
    if (text::is_blank(item.title)) return "requirement `" + item.id + "` must have a non-empty title";
    if (!seen.emplace(id).second) return "duplicate requirement id `" + std::string(id) + "`";
  }
  return std::nullopt;
}

// A manifest rendered from the ledger does not count. The ledger entries are looked at as well, so
// one entry marked as coming from a manifest is enough even when the run holds no manifest.
bool has_manifest_requirements(const ultraplan::RunState& state) {
  if (state.manifest && !state.manifest->from_ledger()) return true;
  return std::any_of(state.requirement_ledger.begin(), state.requirement_ledger.end(),
                     [](const auto& e) { return e.source == ultraplan::LedgerSource::Manifest; });
}

json::Value result_of(const ultraplan::RunState& state) {
  json::Value requirements = json::Value::array();
  for (const auto& e : state.requirement_ledger) {
    requirements.push_back({{"id", e.id},
                            {"title", e.title},
                            {"source", std::string(ultraplan::ledger_source_wire_name(e.source))},
                            {"round_added", e.round_added}});
  }
  // Stays null for a run without a manifest, so the reply has the key in either case.
  json::Value manifest = nullptr;
  if (state.manifest) {
    json::Value items = json::Value::array();
    for (const auto& item : state.manifest->items)
      items.push_back({{"id", item.id}, {"title", item.title}, {"line", item.line}, {"required", item.required}});
    manifest = {{"source_path", state.manifest->source_path},
                {"canonical_path", state.manifest->canonical_path},
                {"display_path", state.manifest->display_path},
                {"content_sha256", state.manifest->content_sha256},
                {"items", std::move(items)}};
  }
  return {{"requirements", std::move(requirements)}, {"manifest", std::move(manifest)}, {"round", state.round}};
}

// Performs the operation on the locked state; the error of a refused one.
std::optional<std::string> apply(ultraplan::RunState& state, const Input& input) {
  // Entries are never stamped with round 0: one added while state.round is 0 gets round_added 1,
  // though the reply still gives round 0, because the state's own round is left as it is.
  const std::uint32_t round = state.round == 0 ? 1 : state.round;
  if (input.operation == Operation::SetRequirements) {
    // Tested before the check for an empty ledger, so a run with a manifest file is told about the
    // manifest even when its ledger holds nothing yet.
    if (has_manifest_requirements(state)) return "set_requirements cannot overwrite manifest-sourced requirements";
    if (!state.requirement_ledger.empty())
      return "set_requirements can only be used before the requirement ledger is initialized";
    for (const auto& item : input.items)
      state.requirement_ledger.push_back({item.id, item.title, ultraplan::LedgerSource::Question, round});
  } else if (input.operation == Operation::Add) {
    // Also allowed for a run with a manifest file; the new entries then go into the ledger and
    // that manifest stays as it was.
    for (const auto& item : input.items) {
      // Looks at the ledger as it grows, so an id is compared with entries pushed earlier by this
      // same call too. The comparison is exact: R1 and r1 are different ids.
      const bool taken = std::any_of(state.requirement_ledger.begin(), state.requirement_ledger.end(),
                                     [&](const auto& e) { return e.id == item.id; });
      if (taken) return "requirement id `" + item.id + "` already exists";
      state.requirement_ledger.push_back({item.id, item.title, ultraplan::LedgerSource::UserFeedback, round});
    }
  }
  // A run without a manifest file plans against its ledger.
  if (!state.manifest || state.manifest->from_ledger())
    state.manifest = ultraplan::render_requirement_ledger(state.requirement_ledger);
  // `list` gets here as well, so listing a run that has no manifest file also renders its ledger
  // into state.manifest.
  return std::nullopt;
}

}  // namespace

std::string_view PlanLedgerTool::description() const {
  return "Maintain the active /ultraplan requirement ledger. Use set_requirements once to establish R1..Rn acceptance "
         "criteria when no manifest file was provided, add to fold user feedback into new acceptance criteria, and "
         "list to inspect the current ledger.";
}

// `items` is not among the required members because `list` goes without it; read_input demands it
// for the other two operations.
json::Value PlanLedgerTool::input_schema() const {
  json::Value item = {{"type", "object"},
                      {"properties", {{"id", {{"type", "string"}}}, {"title", {{"type", "string"}}}}},
                      {"required", {"id", "title"}},
                      {"additionalProperties", false}};
  return {{"type", "object"},
          {"required", {"operation"}},
          {"additionalProperties", false},
          {"properties",
           {{"operation",
             {{"type", "string"},
              {"enum", {"set_requirements", "add", "list"}},
              {"description",
               "set_requirements establishes the initial ledger (only before it is initialized), add appends "
               "user-feedback requirements, list returns the current ledger."}}},
            {"items",
             {{"type", "array"},
              {"minItems", 1},
              {"description", "Requirement entries. Required for set_requirements and add; omit for list."},
              {"items", std::move(item)}}}}}};
}

async::Task<tool::ToolResult<tool::ValidationResult>> PlanLedgerTool::validate_input(const json::Value& value) const {
  auto input = read_input(value);
  if (!input.ok()) co_return tool::ValidationResult::from_error(input.error());
  // For `list` the items are empty, so item_problem has nothing to find.
  if (auto problem = item_problem(input.value().items)) co_return tool::ValidationResult::invalid(400, std::move(*problem));
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> PlanLedgerTool::check_permissions(
    const json::Value& input, const tool::ToolContext& context) const {
  // A context without a tool policy is refused just like one whose policy has ultraplan off. The
  // run-state handle is not looked at here; call tests it.
  if (!context.tool_policy || !context.tool_policy->ultraplan)
    co_return permissions::PermissionCheck::deny(std::string(tool::missing_service::kPlanLedger));
  co_return permissions::PermissionCheck::allow(input);
}

async::Task<tool::ToolCallOutcome> PlanLedgerTool::call(json::Value value, const tool::ToolContext& context) const {
  auto input = read_input(value);
  if (!input.ok()) co_return std::move(input).error();
  if (!context.ultraplan_state) {
    co_return tool::ToolError::execution_failed(std::string(kPlanLedgerName),
                                                "PlanLedger requires an active /ultraplan run-state handle");
  }
  std::optional<std::string> refused;
  // The reply is built in the same callback as the change, so it shows the ledger as this call
  // left it.
  json::Value result = context.ultraplan_state->with([&](ultraplan::RunState& state) {
    refused = apply(state, input.value());
    // The empty value of a refusal is never sent, since `refused` is tested before the result is
    // used.
    return refused ? json::Value() : result_of(state);
  });
  if (refused) co_return invalid(std::move(*refused));
  co_return result;
}

}  // namespace tavik::tools_plan
