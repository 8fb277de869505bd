/*
 * Converts hook events to and from their names and builds the table holding each event's summary,
 * help text and matchable values. `kNames` is indexed by the numeric value of `HookEvent`, and
 * lookups in both directions rely on that order. `event_metadata` assembles its table anew on each
 * call, because tool, agent and server names come from the caller's context, while the other match
 * values are literals. `run_hooks_with_settings` puts such a table into the run context.
 */
#include "hooks/events.hpp"

#include <array>

namespace tavik::hooks {

namespace {

// Position is the contract: entry i must name the event whose numeric value is i, so Stop sits at
// index 7 and Onboarding at 27. Inserting an enum value without a name at the same place shifts
// the names after it. Too many names fail to compile, but too few do not: the tail would hold
// empty views, which a lookup of an empty name would match.
constexpr std::array<std::string_view, kHookEventCount> kNames = {
    "PreToolUse",         "PostToolUse",       "PostToolUseFailure", "Notification",
    "UserPromptSubmit",   "SessionStart",      "SessionEnd",         "Stop",
    "StopFailure",        "SubagentStart",     "SubagentStop",       "PreCompact",
    "PostCompact",        "PermissionRequest", "PermissionDenied",   "Setup",
    "TeammateIdle",       "TaskCreated",       "TaskCompleted",      "Elicitation",
    "ElicitationResult",  "ConfigChange",      "WorktreeCreate",     "WorktreeRemove",
    "InstructionsLoaded", "CwdChanged",        "FileChanged",        "Onboarding",
};

// The separator depends on text already written, not on the line's position. `a` and `b` give two
// lines without a trailing newline, while an empty first line leaves no blank line behind.
std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    if (!out.empty()) out.push_back('\n');
    out.append(line);
  }
  return out;
}

// Serves events whose match values are fixed in the code; values that depend on the session come
// from the lambdas in `event_metadata`.
MatcherMetadata fixed(std::string_view field, std::initializer_list<std::string_view> values) {
  return MatcherMetadata{std::string(field), static_values_to_list(values)};
}

}  // namespace

// The list is built on the first call and shared afterwards; the language makes that
// initialisation thread-safe. The casts need the enum values to run from 0 to `kHookEventCount` -
// 1 without gaps.
const std::vector<HookEvent>& all_hook_events() {
  static const std::vector<HookEvent> events = [] {
    std::vector<HookEvent> out;
    for (std::size_t i = 0; i < kHookEventCount; ++i) out.push_back(static_cast<HookEvent>(i));
    return out;
  }();
  return events;
}

// The view points at a string literal, so it does not dangle. A value outside the array gets the
// first name, `PreToolUse`, instead of an out-of-bounds read, so the result cannot reveal a bad
// value.
std::string_view hook_event_name(HookEvent event) {
  auto index = static_cast<std::size_t>(event);
  return index < kNames.size() ? kNames[index] : kNames[0];
}

// The comparison is exact and case-sensitive: `Stop` gives the event with value 7, `stop` gives
// nullopt.
std::optional<HookEvent> hook_event_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<HookEvent>(i);
  }
  return std::nullopt;
}

HookEventMetadata::HookEventMetadata(std::string_view summary_text, std::string_view description_text,
                                     std::optional<MatcherMetadata> matcher)
    : summary(summary_text), description(description_text), matcher_metadata(std::move(matcher)) {}

std::vector<std::string> static_values_to_list(std::initializer_list<std::string_view> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (auto v : values) out.emplace_back(v);
  return out;
}

