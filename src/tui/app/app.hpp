#pragma once
// App: the whole state of the interactive interface apart from the terminal and the engine
// session. The runner builds it once and owns it on its thread; the event loop, the
// session-update application and the drawing work on it by reference. No locks: the handles it
// shares with the engine (the permission-mode cell) guard themselves.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/goal_command.hpp"
#include "hooks/goal_check.hpp"
#include "launch/launch_options.hpp"
#include "permissions/permission_mode.hpp"
#include "promptinput/prompt_submission.hpp"
#include "protocol/session_offers.hpp"
#include "session/file_history.hpp"
#include "session/session_registry.hpp"
#include "term/geometry.hpp"
#include "bridge/bridge_state.hpp"
#include "tui/input/bridge_dialog.hpp"
#include "tui/agent_view/agent_rows.hpp"
#include "tui/agent_view/tasks_dialog.hpp"
#include "tui/input/agents_dialog.hpp"
#include "tui/input/composer_state.hpp"
#include "tui/input/history_navigation.hpp"
#include "tui/input/history_search_dialog.hpp"
#include "tui/input/permission_modal.hpp"
#include "tui/input/prompt_tips.hpp"
#include "tui/input/resume_dialog.hpp"
#include "tui/input/context_dialog.hpp"
#include "tui/input/replace_goal_dialog.hpp"
#include "tui/input/rewind_dialog.hpp"
#include "tui/input/teams_dialog.hpp"
#include "tui/input/settings_dialog.hpp"
#include "tui/input/slash_picker.hpp"
#include "tui/input/vim_keys.hpp"
#include "tui/onboarding/onboarding_dialog.hpp"
#include "tui/render/theme.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/scan/file_index.hpp"
#include "tui/scan/global_search_dialog.hpp"
#include "tui/scan/quick_open_dialog.hpp"
#include "tui/scan/mention_picker.hpp"
#include "tui/state/stream.hpp"
#include "tui/state/transcript_state.hpp"
#include "local-session/permission_channel.hpp"
#include "local-session/local_session.hpp"
#include "types/ultraplan/policy.hpp"
#include "types/ultraplan/run_state.hpp"
#include "update/update_check.hpp"

namespace tavik::tui {

// A newer published version, as a check found it; the hints show "Update available: ..." while
// it is held, and /update skip takes it out.
struct UpdateNotice {
  std::string current_version;
  std::string latest_version;
  std::string package_name;
  std::string install_command;  // shown, never run
  std::uint64_t checked_at_ms = 0;
};

// An update check running on the runtime; its outcome arrives through the receiver.
struct PendingUpdateCheck {
  async::OneshotReceiver<Result<update::UpdateCheckResult>> outcome;
  bool user_requested = false;  // /update check: the outcome is shown in the transcript
};

// A provider or model switch whose engine the runtime is building; prompts wait for it.
struct PendingRuntimeSwitch {
  async::OneshotReceiver<Result<engine::wiring::BuiltPromptEngine>> engine;
};

// The open permission question: the engine's request, its answer slot and the modal's state
// (selection, feedback text, question form) that the keys change.
struct PermissionModal {
  permissions::ClientPermissionRequest request;
  std::optional<async::OneshotSender<Result<permissions::PermissionResponse>>> reply;
  input::PermissionModal view;
};

struct AsyncLaunch {
  std::optional<std::string> task_id;
  std::optional<std::string> agent_id;
};


// A call kept out of the transcript. While it runs, the failures of the other calls of its answer
// wait for it, so they show together; its own failure is shown once.
struct HiddenToolCall {
  std::string name;
  bool running = true;
  bool failure_shown = false;
};

// The ultraplan run this interface drives: what the status panel shows and what scopes the
// run's prompts. The stored run state is the record; this mirrors what the interface needs.
struct ActiveUltraplan {
  std::string run_id;
  std::string task;
  std::uint64_t started_at_ms = 0;
  std::optional<ultraplan::RuntimePolicy> policy;  // none: the runtime is switched off
  std::optional<ultraplan::VerdictRecord> last_verdict;
  std::optional<ultraplan::PlanCoverage> last_coverage;
  std::uint32_t round = 1;
  ultraplan::Phase phase = ultraplan::Phase::PlanModeActive;
  std::uint32_t exploration_calls = 0;  // exploring tool calls seen while the plan is executed
};

// An approved plan waiting to be handed to execution once no turn runs; the files its Execution
// Cards name are checked for changes since approval when it is handed over. It takes its place
// in the queue of prompts at approval: the prompts queued before it go first, those queued after
// it wait for it.
struct UltraplanHandoff {
  enum class Kind : std::uint8_t { Ultrawork, Ceo };
  Kind kind = Kind::Ultrawork;
  std::string plan;
  ultraplan::RuntimePolicy policy;
  std::optional<ultraplan::ManifestSnapshot> manifest;  // listed item by item (ultrawork)
  // How many of the queued prompts are ahead of it: those at the front of the queue.
  std::size_t queued_ahead = 0;
};

// The in-process agent whose conversation the transcript area shows in place of the main
// session's. The main transcript goes on taking the session's updates meanwhile; only the
// drawing shows this one.
struct AttachedAgent {
  std::string id;
  TranscriptState view;
  std::uint64_t registry_version = 0;  // the registry's change count `view` was built at
  // Failures shown under its conversation (a message it refused, a session switch refused), until
  // a message goes through to it.
  std::vector<std::string> refusals;
};

// How the background scan of the workspace ended (Complete is final; Failed and TimedOut replace
// each other).
enum class FileScanStatus : std::uint8_t { Scanning, Complete, Failed, TimedOut };

// The composer's placeholder while the main session is shown.
inline constexpr std::string_view kMainPlaceholder = "Type to start a session, Enter to submit";

struct App {
  // Session settings and shared handles.
  std::string cwd;
  std::uint64_t started_at_ms = 0;
  std::optional<std::string> session_title;
  std::shared_ptr<local_session::PermissionModeCell> permission_mode_cell;
  permissions::PermissionMode permission_mode = permissions::PermissionMode::Default;
  std::optional<launch::EffortLevel> effort_level;  // none: not set
  bool thinking_label = false;
  bool coordinator_mode = false;
  bool inline_mode = false;
  std::string model;
  std::string provider;    // the active provider's name, as the header and the banner show it
  bool fast_mode = false;  // the provider offers fast mode and it is on ("[Fast]" in the banner)

