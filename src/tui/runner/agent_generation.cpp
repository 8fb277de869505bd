#include "tui/runner/agent_generation.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::runner {

async::Task<void> generate_agent_task(std::string model, agents::GenerationPrompt prompt,
                                      std::shared_ptr<api::ModelClient> client,
                                      async::OneshotSender<input::AgentGenerationResult> out) {
  api::ModelRequest request;
  request.model = std::move(model);
  request.system = std::move(prompt.system_prompt);
  request.messages.push_back(
      api::ModelMessage{api::ModelRole::User, {api::block::Text{std::move(prompt.user_message)}}});
  // A session of its own, so the request never chains onto the conversation's.
  std::shared_ptr<api::ModelClient> own = client->fork_session();
  if (!own) own = client;
  auto reply = co_await own->complete(std::move(request));
  if (!reply) {
    out.send(input::AgentGenerationResult(std::string("API error: ") + reply.error().display()));
    co_return;
  }
  const std::string text = api::provider::message_text(*reply);
  if (text.empty()) {
    out.send(input::AgentGenerationResult(std::string("Model returned an empty response.")));
    co_return;
  }
  auto parsed = agents::parse_generated_agent(text);
  if (const auto* error = std::get_if<agents::GenerateError>(&parsed)) {
    out.send(input::AgentGenerationResult(agents::generate_error_text(*error)));
    co_return;
  }
  out.send(input::AgentGenerationResult(std::get<agents::GeneratedAgent>(std::move(parsed))));
}

}  // namespace tavik::tui::runner
