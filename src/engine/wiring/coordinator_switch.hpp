#pragma once
// Coordinator mode of a running engine, which the user may switch at any time (/ceo). In the mode
// the conversation keeps to the coordinator's tools and prompt, and every worker it starts gets
// the workers' tools; out of it both have the session's own tools again.
//
// The switch owns the pieces the engine reads: the flag each turn reads at its start (the
// prompt, the background-only Agent road), the conversation's shared tool filter, and the
// workers' filter the spawner asks for at each spawn. A turn already running keeps what it read.
//
//   auto mode = std::make_shared<CoordinatorSwitch>(false, allow, deny);
//   options.tool_filter = mode->conversation_filter();
//   mode->set(true);   // the next turn is the coordinator's

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tool/filter_rules.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::engine::wiring {

class CoordinatorSwitch {
 public:
  // `allow_tools` and `deny_tools`: the session's TAVIK_ALLOW_TOOLS and TAVIK_DENY_TOOLS, which
  // narrow both tool sets in and out of the mode.
  CoordinatorSwitch(bool on, std::optional<std::string> allow_tools, std::optional<std::string> deny_tools);

  bool on() const { return flag_->load(); }
  // Switches the mode; switching to the mode it is in changes nothing. Logs the change under
  // `log_target` (the front end that switched it names its own).
  void set(bool on, std::string_view log_target = "tavik::engine::coordinator_switch");

  const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }
  const tool::SharedToolFilterHandle& conversation_filter() const { return conversation_; }
  // The tools a worker spawned now may have at most.
  tool::ToolFilter worker_filter() const;

 private:
  tool::ToolFilter conversation_filter_for(bool on) const;

  std::mutex mutex_;  // the flag and the filter change together
  std::optional<std::string> allow_;
  std::optional<std::string> deny_;
  std::shared_ptr<std::atomic<bool>> flag_;
  tool::SharedToolFilterHandle conversation_;
};

using SharedCoordinatorSwitch = std::shared_ptr<CoordinatorSwitch>;

}  // namespace tavik::engine::wiring
