#include "memory/save_memory_tool.hpp"

#include <cstdlib>

#include "memory/path_text.hpp"
#include "memory/relative_path.hpp"
#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"

namespace tavik::memory {
namespace {

constexpr std::string_view kName = "SaveMemory";

template <class T>
bool take(save::SaveResult<T> parsed, T& into, std::string& error) {
  if (auto* e = std::get_if<save::MemorySaveError>(&parsed)) {
    error = e->message;
    return false;
  }
  into = std::get<T>(parsed);
  return true;
}

json::Value string_property(std::string_view description, std::initializer_list<std::string_view> values = {}) {
  json::Value p = {{"type", "string"}, {"description", description}};
  if (values.size()) {
    json::Value list = json::Value::array();
    for (auto v : values) list.push_back(v);
    p["enum"] = std::move(list);
  }
  return p;
}

}  // namespace

std::variant<save::SaveMemoryInput, std::string> parse_save_memory_input(const json::Value& input) {
  if (!input.is_object()) return std::string("SaveMemory input must be an object");
  save::SaveMemoryInput out;
  std::string error;
  auto required = [&](const char* key) -> const json::Value* {
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return nullptr;
    return &*it;
  };
  const auto* action = required("action");
  if (!action) return std::string("SaveMemory input requires string `action`");
  if (!take(save::parse_action(action->get<std::string>()), out.action, error)) return error;
  const auto* scope = required("scope");
  if (!scope) return std::string("SaveMemory input requires string `scope`");
  if (!take(save::parse_scope(scope->get<std::string>()), out.scope, error)) return error;

  auto optional_text = [&](const char* key, std::optional<std::string>& into) -> bool {
    auto it = input.find(key);
    if (it == input.end() || it->is_null()) return true;
    if (!it->is_string()) {
      error = "`" + std::string(key) + "` must be a string when provided";
      return false;
    }
    into = it->get<std::string>();
    return true;
  };
  std::optional<std::string> type_text, source_text;
  if (!optional_text("type", type_text)) return error;
  if (type_text) {
    save::MemoryType t{};
    if (!take(save::parse_memory_type(*type_text), t, error)) return error;
    out.type = t;
  }
  if (!optional_text("source", source_text)) return error;
  if (source_text) {
    save::MemorySource s{};
    if (!take(save::parse_source(*source_text), s, error)) return error;
    out.source = s;
  }
  for (auto [key, field] : {std::pair{"title", &out.title},
                            {"description", &out.description},
                            {"content", &out.content},
                            {"reason", &out.reason},
                            {"dedupe_key", &out.dedupe_key},
                            {"target_file", &out.target_file}}) {
    if (!optional_text(key, *field)) return error;
  }
  return out;
}

std::string_view SaveMemoryTool::description() const {
  return "Save or delete durable user/repo memory through a narrow, internally restricted primitive. Use this for "
         "explicit durable preferences, feedback, project context, or references that should survive future "
         "sessions. Do not use it for transient task state, scratchpad notes, worker progress, session state, or "
         "coordinator bookkeeping. Storage `scope` is only `user` or `repo`; content `type` is taxonomy (`user`, "
         "`feedback`, `project`, `reference`).";
}

json::Value SaveMemoryTool::input_schema() const {
  json::Value props = json::Value::object();
  props["action"] =
      string_property("Whether to save/update (`upsert`) or remove (`delete`) a durable memory.", {"upsert", "delete"});
  props["scope"] = string_property(
      "Durable storage scope. Only `user` and `repo` are valid. Do not use task/session/coordinator/project as "
      "storage scopes; use scope `repo` with type `project` for project memories.",
      {"user", "repo"});
  props["type"] = string_property("Required for upsert. Content taxonomy, separate from storage scope.",
                                  {"user", "feedback", "project", "reference"});
  props["title"] = string_property("Required for upsert; optional for delete. Human-readable memory title.");
  props["description"] = string_property("Required for upsert. One-line hook used in the MEMORY.md index.");
  props["content"] = string_property("Required for upsert. Durable memory body.");
  props["source"] = string_property(
      "Optional source classification for why this memory change is being made.",
      {"explicit_user_request", "durable_feedback", "coordinator_synthesis", "assistant_inferred", "forget_request"});
  props["reason"] = string_property("Optional rationale explaining why this is durable or why it should be deleted.");
  props["dedupe_key"] = string_property(
      "Optional stable dedupe key. Exact matching frontmatter will update instead of creating a duplicate.");
  props["target_file"] = string_property(
      "Optional basename-only .md target. No path separators, absolute paths, drive/UNC prefixes, `..`, or "
      "MEMORY.md.");
  return {{"type", "object"},
          {"properties", std::move(props)},
          {"required", {"action", "scope"}},
          {"additionalProperties", false}};
}

bool SaveMemoryTool::is_destructive(const json::Value& input) const {
  if (!input.is_object()) return false;
  auto it = input.find("action");
  return it != input.end() && it->is_string() && it->get<std::string>() == "delete";
}

async::Task<tool::ToolResult<tool::ValidationResult>> SaveMemoryTool::validate_input(const json::Value& input) const {
  auto parsed = parse_save_memory_input(input);
  if (auto* message = std::get_if<std::string>(&parsed)) co_return tool::ValidationResult::invalid(400, *message);
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> SaveMemoryTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_save_memory_input(input);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    co_return tool::ToolError::invalid_input(std::string(kName), *message, 400);
  }
  if (!context.cwd) {
    co_return tool::ToolError::invalid_input(
        std::string(kName), "cwd_missing: SaveMemory requires ToolContext.cwd() to resolve repo memory", 400);
  }
  const std::filesystem::path cwd = *context.cwd;
  // Saving runs git, reads the directory and may wait on another process's lock: blocking work.
  auto request = std::get<save::SaveMemoryInput>(std::move(parsed));
  auto result = co_await async::blocking([cwd, request]() { return save::upsert_memory(cwd, request); });
  if (auto* e = std::get_if<save::MemorySaveError>(&result)) {
    co_return tool::ToolError::invalid_input(std::string(kName), e->message, 400);
  }
  const auto& outcome = std::get<save::MemorySaveOutcome>(result);
  const std::string memory_path = path_text(outcome.memory_path);
  json::Value out = {
      {"status", outcome.status},
      {"action", save::name_of(outcome.action)},
      {"scope", save::name_of(outcome.scope)},
      {"memory_path", memory_path},
      {"index_path", path_text(outcome.index_path)},
      {"message", outcome.message},
      {"dedupe_matched", outcome.dedupe_matched},
      {"memoryNotification", relative_path::memory_updated_notice(memory_path, relative_path::home_text(), path_text(cwd))}};
  co_return out;
}

}  // namespace tavik::memory
