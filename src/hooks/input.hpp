#pragma once
// The JSON document every hook handler receives about its event: the session's common keys
// (cwd, transcript_path, session_id, hook_event_name) and, under `payload`, the event's own
// fields tagged by the event name. Hook authors parse it, so key order and omission rules are
// fixed: compact form, keys in the order given here, nested objects with their keys sorted.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hooks/events.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::hooks {

// What a caller knows about its session.
struct HookContext {
  std::filesystem::path cwd;  // also the project whose settings are read, unless `settings_dir`
  std::filesystem::path transcript_path;
  std::string session_id;
  HookMetadataContext metadata;
  // The folder whose settings files hold the hooks when it is not `cwd` (a background job's
  // worktree is judged by the folder the job was started in).
  std::optional<std::filesystem::path> settings_dir = std::nullopt;
};

// The event's own fields, in the order they are written. Build one with the factory of its
// event; absent optional fields are simply not in the list.
struct HookEventPayload {
  HookEvent event = HookEvent::PreToolUse;
  std::vector<std::pair<std::string, json::Value>> fields;

  // The field's value, or null when the payload does not carry it.
  const json::Value* field(std::string_view name) const;

  static HookEventPayload pre_tool_use(std::string tool_name, json::Value tool_input, std::string tool_use_id);
  static HookEventPayload post_tool_use(std::string tool_name, json::Value tool_input, json::Value tool_response,
                                        std::string tool_use_id);
  static HookEventPayload post_tool_use_failure(std::string tool_name, json::Value tool_input, std::string tool_use_id,
                                                std::string error);
  static HookEventPayload notification(std::string message, std::optional<std::string> title);
  static HookEventPayload user_prompt_submit(std::string prompt);
  static HookEventPayload session_start(std::string source, std::string model);
  static HookEventPayload session_end(std::optional<std::string> reason);
  static HookEventPayload stop(std::optional<std::string> stop_reason);
  static HookEventPayload stop_failure(std::string error);
  static HookEventPayload subagent_start(std::string agent_id, std::string agent_type, std::optional<std::string> task);
  static HookEventPayload subagent_stop(std::string agent_id, std::string agent_type,
                                        std::optional<std::string> stop_reason);
  static HookEventPayload pre_compact(std::string trigger, std::optional<std::string> custom_instructions);
  static HookEventPayload post_compact(std::string trigger);
  // Inputs that are not objects are sent as {}.
  static HookEventPayload permission_request(std::string tool_name, json::Value tool_input, std::string tool_use_id,
                                             std::optional<std::string> reason);
  static HookEventPayload permission_denied(std::string tool_name, json::Value tool_input, std::string tool_use_id,
                                            std::optional<std::string> message);
  static HookEventPayload setup();
  static HookEventPayload teammate_idle(std::string agent_id, std::string agent_type,
                                        std::optional<std::string> prompt);
  static HookEventPayload task_created(std::string task_id, std::optional<std::string> description);
  static HookEventPayload task_completed(std::string task_id, std::optional<std::string> outcome);
  static HookEventPayload elicitation(std::string server, std::string message,
                                      std::optional<json::Value> requested_schema);
  static HookEventPayload elicitation_result(std::string server, std::string message,
                                             std::optional<json::Value> content);
  static HookEventPayload config_change(std::vector<std::string> changed_keys);
  static HookEventPayload worktree_create(std::string requested_path);
  static HookEventPayload worktree_remove(std::string worktree_path);
  static HookEventPayload instructions_loaded(std::vector<std::string> paths);
  static HookEventPayload cwd_changed(std::string old_cwd, std::string new_cwd);
  static HookEventPayload file_changed(std::string path, std::optional<std::string> change_type);
  struct OnboardingFields {
    std::string phase;
    std::string source;
    std::optional<std::string> step, previous_step, next_step, outcome, dialog_title;
    std::optional<bool> theme_only;
  };
  static HookEventPayload onboarding(OnboardingFields fields);
};

struct HookInput {
  std::string cwd;
  std::string transcript_path;
  std::string session_id;
  HookEventPayload payload;

  HookEvent hook_event_name() const { return payload.event; }

  // The common fields from the context (paths as text, invalid sequences as U+FFFD).
  static HookInput build(const HookContext& context, HookEventPayload payload);

  // {"cwd":..,"transcript_path":..,"session_id":..,"hook_event_name":..,"payload":{"hook_event_name":..,...}}
  Result<std::string> to_json() const;

  // The value the event's matchers are tested against (tool_name, source, reason, ...); none for
  // events without one or when the payload lacks it.
  std::optional<std::string> match_value() const;
  // The other name the same call goes by, which matchers are tested against as well: a call of
  // an MCP server tool arrives as `Mcp` (server and name in its input) or as
  // `mcp__<server>__<tool>` depending on its road, and a hook written under either name guards
  // it under both (permissions/mcp_names.hpp). None for every other call and event.
  std::optional<std::string> other_match_value() const;
};

}  // namespace tavik::hooks
