#pragma once
// The task that asks the model to propose a new agent for the agents dialog's wizard. It runs on
// the runtime; the event loop polls its one-shot once per frame and never waits for it.

#include <memory>
#include <string>

#include "agents/generate.hpp"
#include "api/client.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"
#include "tui/input/agents_dialog.hpp"

namespace tavik::tui::runner {

// One request (the model, the generation's system text, one user message), the answer read into
// a proposed agent or the notice to show ("API error: ...", "Model returned an empty
// response.", ...). A result nobody waits for any more is dropped.
async::Task<void> generate_agent_task(std::string model, agents::GenerationPrompt prompt,
                                      std::shared_ptr<api::ModelClient> client,
                                      async::OneshotSender<input::AgentGenerationResult> out);

}  // namespace tavik::tui::runner
