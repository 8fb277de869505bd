#include "hooks/input.hpp"

#include "permissions/mcp_names.hpp"
#include "platform/fs/files.hpp"

namespace tavik::hooks {

namespace {

using Fields = std::vector<std::pair<std::string, json::Value>>;

HookEventPayload make(HookEvent event, Fields fields) { return HookEventPayload{event, std::move(fields)}; }

void add_optional(Fields& fields, const char* name, std::optional<std::string> value) {
  if (value) fields.emplace_back(name, std::move(*value));
}

json::Value object_or_empty(json::Value value) { return value.is_object() ? std::move(value) : json::Value::object(); }

json::Value string_list(std::vector<std::string> list) {
  json::Value array = json::Value::array();
  for (auto& item : list) array.push_back(std::move(item));
  return array;
}

}  // namespace

const json::Value* HookEventPayload::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return &value;
  }
  return nullptr;
}

HookEventPayload HookEventPayload::pre_tool_use(std::string tool_name, json::Value tool_input,
                                                std::string tool_use_id) {
  return make(HookEvent::PreToolUse, {{"tool_name", std::move(tool_name)},
                                      {"tool_input", std::move(tool_input)},
                                      {"tool_use_id", std::move(tool_use_id)}});
}
HookEventPayload HookEventPayload::post_tool_use(std::string tool_name, json::Value tool_input,
                                                 json::Value tool_response, std::string tool_use_id) {
  return make(HookEvent::PostToolUse, {{"tool_name", std::move(tool_name)},
                                       {"tool_input", std::move(tool_input)},
                                       {"tool_response", std::move(tool_response)},
                                       {"tool_use_id", std::move(tool_use_id)}});
}
HookEventPayload HookEventPayload::post_tool_use_failure(std::string tool_name, json::Value tool_input,
                                                         std::string tool_use_id, std::string error) {
  return make(HookEvent::PostToolUseFailure, {{"tool_name", std::move(tool_name)},
                                              {"tool_input", std::move(tool_input)},
                                              {"tool_use_id", std::move(tool_use_id)},
                                              {"error", std::move(error)}});
}
HookEventPayload HookEventPayload::notification(std::string message, std::optional<std::string> title) {
  Fields f{{"message", std::move(message)}};
  add_optional(f, "title", std::move(title));
  return make(HookEvent::Notification, std::move(f));
}
HookEventPayload HookEventPayload::user_prompt_submit(std::string prompt) {
  return make(HookEvent::UserPromptSubmit, {{"prompt", std::move(prompt)}});
}
HookEventPayload HookEventPayload::session_start(std::string source, std::string model) {
  return make(HookEvent::SessionStart, {{"source", std::move(source)}, {"model", std::move(model)}});
}
HookEventPayload HookEventPayload::session_end(std::optional<std::string> reason) {
  Fields f;
  add_optional(f, "reason", std::move(reason));
  return make(HookEvent::SessionEnd, std::move(f));
}
HookEventPayload HookEventPayload::stop(std::optional<std::string> stop_reason) {
  Fields f;
  add_optional(f, "stop_reason", std::move(stop_reason));
  return make(HookEvent::Stop, std::move(f));
}
HookEventPayload HookEventPayload::stop_failure(std::string error) {
  return make(HookEvent::StopFailure, {{"error", std::move(error)}});
}
HookEventPayload HookEventPayload::subagent_start(std::string agent_id, std::string agent_type,
                                                  std::optional<std::string> task) {
  Fields f{{"agent_id", std::move(agent_id)}, {"agent_type", std::move(agent_type)}};
  add_optional(f, "task", std::move(task));
  return make(HookEvent::SubagentStart, std::move(f));
}
HookEventPayload HookEventPayload::subagent_stop(std::string agent_id, std::string agent_type,
                                                 std::optional<std::string> stop_reason) {
  Fields f{{"agent_id", std::move(agent_id)}, {"agent_type", std::move(agent_type)}};
  add_optional(f, "stop_reason", std::move(stop_reason));
  return make(HookEvent::SubagentStop, std::move(f));
}
HookEventPayload HookEventPayload::pre_compact(std::string trigger, std::optional<std::string> custom_instructions) {
  Fields f{{"trigger", std::move(trigger)}};
  add_optional(f, "custom_instructions", std::move(custom_instructions));
  return make(HookEvent::PreCompact, std::move(f));
}
HookEventPayload HookEventPayload::post_compact(std::string trigger) {
  return make(HookEvent::PostCompact, {{"trigger", std::move(trigger)}});
}
HookEventPayload HookEventPayload::permission_request(std::string tool_name, json::Value tool_input,
                                                      std::string tool_use_id, std::optional<std::string> reason) {
  Fields f{{"tool_name", std::move(tool_name)},
           {"tool_input", object_or_empty(std::move(tool_input))},
           {"tool_use_id", std::move(tool_use_id)}};
  add_optional(f, "reason", std::move(reason));
  return make(HookEvent::PermissionRequest, std::move(f));
}
HookEventPayload HookEventPayload::permission_denied(std::string tool_name, json::Value tool_input,
                                                     std::string tool_use_id, std::optional<std::string> message) {
  Fields f{{"tool_name", std::move(tool_name)},
           {"tool_input", object_or_empty(std::move(tool_input))},
           {"tool_use_id", std::move(tool_use_id)}};
  add_optional(f, "message", std::move(message));
  return make(HookEvent::PermissionDenied, std::move(f));
}
HookEventPayload HookEventPayload::setup() { return make(HookEvent::Setup, {}); }
HookEventPayload HookEventPayload::teammate_idle(std::string agent_id, std::string agent_type,
                                                 std::optional<std::string> prompt) {
  Fields f{{"agent_id", std::move(agent_id)}, {"agent_type", std::move(agent_type)}};
  add_optional(f, "prompt", std::move(prompt));
  return make(HookEvent::TeammateIdle, std::move(f));
}
HookEventPayload HookEventPayload::task_created(std::string task_id, std::optional<std::string> description) {
  Fields f{{"task_id", std::move(task_id)}};
  add_optional(f, "description", std::move(description));
  return make(HookEvent::TaskCreated, std::move(f));
}
HookEventPayload HookEventPayload::task_completed(std::string task_id, std::optional<std::string> outcome) {
  Fields f{{"task_id", std::move(task_id)}};
  add_optional(f, "outcome", std::move(outcome));
  return make(HookEvent::TaskCompleted, std::move(f));
}
HookEventPayload HookEventPayload::elicitation(std::string server, std::string message,
                                               std::optional<json::Value> requested_schema) {
  Fields f{{"server", std::move(server)}, {"message", std::move(message)}};
  if (requested_schema) f.emplace_back("requested_schema", std::move(*requested_schema));
  return make(HookEvent::Elicitation, std::move(f));
}
HookEventPayload HookEventPayload::elicitation_result(std::string server, std::string message,
                                                      std::optional<json::Value> content) {
  Fields f{{"server", std::move(server)}, {"message", std::move(message)}};
  if (content) f.emplace_back("content", object_or_empty(std::move(*content)));
  return make(HookEvent::ElicitationResult, std::move(f));
}
HookEventPayload HookEventPayload::config_change(std::vector<std::string> changed_keys) {
  Fields f;
  if (!changed_keys.empty()) f.emplace_back("changed_keys", string_list(std::move(changed_keys)));
  return make(HookEvent::ConfigChange, std::move(f));
}
HookEventPayload HookEventPayload::worktree_create(std::string requested_path) {
  return make(HookEvent::WorktreeCreate, {{"requested_path", std::move(requested_path)}});
}
HookEventPayload HookEventPayload::worktree_remove(std::string worktree_path) {
  return make(HookEvent::WorktreeRemove, {{"worktree_path", std::move(worktree_path)}});
}
HookEventPayload HookEventPayload::instructions_loaded(std::vector<std::string> paths) {
  Fields f;
  if (!paths.empty()) f.emplace_back("paths", string_list(std::move(paths)));
  return make(HookEvent::InstructionsLoaded, std::move(f));
}
HookEventPayload HookEventPayload::cwd_changed(std::string old_cwd, std::string new_cwd) {
  return make(HookEvent::CwdChanged, {{"old_cwd", std::move(old_cwd)}, {"new_cwd", std::move(new_cwd)}});
}
HookEventPayload HookEventPayload::file_changed(std::string path, std::optional<std::string> change_type) {
  Fields f{{"path", std::move(path)}};
  add_optional(f, "change_type", std::move(change_type));
  return make(HookEvent::FileChanged, std::move(f));
}
HookEventPayload HookEventPayload::onboarding(OnboardingFields o) {
  Fields f{{"phase", std::move(o.phase)}, {"source", std::move(o.source)}};
  add_optional(f, "step", std::move(o.step));
  add_optional(f, "previous_step", std::move(o.previous_step));
  add_optional(f, "next_step", std::move(o.next_step));
  add_optional(f, "outcome", std::move(o.outcome));
  add_optional(f, "dialog_title", std::move(o.dialog_title));
  if (o.theme_only) f.emplace_back("theme_only", *o.theme_only);
  return make(HookEvent::Onboarding, std::move(f));
}

