#pragma once
// The runner of the interactive interface, on one blocking thread, given the engine session the
// launch wired: takes the terminal over, builds App and takes the session in (a resumed
// conversation is replayed, what the SessionStart hooks said is shown) before the first frame.
// The event loop runs until the user leaves; then the terminal is given back and, when the
// session wrote a transcript to resume, the hint to resume it printed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "term/terminal_setup.hpp"
#include "skills/skill_registry.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/transcript_replay.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

struct RunnerOptions {
  std::uint16_t viewport_height = 12;
  bool inline_mode = false;
};

// What the start-up knows besides the session: the command line's choices and the launch's view
// of the provider.
struct StartView {
  std::string cwd;
  std::string provider;  // empty: unknown
  std::string model;     // empty: unknown
  bool fast = false;     // the provider offers fast mode and it is switched on
  std::optional<launch::EffortLevel> effort;
  std::optional<permissions::PermissionMode> permission_mode;
  // The prompt given on the command line, submitted at once.
  std::optional<std::string> initial_prompt;
  // `tavik agents`: the interface opens on the Agent View and ends when it closes.
  bool open_agent_view = false;
  // `tavik agents --cwd <dir>`: the view opens on the background jobs of that directory only.
  std::optional<std::string> agent_view_directory;
  // The session named by --resume, whose own prompts come last in the history; empty otherwise.
  std::string resume_session_id;
  // The background job `tavik attach` took over: /stop stops it.
  std::optional<std::string> attached_job;
  // config.json did not record onboarding as completed when the program started: the wizard opens
  // before the session's conversation is shown (unless it was completed meanwhile), on the full
  // screen also in inline mode.
  bool first_run = false;
  // One-time lines the start-up has for the user (the supervisor hint of `tavik agents`): each
  // goes into the transcript, the last one also on the Agent View's status line.
  std::vector<std::string> startup_notices;
};

// Only a failed terminal set-up, or an error that ended the loop, is an error.
Status run_blocking_entry(local_session::LocalEngineSession& session, async::LoopHandle runtime, RunnerOptions options,
                          StartView start);

// App as the runner builds it from the start-up's view, before it takes the session in.
App build_app(const StartView& start, bool inline_mode);

// App takes the engine session in: it shows its provider and model, shares its permission-mode
// cell (keeping the mode App holds), takes its skills' commands and loads the prompt history.
void attach_session(App& app, local_session::LocalEngineSession& session);

// On a first run, unless config.json records onboarding as completed by now: opens the onboarding
// wizard (with its provider steps when no provider credentials are found), fires its Onboarding
// hooks' "opened" phase and logs it. False when onboarding was completed meanwhile.
bool open_first_run_wizard(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                           term::TerminalSession* terminal);

// What the session shows as it opens, after the first run's wizard: it replays a resumed
// conversation and then, in this order, takes up the ultraplan run the session left unfinished,
// shows the start-up's `startup_notices`, its warnings and what the SessionStart hooks said. With
// `tail_rows`, a long conversation is replayed from its end (see replay_tail_first) and what lies
// above its end waits as the transcript's `above`, replayed once something needs it
// (`ensure_whole_transcript`).
void show_session_start(App& app, local_session::LocalEngineSession& session, std::size_t tail_rows = 0,
                        const std::vector<std::string>& startup_notices = {});

// Skills registered since `seen` (a turn found a nested skills folder, say) join the slash
// picker's commands and the help's custom tab; nothing is done while the registry's stamp is
// still `seen`, which then takes the new stamp.
void refresh_skill_commands(App& app, const skills::SkillRegistry& registry, std::optional<std::uint64_t>& seen);

// "To resume this conversation:\n  tavik --resume <id>\n\n", after a line feed in full-screen
// mode.
std::string resume_hint(std::string_view session_id, bool inline_mode);

}  // namespace tavik::tui::runner
