#pragma once
// /bg and /background: the idle session becomes a background job (or its job is made idle
// again), and the interface ends with the lines that tell how to follow it.

#include <string>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"
#include "tui/app/app.hpp"
#include "tui/wiring/tui_session.hpp"

namespace tavik::tui::runner {

// The launch settings a job made from this interface's session runs with.
background::RuntimeFields job_runtime_fields(const App& app);

// The id of the job that now holds the session.
Result<std::string> background_idle_session(const App& app, const wiring::TuiEngineSession& session);

// "backgrounded · <id>" and the commands to list, attach, read and stop it.
std::string backgrounded_text(const std::string& job_id);

}  // namespace tavik::tui::runner
