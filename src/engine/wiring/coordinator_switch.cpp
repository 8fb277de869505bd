#include "engine/wiring/coordinator_switch.hpp"

#include <mutex>

#include "platform/log/log.hpp"

namespace tavik::engine::wiring {

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

CoordinatorSwitch::CoordinatorSwitch(bool on, std::optional<std::string> allow_tools,
                                     std::optional<std::string> deny_tools)
    : allow_(std::move(allow_tools)),
      deny_(std::move(deny_tools)),
      flag_(std::make_shared<std::atomic<bool>>(on)),
      conversation_(std::make_shared<tool::SharedToolFilterCell>(conversation_filter_for(on))) {}

// Built for the mode asked, not restored from the filter of start-up: a session that started in
// coordinator mode would otherwise keep the coordinator's narrow tools after switching it off.
tool::ToolFilter CoordinatorSwitch::conversation_filter_for(bool on) const {
  return tool::filter::default_tool_filter(on, view(allow_), view(deny_));
}

void CoordinatorSwitch::set(bool on, std::string_view log_target) {
  std::lock_guard lock(mutex_);
  if (flag_->load() == on) return;
  // The filter first: a turn that reads the new flag must not meet the old tools.
  tool::filter::set_shared_filter(conversation_, conversation_filter_for(on));
  flag_->store(on);
  log::info(log_target, on ? "Entered coordinator mode." : "Exited coordinator mode.");
}

tool::ToolFilter CoordinatorSwitch::worker_filter() const {
  if (on()) return tool::filter::coordinator_worker_filter(view(allow_), view(deny_));
  return tool::filter::shared_filter_snapshot(conversation_);
}

}  // namespace tavik::engine::wiring
