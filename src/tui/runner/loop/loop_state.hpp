#pragma once
// The event loop's state, which every file of the loop works on, and what those files give each
// other. Internal to the loop: only the loop's own files include it.

#include "tui/runner/event_loop.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <utility>
#include <variant>

#include "bridge/remote_control.hpp"
#include "background/job_attach.hpp"
#include "background/job_list.hpp"
#include "background/supervisor.hpp"
#include "config/config_dir.hpp"
#include "config/credentials.hpp"
#include "config/preferences.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "session/queued_input.hpp"
#include "tui/input/help_overlay.hpp"
#include "tui/input/composer_edit.hpp"
#include "tui/input/paste_pipeline.hpp"
#include "tui/input/permission_answer.hpp"
#include "tui/input/permission_modal_view.hpp"
#include "tui/input/prompt_tips.hpp"
#include "tui/input/submit_route.hpp"
#include "tui/runner/agent_generation.hpp"
#include "tui/agent_view/session_rows.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/local_agent_continuation.hpp"
#include "tui/runner/agent_progress.hpp"
#include "tui/runner/agent_view_flow.hpp"
#include "tui/runner/channel_delivery.hpp"
#include "tui/runner/clipboard_paste.hpp"
#include "tui/runner/interrupt_flow.hpp"
#include "tui/runner/key_handling.hpp"
#include "tui/runner/live_tool_call.hpp"
#include "tui/runner/local_commands.hpp"
#include "tui/runner/local_reports.hpp"
#include "tui/runner/background_detach.hpp"
#include "tui/runner/mcp_report.hpp"
#include "tui/runner/onboarding_flow.hpp"
#include "tui/runner/permission_mode_switch.hpp"
#include "tui/runner/prompt_history.hpp"
#include "tui/runner/prompt_submit_hooks.hpp"
#include "tui/runner/resume_selection.hpp"
#include "tui/runner/run_blocking_entry.hpp"
#include "tui/runner/external_editor.hpp"
#include "tui/runner/footer_focus.hpp"
#include "tui/runner/goal_flow.hpp"
#include "tui/runner/rewind.hpp"
#include "tui/state/user_text.hpp"
#include "tui/runner/settings_flow.hpp"
#include "tui/runner/supervisor_notice.hpp"
#include "tui/runner/runtime_switch.hpp"
#include "tui/runner/search_flow.hpp"
#include "tui/runner/skill_prompt.hpp"
#include "tui/runner/slash_flow.hpp"
#include "tui/runner/tasks_flow.hpp"
#include "tui/runner/teams_flow.hpp"
#include "tui/runner/teammate_queue.hpp"
#include "tui/runner/team_messages.hpp"
#include "tasks/team_file.hpp"
#include "tui/runner/ultraplan/flow.hpp"
#include "tui/runner/ultraplan/handoff.hpp"
#include "tui/runner/ultraplan/review.hpp"
#include "tui/runner/ultraplan/reviewer_ingest.hpp"
#include "tui/runner/update_flow.hpp"
#include "tui/runner/ultrawork_prompt.hpp"
#include "tui/runner/inline_pager.hpp"
#include "tui/runner/whole_transcript.hpp"
#include "tui/runner/shell_mode.hpp"
#include "tui/screen/terminal_output.hpp"
#include "tui/update/apply_update.hpp"
#include "local-session/session_hooks.hpp"

