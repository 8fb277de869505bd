#pragma once
// Starting a background sub-agent from the interface thread: the launch runs on the runtime and
// the interface waits for its answer (the id of the new task, or why it could not start), which
// comes as soon as the agent is registered, not when it ends. A launch the spawner refuses reads
// "worker spawn failed: <why>". The agent is marked as the user's, who follows it as a
// conversation.

#include <memory>
#include <string>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::tui::runner {

Result<std::string> launch_background_agent(const async::LoopHandle& runtime,
                                            std::shared_ptr<tool::SubAgentService> spawner,
                                            tool::SubAgentRequest request);

}  // namespace tavik::tui::runner