  // Transcript and the running turn.
  TranscriptState transcript;
  TranscriptRenderCache render_cache;
  ThemeStyles styles = theme::theme_styles(ThemeName::Dark);
  std::uint8_t transcript_verbosity = 0;
  bool transcript_follow = true;
  std::uint64_t transcript_scroll_offset = 0;
  // The transcript's rows and the area they were drawn in, as the last full-screen frame left them.
  std::uint64_t transcript_scroll_total = 0;
  std::optional<term::Rect> transcript_rect;
  // What bringing in a resumed conversation's older rows put in front of the transcript since the
  // event loop last looked: the entries, and the display rows they take at the width last drawn
  // (`shown`: the session's transcript was the one shown and measured). What keeps a place in the
  // transcript beyond the App (the frame's scroll memory, a running turn's marks) moves by them.
  struct PutInFront {
    std::uint64_t entries = 0;
    std::uint64_t rows = 0;
    bool shown = false;
  };
  PutInFront put_in_front;
  // The calls kept out of the transcript (task lists, plan mode, questions), by id.
  std::map<std::string, HiddenToolCall> hidden_tool_calls;
  std::map<std::string, permissions::PermissionMode> pending_mode_switches;
  std::map<std::string, AsyncLaunch> async_launched_calls;
  // The progress of those launches (state, activity, counts), kept by `collect_usage_stats`; the
  // revision counts its changes.
  AgentUsageMap agent_usage;
  std::uint64_t agent_usage_revision = 0;
  // How the agents a stored session launched ended, by launching call, as the session's reports
  // of their ends tell it (`note_stored_agents`): the registry of a continued session holds none
  // of those agents.
  AgentUsageMap stored_agent_usage;
  std::uint64_t transcript_clear_count = 0;
  // Inline mode: print the start banner again above the viewport on the next frame (a fresh
  // session after /new or /clear).
  bool inline_banner_requested = false;
  std::vector<protocol::PlanEntry> plan_entries;
  std::vector<protocol::ConfigOption> config_options;
  std::optional<std::string> spinner_verb_before_compaction;
  std::uint32_t current_output_tokens = 0;
  // How full the session's context window is, as the engine last reported it (none before the
  // session's first model request); the footer shows what is left before auto-compaction.
  std::optional<session::ContextUsage> context_usage;
  // The last turn's six counts: the running figures of its requests while it runs, then, once it
  // ended well, every request of it added up.
  session::UsageTotals last_turn_usage;
  // Every finished model request's usage added up over the interface's life, across /new and
  // /clear (held at the largest value). It comes from the sessions' records, where the engine adds
  // each request once: the usage updates are running figures, several per request, and a turn's
  // outcome sums requests the record already holds, so adding it too would count them twice.
  // `usage_seen` is what was already taken from each session's record.
  session::UsageTotals usage_totals;
  std::map<std::string, session::UsageTotals> usage_seen;
  bool prompt_withdrawn = false;
  bool busy = false;
  // Whether the last frame drawn had a turn running: the first busy frame picks a new verb.
  bool busy_last_frame = false;
  std::string spinner_verb = "Thinking";
  // The engine's retry progress as of the last frame; attempt 0 while no retry is under way.
  std::uint32_t retry_attempt = 0;
  std::uint32_t retry_total = 0;
  std::string retry_error;  // what the failed attempt was told, shown beside the count
  std::vector<std::string> queued_prompts;
  // The notifications of background work that ended while a turn runs: they wait for its end,
  // shown with the queued prompts (the loop hands them to the model once the turn is over).
  std::vector<std::string> queued_notices;
  // Teammates' messages that wait, unread, for the running turn to take them to the model: the row
  // each shows as ("@bob❯ a greeting") and the message's text (an idle notice's JSON, left out
  // of the list shown).
  struct QueuedTeammateMessage {
    std::string label;
    std::string text;
  };
  std::vector<QueuedTeammateMessage> queued_teammate_messages;
  // How many prompts were queued in this session, counted once each and never wrapping: the
  // reminder that queued prompts can be edited gives way once the user has queued a few.
  std::uint64_t queued_prompt_total = 0;
  // The id under which each queued prompt was offered to the running turn (the session's shared
  // queue), in the order of `queued_prompts`; empty until the loop offered it.
  std::vector<std::string> queued_prompt_ids;
  // The images pasted with each queued prompt, in the order of `queued_prompts`: sent with it, and
  // back in the composer when it is taken back.
  std::vector<std::vector<protocol::StoredPastedContent>> queued_prompt_images;
  // The directories each queued prompt mentions, listed when it was queued, in the order of
  // `queued_prompts`: the running turn that takes it and the turn it may start later read that
  // listing, not one made when it is sent. None where no listing was made (it is made when the
  // prompt starts).
  std::vector<std::optional<std::vector<promptinput::DirectoryMention>>> queued_prompt_listings;
  // Set when the user interrupts a turn: the prompts queued behind it stay waiting, neither
  // offered to a turn nor started when one ends, until one is taken back with Up or a prompt is
  // queued behind an empty queue.
  bool queue_held = false;
  // Set when something other than a turn's end put a prompt on an idle session's queue (a reply
  // an attached job never ran): the loop's next idle pass starts the queue.
  bool start_queue = false;
  // Ids of offered prompts the user took back for editing, for the loop to withdraw.
  std::vector<std::string> withdrawn_queued_ids;
  // Channel messages the MCP servers pushed, waiting to be delivered as a turn (or ahead of the
  // next prompt).
  std::vector<std::string> pending_channel_messages;
  // Teammates' messages the lead's inbox gave while idle (already shown as rows), waiting to be
  // delivered after the channel messages, as `<teammate-message ...>` texts.
  std::vector<std::string> pending_teammate_messages;
  // Why the lead's inbox could not be read at the last look, once the user has been told: the
  // same fault is not told again on every idle pass, and a new one or a read that works again is.
  std::optional<std::string> lead_inbox_fault;

