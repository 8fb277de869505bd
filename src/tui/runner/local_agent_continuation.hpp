#pragma once
// Interrupting a local agent with a new instruction: the running agent is not steered in place;
// a replacement agent starts with a prompt that carries the interrupted task's identity and
// prompt, an excerpt of what it visibly did, and the instruction. Only once the replacement has
// started is the interrupted agent cancelled, so a failed launch leaves it running untouched.
//
//   if (auto instruction = parse_interrupt_command(text)) ...   // "/interrupt fix the tests"
//   auto id = continue_interrupted_agent(registry, spawner, runtime, agent, *instruction, true, model);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "plugins/local_plugins.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::tui::runner::local_agent_continuation {

// The instruction after a leading "/interrupt" or "/redirect" (any letter case, followed by the
// end or an ASCII blank), trimmed; empty when the command stands alone; none when the message is
// not one of the two commands.
std::optional<std::string> parse_interrupt_command(std::string_view message);

// The first `max_chars` characters and "..." when the text is longer; else the text.
std::string truncate_for_prompt(std::string_view text, std::size_t max_chars);

// The replacement's launch request for the task `snapshot` (looked up by `agent_id`), or the
// refusal that names why it cannot be continued. `now_ms` and `sequence` form its id;
// `default_model` is used when the agent recorded none; `system` and `tools` stand in for what
// the agent's launch gave it when its record does not hold them (its type's instructions).
Result<tool::SubAgentRequest> continuation_request(const std::optional<coordinator::TaskSnapshot>& snapshot,
                                                   std::string_view agent_id, std::string_view instruction,
                                                   bool in_background, std::string_view default_model,
                                                   std::uint64_t now_ms, std::uint64_t sequence,
                                                   std::optional<std::string> system = std::nullopt,
                                                   std::optional<tool::ToolFilter> tools = std::nullopt);

// Checks the task, launches the replacement through `spawner` on `runtime` (waiting for the
// launch's answer), then cancels the interrupted agent. The replacement's task id, or the
// message to show: a refusal, or "failed to start replacement agent: <why>".
Result<std::string> continue_interrupted_agent(coordinator::TaskRegistry& registry,
                                               std::shared_ptr<tool::SubAgentService> spawner,
                                               const async::LoopHandle& runtime, const std::string& agent_id,
                                               std::string_view instruction, bool in_background,
                                               std::string_view default_model,
                                               const std::filesystem::path& project_dir,
                                               const std::vector<plugins::LocalPlugin>& plugins = {});

}  // namespace tavik::tui::runner::local_agent_continuation