HookInput HookInput::build(const HookContext& context, HookEventPayload payload) {
  return HookInput{fs::path_display(context.cwd), fs::path_display(context.transcript_path), context.session_id,
                   std::move(payload)};
}

Result<std::string> HookInput::to_json() const {
  std::string out;
  out.reserve(256);
  const std::string name(::tavik::hooks::hook_event_name(payload.event));
  out += "{\"cwd\":";
  json::quote_to(out, cwd);
  out += ",\"transcript_path\":";
  json::quote_to(out, transcript_path);
  out += ",\"session_id\":";
  json::quote_to(out, session_id);
  out += ",\"hook_event_name\":";
  json::quote_to(out, name);
  out += ",\"payload\":{\"hook_event_name\":";
  json::quote_to(out, name);
  for (const auto& [key, value] : payload.fields) {
    out.push_back(',');
    json::quote_to(out, key);
    out.push_back(':');
    json::dump_to(out, value);
  }
  out += "}}";
  return out;
}

namespace {

// The events a hook's matcher tests against the call's tool name.
bool matches_tool_name(HookEvent event) {
  switch (event) {
    case HookEvent::PreToolUse:
    case HookEvent::PostToolUse:
    case HookEvent::PostToolUseFailure:
    case HookEvent::PermissionRequest:
    case HookEvent::PermissionDenied:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> HookInput::match_value() const {
  const char* field_name = matches_tool_name(payload.event) ? "tool_name" : nullptr;
  if (!field_name) {
    switch (payload.event) {
      case HookEvent::SessionStart:
        field_name = "source";
        break;
      case HookEvent::SessionEnd:
        field_name = "reason";
        break;
      case HookEvent::StopFailure:
        field_name = "error";
        break;
      case HookEvent::SubagentStart:
      case HookEvent::SubagentStop:
        field_name = "agent_type";
        break;
      case HookEvent::PreCompact:
      case HookEvent::PostCompact:
        field_name = "trigger";
        break;
      case HookEvent::Elicitation:
      case HookEvent::ElicitationResult:
        field_name = "server";
        break;
      case HookEvent::Onboarding:
        field_name = "phase";
        break;
      default:
        return std::nullopt;
    }
  }
  const json::Value* value = payload.field(field_name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> HookInput::other_match_value() const {
  if (!matches_tool_name(payload.event)) return std::nullopt;
  const json::Value* name = payload.field("tool_name");
  if (!name || !name->is_string()) return std::nullopt;
  const std::string& tool = name->get_ref<const std::string&>();
  if (permissions::mcp_names::is_server_tool_name(tool)) return std::string("Mcp");
  if (tool == "Mcp") {
    const json::Value* input = payload.field("tool_input");
    if (input) return permissions::mcp_names::target_of_generic_call(*input);
  }
  return std::nullopt;
}

}  // namespace tavik::hooks