  // Composer and input.
  input::ComposerState composer;
  input::PromptHistory prompt_history;
  std::filesystem::path config_dir;  // where the prompt history is kept
  std::optional<std::string> composer_placeholder = std::string(kMainPlaceholder);
  std::uint64_t last_ctrl_c_ms = 0;
  std::uint64_t last_esc_ms = 0;  // the last Esc that tried to stop a turn (0: none)
  // The last single Left on an empty composer, which a second one soon after turns into the
  // Agent View (none: no such press waits).
  std::optional<std::chrono::steady_clock::time_point> last_left_press;
  // Unix milliseconds of the last key, mouse event or running turn (the long-idle suggestion
  // waits an hour after it); 0: the loop has not started.
  std::uint64_t last_activity_ms = 0;
  std::uint64_t last_scroll_down_ms = 0;  // an empty composer's last Down that scrolled; 0: none
  // Vim-style editing of the composer (/vim); none: off. Switched off, it remembers the mode it
  // was in, to resume there.
  std::optional<input::VimState> vim;
  input::VimMode vim_resume_mode = input::VimMode::Insert;

  // Catalogue, and the list of matching commands offered while a slash command is typed.
  std::vector<protocol::SlashCommand> slash_commands;
  std::optional<input::SlashPicker> slash_picker;
  // The composer text the slash list was closed on with Esc: it stays closed until the text changes.
  std::optional<std::string> slash_dismissed;

