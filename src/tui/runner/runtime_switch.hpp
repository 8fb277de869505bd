#pragma once
// `/model` in the running interface: the command's reply goes to the transcript, and when it
// changed the configured model the session's engine is built again from the configuration, so
// the next request goes to the new model without a restart. The runner's thread waits for the
// construction (a turn in flight goes on meanwhile).

#include <functional>
#include <optional>
#include <string_view>

#include "commands/model_command.hpp"
#include "platform/async/runtime.hpp"
#include "tui/app/app.hpp"
#include "tui/wiring/tui_session.hpp"

namespace tavik::tui::runner {

// Whether a provider's name looks OpenAI-style ("openai", "codex", "gpt", "deepseek" in any ASCII
// case): its effort is labelled as thinking.
bool openai_compatible_name(std::string_view name);

void run_model_command(App& app, wiring::TuiEngineSession& session, const async::LoopHandle& runtime,
                       std::string_view text);

// Runs a command that may change config.json's provider or model (`/model`, `/provider`), shows
// its reply and applies the switch it asks for; a switch that fails puts config.json back.
void run_config_command(App& app, wiring::TuiEngineSession& session, const async::LoopHandle& runtime,
                        const std::function<commands::ProviderCommandResult()>& command);

// Builds the provider again after a change of the configuration. Failure leaves the engine and the
// provider and model on the screen as they were and shows "Failed to switch runtime
// provider/model: {error}"; success shows the engine's own. No request: nothing happens. False
// when the switch failed.
bool switch_runtime_provider(App& app, wiring::TuiEngineSession& session, const async::LoopHandle& runtime,
                             const std::optional<commands::RuntimeSwitchRequest>& request);

}  // namespace tavik::tui::runner