// Names are read from `context` during the call, so the table is a snapshot, and a tool added
// later shows up only in a table built after that. A new event needs an `add` here as well as a
// name in `kNames`; nothing in this function checks that the two agree.
HookEventTable event_metadata(const HookMetadataContext& context) {
  using E = HookEvent;
  HookEventTable table;
  // `description` is a `std::string` so that joined lines and a plain literal both fit. A nullopt
  // matcher marks an event that offers no field to match on.
  auto add = [&](E event, std::string_view summary, std::string description, std::optional<MatcherMetadata> matcher) {
    table.emplace(event, HookEventMetadata(summary, description, std::move(matcher)));
  };
  // These are lambdas because several events use the same list and `add` moves its matcher away,
  // so each call makes a new one.
  auto tools = [&] { return MatcherMetadata{"tool_name", context.tool_names}; };
  auto agents = [&] { return MatcherMetadata{"agent_type", context.agent_types}; };
  auto servers = [&] { return MatcherMetadata{"mcp_server_name", context.mcp_server_names}; };

  add(E::PreToolUse, "Before tool execution",
      join_lines({"Input to command is JSON of tool call arguments.", "Exit code 0 - stdout/stderr not shown",
                  "Exit code 2 - show stderr to model and block tool call",
                  "Other exit codes - show stderr to user only but continue with tool call"}),
      tools());
  // Commas decide the line breaks: adjacent literals without a comma form one line, split in the
  // source for width. Here the first two pieces are a single sentence, and a comma between them
  // would break it in the help text. The exit code 2 case corresponds to the feedback that
  // `post_tool_use_feedback` prepares for the model.
  add(E::PostToolUse, "After tool execution",
      join_lines({"Input to command is JSON with fields \"inputs\" (tool call arguments) and \"response\" (tool call "
                  "response).",
                  "Exit code 0 - stdout shown in transcript mode (Ctrl+O)",
                  "Exit code 2 - show stderr to model immediately", "Other exit codes - show stderr to user only"}),
      tools());
  // Matches on tool names like the success event, but the input has another shape: the tool's
  // fields sit beside the error details instead of under `inputs` and `response`.
  add(E::PostToolUseFailure, "After tool execution fails",
      join_lines({"Input to command is JSON with tool_name, tool_input, tool_use_id, error, error_type, is_interrupt, "
                  "and is_timeout.",
                  "Exit code 0 - stdout shown in transcript mode (Ctrl+O)",
                  "Exit code 2 - show stderr to model immediately", "Other exit codes - show stderr to user only"}),
      tools());
  add(E::Notification, "When notifications are sent",
      join_lines({"Input to command is JSON with notification message and type.",
                  "Exit code 0 - stdout/stderr not shown", "Other exit codes - show stderr to user only"}),
      fixed("notification_type", {"permission_prompt", "idle_prompt", "auth_success", "elicitation_dialog",
                                  "elicitation_complete", "elicitation_response"}));
  // No matcher is offered, as the input is the user's free text. A block at this event becomes
  // `refusal` in `prompt_submit_effects`.
  add(E::UserPromptSubmit, "When the user submits a prompt",
      join_lines({"Input to command is JSON with original user prompt text.", "Exit code 0 - stdout shown to Verado",
                  "Exit code 2 - block processing, erase original prompt, and show stderr to user only",
                  "Other exit codes - show stderr to user only"}),
      std::nullopt);
  // The lifecycle functions agree with the help text on blocks: `session_lifecycle_texts` has no
  // branch for one and sends it to the debug log.
  add(E::SessionStart, "When a new session is started",
      join_lines({"Input to command is JSON with session start source.", "Exit code 0 - stdout shown to Verado",
                  "Blocking errors are ignored", "Other exit codes - show stderr to user only"}),
      fixed("source", {"startup", "resume", "clear", "compact"}));
  add(E::SessionEnd, "When a session is ending",
      join_lines({"Input to command is JSON with session end reason.", "Exit code 0 - command completes successfully",
                  "Other exit codes - show stderr to user only"}),
      fixed("reason", {"clear", "logout", "prompt_input_exit", "other"}));
  // Blocking here means going on, not ending: `stop_block_reason` returns the text that explains
  // why the response may not conclude yet.
  add(E::Stop, "Right before Verado concludes its response",
      join_lines({"Exit code 0 - stdout/stderr not shown",
                  "Exit code 2 - show stderr to model and continue conversation",
                  "Other exit codes - show stderr to user only"}),
      std::nullopt);
  // A single literal needs no `join_lines`. No exit codes are listed because they have no
  // influence at this event.
  add(E::StopFailure, "When the turn ends due to an API error",
      "Fires instead of Stop when an API error (rate limit, auth failure, etc.) ended the turn. Fire-and-forget "
      "\u2014 hook output and exit codes are ignored.",
      fixed("error", {"rate_limit", "authentication_failed", "billing_error", "invalid_request", "server_error",
                      "max_output_tokens", "unknown"}));
  // Start and stop share the agent type matcher but differ in power: a block is ignored at the
  // start, while exit code 2 at the stop keeps the subagent running.
  add(E::SubagentStart, "When a subagent (Agent tool call) is started",
      join_lines({"Input to command is JSON with agent_id and agent_type.", "Exit code 0 - stdout shown to subagent",
                  "Blocking errors are ignored", "Other exit codes - show stderr to user only"}),
      agents());
  add(E::SubagentStop, "Right before a subagent (Agent tool call) concludes its response",
      join_lines({"Input to command is JSON with agent_id, agent_type, and agent_transcript_path.",
                  "Exit code 0 - stdout/stderr not shown",
                  "Exit code 2 - show stderr to subagent and continue having it run",
                  "Other exit codes - show stderr to user only"}),
      agents());
  // Both compaction events offer the same two triggers, but this is the one that can still prevent
  // the compaction.
  add(E::PreCompact, "Before conversation compaction",
      join_lines({"Input to command is JSON with compaction details.",
                  "Exit code 0 - stdout appended as custom compact instructions", "Exit code 2 - block compaction",
                  "Other exit codes - show stderr to user only but continue with compaction"}),
      fixed("trigger", {"manual", "auto"}));
  add(E::PostCompact, "After conversation compaction",
      join_lines({"Input to command is JSON with compaction details and the summary.",
                  "Exit code 0 - stdout shown to user", "Other exit codes - show stderr to user only"}),
      fixed("trigger", {"manual", "auto"}));
  // The answer travels in the output JSON rather than in the exit code;
  // `apply_permission_request_effects` reduces it to allow, deny or no decision.
  add(E::PermissionRequest, "When a permission dialog is displayed",
      join_lines({"Input to command is JSON with tool_name, tool_input, and tool_use_id.",
                  "Output JSON with hookSpecificOutput containing decision to allow or deny.",
                  "Exit code 0 - use hook decision if provided", "Other exit codes - show stderr to user only"}),
      tools());
  add(E::PermissionDenied, "After auto mode classifier denies a tool call",
      join_lines({"Input to command is JSON with tool_name, tool_input, tool_use_id, and reason.",
                  "Return {\"hookSpecificOutput\":{\"hookEventName\":\"PermissionDenied\",\"retry\":true}} to tell the "
                  "model it may retry.",
                  "Exit code 0 - stdout shown in transcript mode (Ctrl+O)",
                  "Other exit codes - show stderr to user only"}),
      tools());
  add(E::Setup, "Repo setup hooks for init and maintenance",
      join_lines({"Input to command is JSON with trigger (init or maintenance).",
                  "Exit code 0 - stdout shown to Verado", "Blocking errors are ignored",
                  "Other exit codes - show stderr to user only"}),
      fixed("trigger", {"init", "maintenance"}));
  add(E::TeammateIdle, "When a teammate is about to go idle",
      join_lines({"Input to command is JSON with teammate_name and team_name.", "Exit code 0 - stdout/stderr not shown",
                  "Exit code 2 - show stderr to teammate and prevent idle (teammate continues working)",
                  "Other exit codes - show stderr to user only"}),
      std::nullopt);
  // Creation and completion describe the same input fields, and exit code 2 prevents either step,
  // so a change to the task fields belongs in both texts.
  add(E::TaskCreated, "When a task is being created",
      join_lines({"Input to command is JSON with task_id, task_subject, task_description, teammate_name, and "
                  "team_name.",
                  "Exit code 0 - stdout/stderr not shown",
                  "Exit code 2 - show stderr to model and prevent task creation",
                  "Other exit codes - show stderr to user only"}),
      std::nullopt);
  add(E::TaskCompleted, "When a task is being marked as completed",
      join_lines({"Input to command is JSON with task_id, task_subject, task_description, teammate_name, and "
                  "team_name.",
                  "Exit code 0 - stdout/stderr not shown",
                  "Exit code 2 - show stderr to model and prevent task completion",
                  "Other exit codes - show stderr to user only"}),
      std::nullopt);
  // The matcher tests the server that asks, not a tool, so its values come from the context's MCP
  // server names.
  add(E::Elicitation, "When an MCP server requests user input (elicitation)",
      join_lines({"Input to command is JSON with mcp_server_name, message, and requested_schema.",
                  "Output JSON with hookSpecificOutput containing action (accept/decline/cancel) and optional content.",
                  "Exit code 0 - use hook response if provided", "Exit code 2 - deny the elicitation",
                  "Other exit codes - show stderr to user only"}),
      servers());
  add(E::ElicitationResult, "After a user responds to an MCP elicitation",
      join_lines({"Input to command is JSON with mcp_server_name, action, content, mode, and elicitation_id.",
                  "Output JSON with hookSpecificOutput containing optional action and content to override the "
                  "response.",
                  "Exit code 0 - use hook response if provided",
                  "Exit code 2 - block the response (action becomes decline)",
                  "Other exit codes - show stderr to user only"}),
      servers());
  // The source values appear twice, in the help line and in the matcher list, and have to be
  // changed together. The load reasons of InstructionsLoaded follow the same pattern.
  add(E::ConfigChange, "When configuration files change during a session",
      join_lines({"Input to command is JSON with source (user_settings, project_settings, local_settings, "
                  "policy_settings, skills) and file_path.",
                  "Exit code 0 - allow the change", "Exit code 2 - block the change from being applied to the session",
                  "Other exit codes - show stderr to user only"}),
      fixed("source", {"user_settings", "project_settings", "local_settings", "policy_settings", "skills"}));
  // Standard output is the result here, the path of the new directory, rather than text to show.
  // Exit code 2 has no meaning of its own: a non-zero code is a failure.
  add(E::WorktreeCreate, "Create an isolated worktree for VCS-agnostic isolation",
      join_lines({"Input to command is JSON with name (suggested worktree slug).",
                  "Stdout should contain the absolute path to the created worktree directory.",
                  "Exit code 0 - worktree created successfully", "Other exit codes - worktree creation failed"}),
      std::nullopt);
  add(E::WorktreeRemove, "Remove a previously created worktree",
      join_lines({"Input to command is JSON with worktree_path (absolute path to worktree).",
                  "Exit code 0 - worktree removed successfully", "Other exit codes - show stderr to user only"}),
      std::nullopt);
  add(E::InstructionsLoaded, "When an instruction file (TAVIK.md or rule) is loaded",
      join_lines({"Input to command is JSON with file_path, memory_type (User, Project, Local, Managed), load_reason "
                  "(session_start, nested_traversal, path_glob_match, include, compact), globs (optional \u2014 the "
                  "paths: frontmatter patterns that matched), trigger_file_path (optional \u2014 the file Verado "
                  "touched that caused the load), and parent_file_path (optional \u2014 the file that @-included this "
                  "one).",
                  "Exit code 0 - command completes successfully", "Other exit codes - show stderr to user only",
                  "This hook is observability-only and does not support blocking."}),
      fixed("load_reason", {"session_start", "nested_traversal", "path_glob_match", "include", "compact"}));
  add(E::CwdChanged, "After the working directory changes",
      join_lines({"Input to command is JSON with old_cwd and new_cwd.",
                  "KESHRO_ENV_FILE is set \u2014 write bash exports there to apply env to subsequent BashTool "
                  "commands.",
                  "Hook output can include hookSpecificOutput.watchPaths (array of absolute paths) to register with "
                  "the FileChanged watcher.",
                  "Exit code 0 - command completes successfully", "Other exit codes - show stderr to user only"}),
      std::nullopt);
  // No matcher values are offered although the help mentions a matcher: it holds file names the
  // user chooses, such as `.envrc|.env` for two files, so there is no fixed set to list.
  add(E::FileChanged, "When a watched file changes",
      join_lines({"Input to command is JSON with file_path and event (change, add, unlink).",
                  "KESHRO_ENV_FILE is set \u2014 write bash exports there to apply env to subsequent BashTool "
                  "commands.",
                  "The matcher field specifies filenames to watch in the current directory (e.g. \".envrc|.env\").",
                  "Hook output can include hookSpecificOutput.watchPaths (array of absolute paths) to dynamically "
                  "update the watch list.",
                  "Exit code 0 - command completes successfully", "Other exit codes - show stderr to user only"}),
      std::nullopt);
  // Matching is by phase; the source and step details reach a hook through its JSON input.
  add(E::Onboarding, "When onboarding lifecycle events occur",
      "Observes onboarding dialog lifecycle phases. Input to command is JSON with phase, source, and optional step "
      "transition/outcome metadata. Hook effects are ignored so onboarding cannot be blocked or changed.",
      fixed("phase", {"opened", "advanced", "closed", "completed"}));
  return table;
}

}  // namespace tavik::hooks