  // The workspace's paths as the background scan found them, and the @-mention picker over them.
  scan::FileIndex file_index;
  FileScanStatus file_scan_status = FileScanStatus::Scanning;
  std::string file_scan_detail;  // the failure's reason or the timed-out phase
  std::optional<scan::MentionPicker> mention_picker;
  // The @-word whose list Esc closed (its anchor): it stays closed until that word is gone.
  std::optional<std::size_t> mention_dismissed_at;
  // Ctrl+Shift+F's Global Search dialog.
  std::optional<scan::GlobalSearchDialog> global_search;
  // Ctrl+Shift+P's Quick Open and Ctrl+R's search through earlier prompts.
  std::optional<scan::QuickOpenDialog> quick_open;
  std::optional<input::HistorySearchDialog> history_search;

  // The active ultraplan run, and the hand-off prompt an approved plan queued.
  std::optional<ActiveUltraplan> ultraplan;
  std::optional<UltraplanHandoff> ultraplan_handoff;

  // Modal and notices.
  std::optional<PermissionModal> permission_modal;
  // What other parts posted (prompt_tips::upsert_notice), in posting order; the composer box's top
  // border shows the one of highest priority while it is empty and idle.
  std::vector<input::prompt_tips::PromptNotice> notices;

  std::optional<input::ResumeDialogState> resume_dialog;  // /resume's list of stored sessions
  std::optional<input::AgentsDialog> agents_dialog;       // /agents: the agent files and the wizard
  std::optional<input::RewindDialogState> rewind_dialog;  // /rewind: an earlier prompt to go back to
  std::optional<input::TeamsDialogState> teams_dialog;    // /teams: the teammates of one agent team
  // /tasks: the session's background tasks, and the details of one.
  std::optional<agent_view::BackgroundTasksDialog> tasks_dialog;
  // The agent shown in place of the main session (composer text goes to it), and the last
  // conversation built for each agent viewed in this run.
  std::optional<AttachedAgent> attached_agent;
  std::map<std::string, TranscriptState> agent_transcripts;
  // Where the attached agent stands among the agent footer's session rows; 0 is the main session.
  // While the footer holds the keyboard focus it is the row the arrows moved to.
  std::size_t selected_session_row = 0;
  // The footer segment that holds the keyboard focus (0: the agent footer's session rows, 3: the
  // teammates pill); none while the composer has it. The segments shown as the last key arrived.
  std::optional<std::uint8_t> footer_focus;
  std::vector<std::uint8_t> footer_segments;
  // The background job this interface took over (`tavik attach`, Enter in the Agent View); /stop
  // stops it.
  std::optional<std::string> attached_job;
  std::size_t active_teammates = 0;                       // this session's teammates still running
  std::size_t background_active = 0;   // this session's tasks of any kind pending or running
  std::size_t background_running = 0;  // of them, those running
  // When the earliest of the agents and workflows working beside the conversation started (a
  // local agent only while it is not sent to the background, unless it is the one shown); none
  // while nothing of the kind runs. The footer counts the time from it.
  std::optional<std::uint64_t> background_work_since_ms;
  // A task the conversation waits on (a shell in the foreground too), and a worker sent to the
  // background: with the running turn and the timed work they keep the session from being idle.
  bool foreground_task_running = false;
  bool background_worker_running = false;
  // This frame's word that work goes on, so the long-idle suggestion stays away.
  bool work_keeps_active = false;
  std::optional<input::SettingsDialog> settings_dialog;   // /config, /settings
  std::optional<input::ContextDialog> context_dialog;     // /context in the full-screen interface
  // The persistent goal (/goal), the question whether a new objective replaces a finished one,
  // and the completion audit under way after a turn.
  std::optional<commands::Goal> goal;
  std::optional<input::ReplaceGoalDialog> replace_goal_dialog;
  std::optional<async::OneshotReceiver<Result<std::optional<hooks::goal::GoalCheckResult>>>> goal_audit;
  // The first prompt of a goal set while the session was busy (shown text, what the model is
  // sent): it starts as soon as the session is idle, and goes with the goal when that is cleared,
  // paused or replaced.
  struct GoalStart {
    std::string display;
    std::string model_text;
  };
  std::optional<GoalStart> goal_start;
  // The UI mode the settings dialog saved for the next launch; none: not changed this run.
  std::optional<bool> saved_ui_mode_inline;

