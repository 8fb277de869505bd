#include "bridge/bridge_state.hpp"

#include <mutex>
#include <utility>

namespace tavik::bridge {

BridgeSnapshot BridgeState::read_state() const {
  std::shared_lock lock(mutex_);
  return {info_, runtime_, attached_};
}

bool BridgeState::is_attached() const {
  std::shared_lock lock(mutex_);
  return attached_;
}

std::shared_ptr<RemoteControlRuntime> BridgeState::detach() {
  std::unique_lock lock(mutex_);
  attached_ = false;
  info_.reset();
  return std::exchange(runtime_, nullptr);
}

void BridgeState::set_runtime(std::shared_ptr<RemoteControlRuntime> runtime) {
  std::unique_lock lock(mutex_);
  runtime_ = std::move(runtime);
}

void BridgeState::set_connected(const RemoteControlRuntime* owner, std::optional<BridgeInfo> info, bool attached) {
  std::unique_lock lock(mutex_);
  if (runtime_.get() != owner) return;
  info_ = std::move(info);
  attached_ = attached;
}

}  // namespace tavik::bridge
