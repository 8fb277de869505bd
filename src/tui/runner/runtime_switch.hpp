#pragma once
// `/model` and `/provider` in the running interface: the command's reply goes to the transcript,
// and when it changed the configured provider or model the session's engine is built again from
// the configuration, so the next request goes to the new one without a restart. The build runs
// on the runtime (a token refresh inside can take seconds); the interface goes on meanwhile and
// takes the engine in once it is ready. Prompts sent in between wait for it; a turn in flight
// goes on with the engine it started with. A build that fails leaves config.json as the command
// wrote it, and the engine and the provider and model on the screen as they were.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/model_command.hpp"
#include "platform/async/runtime.hpp"
#include "tui/app/app.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

void run_model_command(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                       std::string_view text);

// Runs a command that may change config.json's provider or model (`/model`, `/provider`), shows
// its reply at once and then starts the switch it asks for. While a switch is under way the
// command is refused, and nothing of it runs. The reply row's id is "s-{reply_tag}-{ms}"; an
// empty tag names the row by its level ("error" or "local_command").
void run_config_command(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                        const std::function<commands::ProviderCommandResult()>& command,
                        std::string_view reply_tag = {});

// Starts building the provider again after a change of the configuration (no request: nothing
// happens).
void start_runtime_switch(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                          const std::optional<commands::RuntimeSwitchRequest>& request);

// Takes in the switch once its engine is built: success puts the engine into the session and the
// new provider and model on the screen; failure shows "Failed to switch runtime provider/model:
// {error}" and keeps the engine, and the provider and model on the screen, as they were.
// True when a switch ended in this call.
bool poll_runtime_switch(App& app, local_session::LocalEngineSession& session);

}  // namespace tavik::tui::runner
