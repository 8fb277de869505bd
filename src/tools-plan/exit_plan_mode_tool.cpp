#include "tools-plan/exit_plan_mode_tool.hpp"

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tool/team_manager.hpp"
#include "tool/tool_context.hpp"
#include "types/ultraplan/manifest.hpp"

namespace tavik::tools_plan {

namespace {

constexpr std::string_view kNotAnObject = "ExitPlanMode input must be an object";
constexpr std::string_view kNoPlan = "ExitPlanMode requires a non-empty string `plan`";
constexpr std::string_view kTeammateNotPlanning = "ExitPlanMode requires the teammate to currently be in plan mode";
constexpr std::string_view kNoTeamManager = "ExitPlanMode requires a TeamManager";
constexpr std::string_view kExitedMessage = "Exited plan mode. You may now implement the plan.";

tool::ToolError invalid(std::string_view message) {
  return tool::ToolError::invalid_input(std::string(kExitPlanModeName), std::string(message), 400);
}

// The manifest of the turn's ultraplan run: the policy's, else the shared run state's.
std::optional<ultraplan::ManifestSnapshot> active_manifest(const tool::ToolContext& context) {
  if (context.tool_policy && context.tool_policy->ultraplan && context.tool_policy->ultraplan->manifest)
    return context.tool_policy->ultraplan->manifest;
  if (context.ultraplan_state)
    return context.ultraplan_state->with([](ultraplan::RunState& s) { return s.manifest; });
  return std::nullopt;
}

}  // namespace

std::optional<std::string> manifest_coverage_problem(std::string_view plan, const tool::ToolContext& context) {
  const auto manifest = active_manifest(context);
  if (!manifest) return std::nullopt;
  const ultraplan::PlanCoverage coverage = ultraplan::parse_covers_markers(plan, *manifest);
  std::vector<std::string> problems;
  if (plan.find("## Manifest Coverage") == std::string_view::npos)
    problems.emplace_back("missing required `## Manifest Coverage` section");
  if (!coverage.missing.empty()) problems.push_back("missing coverage marker(s): " + text::join(coverage.missing, ", "));
  if (!coverage.unknown_ids.empty())
    problems.push_back("unknown coverage marker ID(s): " + text::join(coverage.unknown_ids, ", "));
  if (problems.empty()) return std::nullopt;
  return "ExitPlanMode plan does not satisfy active /ultraplan manifest coverage: " + text::join(problems, "; ") +
         ". Add `## Manifest Coverage` with `- [COVERS:ID] ...` for every required manifest item.";
}

tool::ToolResult<std::string> read_plan(const json::Value& input) {
  if (!input.is_object()) return invalid(kNotAnObject);
  const auto it = input.find("plan");
  if (it == input.end() || !it->is_string()) return invalid(kNoPlan);
  const std::string_view plan = text::trim(it->get_ref<const std::string&>());
  if (plan.empty()) return invalid(kNoPlan);
  return std::string(plan);
}

std::string_view ExitPlanModeTool::description() const {
  return "Submit a completed plan for approval and, once approved, allow the teammate to proceed with "
         "implementation.\n"
         "\n"
         "Teammate workflow:\n"
         "- Call this only after writing a concrete implementation plan.\n"
         "- The `plan` field should contain the plan text to present to the leader.\n"
         "- When approval is required, the tool sends a plan_approval_request to the team leader and pauses work "
         "until a response arrives.";
}

json::Value ExitPlanModeTool::input_schema() const {
  return {{"type", "object"},
          {"properties", {{"plan", {{"type", "string"}, {"description", "The plan content to submit for approval."}}}}},
          {"required", {"plan"}},
          {"additionalProperties", false}};
}

async::Task<tool::ToolResult<tool::ValidationResult>> ExitPlanModeTool::validate_input(const json::Value& input) const {
  auto plan = read_plan(input);
  if (!plan.ok()) co_return std::move(plan).error();
  co_return tool::ValidationResult::valid();
}

// A teammate that is not planning is turned away before its plan is looked at; a plan that does
// not cover the run's manifest is sent back before anyone is asked.
async::Task<tool::ToolResult<tool::ValidationResult>> ExitPlanModeTool::validate_in_context(
    const json::Value& input, const tool::ToolContext& context) const {
  if (context.teammate && context.teammate->permission_mode != "plan") co_return invalid(kTeammateNotPlanning);
  auto plan = read_plan(input);
  if (!plan.ok()) co_return std::move(plan).error();
  if (auto problem = manifest_coverage_problem(plan.value(), context)) co_return invalid(*problem);
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> ExitPlanModeTool::check_permissions(
    const json::Value& input, const tool::ToolContext& context) const {
  if (context.teammate) co_return permissions::PermissionCheck::allow(input);
  permissions::PermissionCheck check = permissions::PermissionCheck::ask(
      input, "Plan ready for review", "Review the proposed plan and choose how to proceed.");
  check.prompt->options = {"yes_clear_context_bypass", "yes_accept_edits", "yes_default",
                           std::string(permissions::kRejectOnce)};
  co_return check;
}

async::Task<tool::ToolCallOutcome> ExitPlanModeTool::call(json::Value input, const tool::ToolContext& context) const {
  auto plan = read_plan(input);
  if (!plan.ok()) co_return std::move(plan).error();
  // A teammate's plan goes to its lead; the teammate waits for the answer in its inbox.
  if (context.teammate) {
    auto manager = std::dynamic_pointer_cast<tool::TeamManagerService>(context.team_manager);
    if (!manager) co_return tool::ToolError::execution_failed(std::string(kExitPlanModeName), std::string(kNoTeamManager));
    std::string text = std::move(plan).value();
    auto id = co_await manager->request_plan_approval(context.teammate->team_name, context.teammate->agent_name, text);
    if (!id) co_return tool::ToolError::execution_failed(std::string(kExitPlanModeName), id.error().message());
    co_return json::Value{{"awaitingLeaderApproval", true}, {"plan", std::move(text)}, {"requestId", *id}};
  }
  const auto clear = input.find("clearContext");
  const bool clear_context = clear != input.end() && clear->is_boolean() && clear->get<bool>();
  co_return json::Value{{"clearContext", clear_context},
                        {"exitedPlanMode", true},
                        {"message", kExitedMessage},
                        {"mode", "default"},
                        {"plan", std::move(plan).value()}};
}

}  // namespace tavik::tools_plan
