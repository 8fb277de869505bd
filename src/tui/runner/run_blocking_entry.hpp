#pragma once
// The runner of the interactive interface, on one blocking thread: takes the terminal over,
// builds App from the engine session, replays a resumed conversation, runs the event loop until
// the user leaves, gives the terminal back and prints how to resume the conversation.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tui/app/app.hpp"
#include "tui/wiring/tui_session.hpp"

namespace tavik::tui::runner {

struct RunnerOptions {
  std::uint16_t viewport_height = 12;
  bool inline_mode = false;
};

Status run_blocking_entry(wiring::TuiEngineSession session, async::LoopHandle runtime, RunnerOptions options);

// App as the runner builds it for a session, before the first frame (replay included).
App build_app(wiring::TuiEngineSession& session, bool inline_mode);

// "To resume this conversation:\n  tavik --resume <id>\n\n", after a line feed in full-screen
// mode.
std::string resume_hint(std::string_view session_id, bool inline_mode);

// `effortLevel` of the project's settings: "low", "medium", "high", "xhigh" in any ASCII case.
std::optional<launch::EffortLevel> parse_effort_level(std::string_view text);

}  // namespace tavik::tui::runner
