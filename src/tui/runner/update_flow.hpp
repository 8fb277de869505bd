#pragma once
// The interface's side of the update check: the check started at start-up, whose newer version
// becomes the update notice (a hint, no transcript line), and the /update command with its
// status, check, skip, channel and auto forms. Nothing here installs anything.
//
// Checks run as tasks on the runtime and hand their outcome back through a one-shot that the
// loop polls every frame, so a registry that is slow or unreachable never holds the interface:
// /update check answers "Checking for Tavik updates..." at once and the result follows.

#include <cstdint>
#include <string>

#include "commands/update_command.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

void start_update_check(App& app, const async::LoopHandle& runtime, bool user_requested);

// Takes the outcome of every check that finished since the last frame.
void poll_update_checks(App& app);

void handle_update_command(App& app, const async::LoopHandle& runtime, const commands::UpdateCommand& command);

// Esc on the composer while an update is held: the notice goes and its version is recorded as
// dismissed, so the next start-up check stays quiet about it. False when no update was held (the
// key then does what it otherwise does).
bool dismiss_update_notice(App& app, std::uint64_t now_ms);

// The nine status lines, whether a notice is held, and the notice's fields when it is.
std::string update_status_text(const App& app);

// The notice the composer shows while an update is held: "Update available: tavik <latest> — /update".
input::prompt_tips::PromptNotice update_prompt_notice(const UpdateNotice& notice);

}  // namespace tavik::tui::runner
