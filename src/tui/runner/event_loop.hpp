#pragma once
// The interface's event loop: one thread, one loop over the console input, the session-update
// channel, the permission inbox and the running turn's outcome, with a frame drawn whenever no
// input is waiting. Nothing in it blocks for longer than the poll time-out: a frame is drawn at
// least every 250 ms when idle and every 50 ms while a turn runs or live output is on screen.

#include <chrono>
#include <functional>
#include <optional>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "term/terminal_setup.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/detached_turns.hpp"
#include "tui/runner/draw.hpp"
#include "tui/runner/mention_flow.hpp"
#include "tui/runner/prompt_turn.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// The loop's clock, replaceable in tests.
struct LoopClock {
  std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
  std::function<std::uint64_t()> unix_ms = [] { return app::now_ms(); };
};

enum class ViewSwitch : std::uint8_t { None, FullScreen, Inline };

struct LoopExit {
  std::optional<Error> error;
  ViewSwitch view = ViewSwitch::None;
  // What an inline run wrote to the scrollback, for the next inline run to go on from, so every
  // entry reaches the scrollback once however often the view changes.
  InlineCommitState inline_commit;
  // The run's first inline commit failed: the banner or the conversation already held could not
  // be written, so the interface never started.
  bool start_failed = false;
};

struct LoopInputs {
  term::TerminalSession* terminal = nullptr;
  App* app = nullptr;
  local_session::LocalEngineSession* session = nullptr;
  async::LoopHandle runtime;
  LoopClock clock;
  bool inline_viewport = false;
  // A full-screen run borrowed by an inline interface: it asks for the inline viewport back as
  // soon as no turn runs and no full-screen view is open.
  bool return_to_inline = false;
  InlineCommitState inline_commit;
  DrawMemory draw_memory;
  // The workspace scan's channel (none: no @-mention index in this run).
  FileScanChannel* file_scan = nullptr;
  // A prompt to submit as soon as the loop runs (the command line's prompt).
  std::optional<std::string> initial_prompt;
  // Turns moved to the background that still run in this process; kept by the caller for the
  // whole run (null: a running turn cannot be moved to the background).
  DetachedTurns* detached = nullptr;
};

// The poll time-out between frames.
std::chrono::milliseconds poll_timeout(bool turn_running, bool live_segments);

LoopExit run_event_loop(LoopInputs inputs);

}  // namespace tavik::tui::runner