  // The Agent View over the background jobs (`tavik agents`, /background-agents).
  std::optional<agent_view::AgentView> agent_view;
  // Opened by `tavik agents`: closing the view ends the program.
  bool agent_view_only = false;
  // When the view's supervisor lease was last written (Unix ms; 0: never).
  std::uint64_t agent_view_lease_ms = 0;
  // The onboarding wizard (/onboarding), or its login, theme or provider dialog (/login, /theme,
  // /provider); drawn over the whole screen.
  std::optional<onboarding::OnboardingDialog> onboarding;

  bool help_overlay = false;  // /help's list of commands and keys; Enter or Esc closes it
  // /remote-control's dialog over the session's Remote Control connection.
  std::optional<input::RemoteControlDialogState> bridge_dialog;
  std::shared_ptr<bridge::BridgeState> bridge = std::make_shared<bridge::BridgeState>();
  // The connection is made once per run: after a disconnect the dialog shows it is not attached.
  bool remote_control_started = false;
  std::optional<UpdateNotice> update_notice;
  std::optional<PendingRuntimeSwitch> runtime_switch;
  std::vector<PendingUpdateCheck> update_checks;
  // The supervisor notice's check under way (tui/runner/supervisor_notice): post it when true.
  std::optional<async::OneshotReceiver<bool>> supervisor_check;
  // The service manager said the supervisor's service is not registered; the notice waits for an
  // update check that succeeded.
  bool supervisor_unregistered = false;
  bool update_check_succeeded = false;
  std::uint16_t help_scroll = 0;
  std::size_t help_tab = 0;  // the command browser's tab (input::command_browser_categories)
  // The session's custom commands (its user and project skills), for the browser's custom tab.
  std::vector<protocol::SlashCommand> custom_commands;
  // Shell commands /run started as background tasks, reported in the transcript when one fails.
  struct RunTask {
    std::string id;
    std::string command;
  };
  std::vector<RunTask> run_tasks;
  // Local reports built off the interface's thread (/doctor), shown when each is ready.
  std::vector<std::future<std::string>> pending_reports;

