#include "tool/sub_agents_switch.hpp"

#include <atomic>

namespace tavik::tool {

namespace {

std::atomic<bool>& sub_agents_flag() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

}  // namespace

bool sub_agents_enabled() { return sub_agents_flag().load(std::memory_order_relaxed); }
void set_sub_agents_enabled(bool enabled) { sub_agents_flag().store(enabled, std::memory_order_relaxed); }

}  // namespace tavik::tool