namespace tavik::tui::runner {

inline constexpr std::string_view kTarget = "tavik::tui::runner::event_loop";

struct LoopState {
  LoopInputs& in;
  App& app;
  local_session::LocalEngineSession* session;
  input::PastePipeline& paste;
  std::optional<TaskRuntime> active_prompt;
  // The last turn the user stopped: the engine may still be winding it down, and the next turn
  // waits for it (raised once it is over).
  std::optional<async::InterruptSignal> stopped_turn_finished;
  std::optional<ViewSwitch> exit;
  std::optional<Error> error;
  // The agents dialog's running generation, polled every pass; replaced by a newer one and
  // dropped with the dialog (a result nobody waits for is lost).
  std::optional<async::OneshotReceiver<input::AgentGenerationResult>> agent_generation;
  // Background agents' notifications and workers' questions a turn already took to the model.
  SentNotices sent_notices;
  // Directories typed into an @-mention that were seeded in this run.
  std::set<std::string> seeded_prefixes;
  // The Global Search dialog's running search.
  std::optional<SearchRun> search;
  // The teams dialog's tmux back end, made when it first acts; when the dialog last reloaded.
  SharedPaneBackend teams_panes;
  std::uint64_t teams_registry_version = 0;
  std::chrono::steady_clock::time_point teams_reloaded;
  // The registry's change count and the number of launches the agents' progress was last
  // computed for: recomputed only when either moved.
  std::optional<std::pair<std::uint64_t, std::size_t>> agent_usage_seen;
  // The images of the prompt being submitted, for the turn it starts.
  std::vector<protocol::StoredPastedContent> submit_images;
  // The directories a prompt from the queue mentions, as listed when it was queued, for the turn
  // it starts.
  std::optional<std::vector<promptinput::DirectoryMention>> submit_listing{};
  // A prompt withdrawn back to the queue that its caller had started under a tool policy of its
  // own (a plan's hand-off), with that policy: sent again, the same text runs under it again.
  // Sent as plain text, a hand-off would run with every tool, since an executing run no longer
  // scopes prompts itself.
  std::optional<std::pair<std::string, session::TurnToolPolicy>> withdrawn_policy_prompt{};
  // Reviewer tasks of the ultraplan run whose verdicts were taken in.
  std::set<std::string> ingested_reviewer_tasks{};
  // The notifications due when the running turn started (it carries them), and the registry's
  // change count the waiting ones were last read at.
  std::set<std::string> notices_carried{};
  std::optional<std::uint64_t> notices_seen{};
  TeammateQueueWatch teammate_queue{};
  // Hook settings files the user was told cannot be loaded.
  HookFaultsTold hook_faults{};
  // The skill registry's stamp when its skills were last merged into the slash picker.
  std::optional<std::uint64_t> skill_generation{};
  // Ctrl+B pressed while a sub-agent call ran whose agent was not yet a task: it goes to the
  // background once it is one, or the request lapses when the call ends.
  bool background_key_waiting = false;
  // The user's own shell command (a prompt in bash mode) while it runs: prompts wait for it as
  // they wait for a turn, and Esc stops it.
  std::optional<ShellCommandRun> shell_run{};
  // Background agents' notifications and workers' questions start a turn of their own only from
  // this instant on: the loop's start, then a pause after each turn, so a follow-up the user
  // types once an answer arrives goes before them (and carries them).
  std::chrono::steady_clock::time_point next_notification_check{};
  // Whether this inline run's first commit (the banner, or the conversation already held) is in,
  // and whether it failed: then the interface never started.
  bool inline_started = false;
  bool start_failed = false;
};

// The pause after a turn that failed with notifications before they may start a turn of their own.
inline constexpr std::chrono::seconds kNotificationPause{10};

inline bool turn_running(const LoopState& s) { return s.active_prompt.has_value(); }

// A turn or the user's own shell command runs: the composer's keys act as during a turn.
inline bool busy(const LoopState& s) { return turn_running(s) || s.shell_run.has_value(); }

// The stopped turn a new one has to wait for, while it still runs in the engine.
inline std::optional<async::InterruptSignal> turn_to_wait_for(LoopState& s) {
  if (s.stopped_turn_finished && s.stopped_turn_finished->is_raised()) s.stopped_turn_finished.reset();
  return s.stopped_turn_finished;
}

// A prompt's way through the loop (loop/prompt_lifecycle.cpp).
void start_prompt(LoopState& s, std::string text, std::optional<RestoreComposer> typed = std::nullopt,
                  std::optional<std::string> model_text = std::nullopt,
                  std::optional<session::TurnToolPolicy> tool_policy = std::nullopt, bool prompt_hooks = false,
                  bool typed_display = false);
void sync_shared_queue(LoopState& s);
std::optional<std::string> take_next_queued(LoopState& s);
// Starts the first queued prompt when nothing runs and nothing holds the queue.
void start_next_queued(LoopState& s);
void background_session(LoopState& s, std::optional<std::string> follow_up);
void interrupt_turn(LoopState& s, bool hooks_may_veto);
void interrupt_shell_command(LoopState& s);
void follow_put_in_front(LoopState& s);
void follow_shell_command(LoopState& s);
void start_ultraplan_handoff(LoopState& s);
void track_prompt_lifecycle(LoopState& s);

// A line sent from the composer (loop/submit.cpp).
void submit(LoopState& s, std::string text, std::optional<HistoryRecord> typed = std::nullopt,
            std::optional<RestoreComposer> composer = std::nullopt);
void submit_shell_command(LoopState& s, std::string text, HistoryRecord history);
// A new goal's first prompt: started now, or once the session is idle when something holds it.
void start_goal_prompt(LoopState& s, GoalPrompt prompt, std::optional<RestoreComposer> composer = std::nullopt);

// The dialogs' keys and the permission question's (loop/dialog_keys.cpp).
void agents_dialog_key(LoopState& s, const term::KeyEvent& key);
void cycle_permission_mode(LoopState& s);
void resume_dialog_key(LoopState& s, const term::KeyEvent& key);
bool teams_dialog_takes_key(LoopState& s, const term::KeyEvent& key);
bool dialog_takes_key(LoopState& s, const term::KeyEvent& key);
void permission_modal_key(LoopState& s, const term::KeyEvent& key);

// Console input (loop/key_dispatch.cpp).
bool bring_in_rows_coming_into_view(LoopState& s, std::optional<screen::ScrollAction> action);
void scroll_transcript(LoopState& s, screen::ScrollAction action);
void run_agent_view_action(LoopState& s, agent_view::Action action);
void dispatch_event(LoopState& s, term::Event event);

// What each pass does when no input waits (loop/idle_pass.cpp).
void drain_permission_inbound(LoopState& s);
bool run_idle_pass(LoopState& s);

}  // namespace tavik::tui::runner