  bool search_dialog_open() const {
    return global_search.has_value() || quick_open.has_value() || history_search.has_value();
  }
  bool overlay_open() const {
    return permission_modal.has_value() || resume_dialog.has_value() || agents_dialog.has_value() || help_overlay ||
           bridge_dialog.has_value() || rewind_dialog.has_value() || search_dialog_open() ||
           settings_dialog.has_value() || replace_goal_dialog.has_value() || agent_view.has_value() ||
           teams_dialog.has_value() || onboarding.has_value() || context_dialog.has_value() ||
           tasks_dialog.has_value();
  }
  // The onboarding wizard is the last of the dialogs: a permission question, the Agent View, the
  // Background tasks panel and each other dialog stand over it and take the keys first, so it
  // waits under whichever of them is open and never answers keys the user cannot see it take.
  // The first run's wizard is the exception to the Agent View: `tavik agents` opens on the view,
  // and the wizard, due from the start, is the first thing asked there (the view shows once it
  // is closed) instead of waiting under a view that ends the program when it is left.
  bool onboarding_in_front() const {
    return onboarding.has_value() && !permission_modal.has_value() &&
           (!agent_view.has_value() || onboarding->opened_by == "first_run") && !tasks_dialog.has_value() &&
           !agents_dialog.has_value() && !settings_dialog.has_value() && !replace_goal_dialog.has_value() &&
           !bridge_dialog.has_value() && !search_dialog_open() && !context_dialog.has_value() &&
           !resume_dialog.has_value() && !rewind_dialog.has_value();
  }
  // A view the inline viewport cannot hold: an inline interface borrows the full screen while one
  // is open (and no turn runs), and gives it back when it closes. The other dialogs (agents,
  // settings, replace goal, remote control, the three searches, resume, rewind) are drawn in the
  // viewport, in the composer's place.
  //  - The Agent View and the Background tasks dialog are whole-screen views; the wizard needs more
  //    rows than the prompt block has.
  //  - The inline layout keeps no rows for the help browser, the teams view or the context
  //    dialog (none is among the dialogs it gives the prompt block to). Left in the viewport they
  //    would take the keys while showing nothing: a dialog the user can neither read nor use.
  //  - The context report is printed into the transcript in inline mode; its dialog only opens
  //    on the full screen, and stays there until it is closed.
  bool full_screen_view_open() const {
    return agent_view.has_value() || tasks_dialog.has_value() || onboarding.has_value() || help_overlay ||
           teams_dialog.has_value() || context_dialog.has_value();
  }
};

namespace app {

// Replaces the queued prompts by `texts` (after the user edited the list), keeping the id of each
// prompt that is still there; the ids of those that left go to `withdrawn_queued_ids`.
void set_queued_prompts(App& app, std::vector<std::string> texts);

// Drops the queued prompt the running turn took (by its id); false when none has that id.
bool remove_queued_prompt(App& app, std::string_view id);

// Empties the queue; every offered prompt is to be withdrawn.
void clear_queued_prompts(App& app);

// The queued prompt at `index` is leaving the queue (it starts, or a turn took it): a waiting
// plan hand-off it was ahead of moves up. Called before it is erased.
void queued_prompt_leaves(App& app, std::size_t index);
// A prompt was put back at the front of the queue: it goes before a waiting plan hand-off.
void queued_prompt_put_in_front(App& app);
// A prompt joins the back of the queue with what it carries. One queued behind an empty queue
// releases a hold an interrupt left, and each counts once toward the session's total.
void append_queued_prompt(App& app, std::string text, std::vector<protocol::StoredPastedContent> images,
                          std::optional<std::vector<promptinput::DirectoryMention>> listing);
// Whether a waiting plan hand-off is the next turn to run: no prompt queued ahead of it is left.
bool ultraplan_handoff_is_next(const App& app);

// Down on the composer scrolls the transcript only from an empty composer with no command or
// @-mention list open and no footer item shown, and only when the transcript is taller than its
// area (a height of 0 counts as 1) as last drawn.
bool can_scroll_from_composer(const App& app);

// Adds to the totals what a session's record counted since it was last taken (the whole record
// the first time a session is seen).
void take_session_usage(App& app, const std::string& session_id, const session::UsageTotals& now);

// Stores the mode in App and in the cell the engine reads it from.
void set_permission_mode(App& app, permissions::PermissionMode mode);

// Shows or hides /help's command browser; it opens at its first tab, scrolled to the top.
void set_help_shown(App& app, bool shown);

// Takes the held update back: the composer's "update" notice goes and the record is handed over
// (nothing when no update is held, and then the notices are left alone).
std::optional<UpdateNotice> take_update_notice(App& app);

// Unix milliseconds now (0 before the epoch).
std::uint64_t now_ms();

// The current time as the transcript's ISO-8601 UTC text.
std::string now_timestamp();

// What the transcript area shows: the attached agent's conversation, else the session's.
const TranscriptState& shown_transcript(const App& app);

// The ids a background launch's output names ("task_id" or "taskId", "agent_id" or "agentId"); a
// blank or non-text one counts as absent.
AsyncLaunch async_launch_ids(const json::Value& output);

// Appends a local line ("info", "warning" or "error" level) to the transcript as a finished
// system entry; `subtype` names what wrote it (a row of the interface's own is "local_command").
void push_system_message(App& app, protocol::SystemMessageLevel level, std::string text,
                         std::string subtype = "local_command");
// The same line appended to `transcript`.
void push_system_line(TranscriptState& transcript, protocol::SystemMessageLevel level, std::string text,
                      std::string subtype = "local_command");
// An error line where the user is looking: under the conversation of the agent shown, where it
// stays across the redraws of that conversation until a message reaches the agent, else in the
// session's transcript. Follows the end of what is shown.
void push_shown_error(App& app, std::string text);

// The conversation the agents belonged to is gone (another session is opened, or the engine
// started afresh): an agent's conversation on screen gives way to the main one, the composer no
// longer sends to it, and the views kept of the agents are dropped. True when an agent was shown;
// the caller then picks the composer's placeholder, which differs for a fresh and a resumed
// conversation.
bool leave_agent_views(App& app);

// Appends the user's prompt as a finished user entry under `id`.
void push_user_message(App& app, std::string id, std::string text);


// The mode byte of the flush after a streaming step: 2 in inline mode, else 0.
FlushPolicy flush_policy(const App& app);

}  // namespace app
}  // namespace tavik::tui
