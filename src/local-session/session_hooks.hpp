#pragma once
// The session lifecycle hooks the interface runs itself, from its blocking thread: SessionStart
// when it starts (source "tui") and SessionEnd when it leaves (the reason), and UserPromptSubmit
// for a prompt typed while no turn runs, before it is sent. The engine runs the hooks of the
// events inside a turn (Stop, Notification), and UserPromptSubmit for every other prompt.
//
// What SessionStart hooks say goes two ways: the runner shows each text as an info line, and the
// session's next prompt takes them to the model.

#include <string>
#include <vector>

#include "hooks/input.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "local-session/local_session.hpp"

namespace tavik::local_session {

// SessionStart on the loop thread, right after the session is wired and before the interface takes
// the terminal: the texts are also queued for its next prompt. A failed hook runtime is logged and gives no texts.
async::Task<std::vector<std::string>> run_session_start_hooks(const LocalEngineSession& session);

// SessionEnd from the runner's thread, never from the loop thread itself. Without a hook runner:
// no texts.
Result<std::vector<std::string>> run_session_end_hooks_blocking(const LocalEngineSession& session,
                                                                const async::LoopHandle& runtime, std::string reason);

// The UserPromptSubmit hooks with `prompt` (the text the model will read), from the runner's
// thread: their effects, in order, for the interface to apply. Without a hook runner: none.
Result<std::vector<hooks::HookEffect>> run_prompt_submit_hooks_blocking(const LocalEngineSession& session,
                                                                        const async::LoopHandle& runtime,
                                                                        std::string prompt);

// The Stop hooks with `stop_reason`, from the runner's thread: the reason a hook gave to keep
// going, if one blocked. Without a hook runner: none.
Result<std::optional<std::string>> run_stop_hooks_blocking(const LocalEngineSession& session,
                                                           const async::LoopHandle& runtime, std::string stop_reason);

// The Onboarding hooks with one input, from the runner's thread: how many effects they returned
// (the interface applies none). Without a hook runner: 0.
Result<std::size_t> run_onboarding_hooks_blocking(const LocalEngineSession& session, const async::LoopHandle& runtime,
                                                  hooks::HookEventPayload payload);

}  // namespace tavik::local_session
