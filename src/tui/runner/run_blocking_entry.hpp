#pragma once
// The runner of the interactive interface, on one blocking thread: takes the terminal over and
// draws at once from what the start-up already knows, while the engine session is wired in the
// background; once it arrives App takes it in (a resumed conversation is replayed, what the
// SessionStart hooks said is shown, prompts typed meanwhile run). The event loop runs until the
// user leaves; then the terminal is given back and the hint to resume the conversation printed.
// A wiring failure ends the run with its error after the terminal is given back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "skills/skill_registry.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/transcript_replay.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

struct RunnerOptions {
  std::uint16_t viewport_height = 12;
  bool inline_mode = false;
};

// What the interface shows before the engine session is there.
struct StartView {
  std::string cwd;
  std::string provider;  // empty: unknown
  std::string model;     // empty: unknown
  bool fast = false;     // the provider offers fast mode and it is switched on
  std::optional<launch::EffortLevel> effort;
  std::optional<permissions::PermissionMode> permission_mode;
  // The prompt given on the command line, submitted at once (it waits for the engine).
  std::optional<std::string> initial_prompt;
  // `tavik agents`: the interface opens on the Agent View and ends when it closes.
  bool open_agent_view = false;
  // The session named by --resume, whose own prompts come last in the history; empty otherwise.
  std::string resume_session_id;
  // The background job `tavik attach` took over: /stop stops it.
  std::optional<std::string> attached_job;
  // config.json did not record onboarding as completed when the program started: the wizard opens
  // once the session is there (unless it was completed meanwhile).
  bool first_run = false;
  // One-time lines the start-up has for the user (the supervisor hint of `tavik agents`): each
  // goes into the transcript, the last one also on the Agent View's status line.
  std::vector<std::string> startup_notices;
};

// `pending` is polled from the runner's thread only.
Status run_blocking_entry(local_session::PendingLocalSession& pending, async::LoopHandle runtime, RunnerOptions options,
                          StartView start);

// App as the runner builds it for the first frame, before the engine session exists.
App build_app(const StartView& start, bool inline_mode);

// The engine session arrived: App shows its provider and model, shares its permission-mode cell
// (keeping a mode chosen meanwhile), loads the prompt history, replays a resumed conversation and
// then, in this order, takes up the ultraplan run the session left unfinished, shows the
// start-up's `startup_notices`, its warnings and what the SessionStart hooks said. With `tail_rows`, a long conversation is replayed from
// its end (see replay_tail_first) and what lies above its end waits as the transcript's `above`,
// replayed once something needs it (`ensure_whole_transcript`).
void attach_session(App& app, local_session::LocalEngineSession& session, std::size_t tail_rows = 0,
                    const std::vector<std::string>& startup_notices = {});

// Skills registered since `seen` (a turn found a nested skills folder, say) join the slash
// picker's commands and the help's custom tab; nothing is done while the registry's stamp is
// still `seen`, which then takes the new stamp.
void refresh_skill_commands(App& app, const skills::SkillRegistry& registry, std::optional<std::uint64_t>& seen);

// "To resume this conversation:\n  tavik --resume <id>\n\n", after a line feed in full-screen
// mode.
std::string resume_hint(std::string_view session_id, bool inline_mode);

}  // namespace tavik::tui::runner
