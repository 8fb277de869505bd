/*
 * Hands the launch to the runtime as a coroutine and blocks the calling thread on a future until
 * the coroutine stores the spawner's answer in the matching promise.
 */
#include "tui/runner/agent_launch.hpp"

#include <future>

namespace tavik::tui::runner {

Result<std::string> launch_background_agent(const async::LoopHandle& runtime,
                                            std::shared_ptr<tool::SubAgentService> spawner,
                                            tool::SubAgentRequest request) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto launched = promise->get_future();
  // The lambda captures nothing: a coroutine's parameters live in its own frame, while captures
  // would die with the lambda.
  auto launch = [](std::shared_ptr<std::promise<Result<std::string>>> out,
                   std::shared_ptr<tool::SubAgentService> spawner, tool::SubAgentRequest request) -> async::Task<void> {
    request.started_by_user = true;
    Result<std::string> launched = co_await spawner->launch_background(std::move(request));
    if (!launched) launched = Error("worker spawn failed: " + launched.error().message());
    out->set_value(std::move(launched));
  };
  // Stays the answer when the spawn yields no valid handle, so nothing is waited for.
  Result<std::string> started = Error("the runtime has stopped; restart tavik");
  if (runtime.spawn(launch(promise, std::move(spawner), std::move(request))).valid()) {
    try {
      started = launched.get();
    } catch (const std::future_error&) {
    }
  }
  return started;
}

}  // namespace tavik::tui::runner
