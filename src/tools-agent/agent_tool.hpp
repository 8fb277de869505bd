#pragma once
// The Agent tool: the model hands a task to a sub-agent. The call resolves the requested agent
// type in the session's catalogue (its definition fills what the input left open), records the
// call's facts in the request's metadata and takes one of three roads:
//   - a teammate, through the context's TeamManager, when the input names one and a team exists;
//   - a background agent, through `SubAgentSpawner::launch_background`, answered at once with
//     "async_launched" (the session hears of its end through a task notification);
//   - a foreground agent, through `SubAgentSpawner::run_with_context`, whose result is the answer.
// A foreground agent asked to work in isolation gets a git worktree of its own; when none can be
// made the call fails rather than let the agent edit the user's checkout.

#include <functional>
#include <memory>
#include <string>

#include "agents/catalogue.hpp"
#include "tool/tool.hpp"

namespace tavik::tools_agent {

class AgentTool final : public tool::Tool {
 public:
  // `catalogue` may be null (only the requested type's name goes on); `use_worktree` is the
  // configuration's `coordinator.useWorktree`; `reload` reads the agent folders afresh, for a
  // type the catalogue does not know (null: the catalogue is all there is).
  AgentTool(std::shared_ptr<const agents::AgentRegistry> catalogue, bool use_worktree,
            std::function<agents::AgentRegistry()> reload = {});

  std::string name() const override;
  std::vector<std::string_view> aliases() const override;
  std::string_view description() const override { return description_; }
  std::string_view prompt() const override { return prompt_; }
  json::Value input_schema() const override;
  bool is_enabled() const override;
  // Listed as deferred like its catalogue row; the prompt still always loads it by name.
  bool is_deferred() const override { return true; }
  std::optional<std::string_view> search_hint() const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;

 private:
  std::shared_ptr<const agents::AgentRegistry> catalogue_;
  bool use_worktree_;
  std::function<agents::AgentRegistry()> reload_;
  std::string prompt_;
  std::string description_;
};

}  // namespace tavik::tools_agent
