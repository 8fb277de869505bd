#include "local-session/permission_channel.hpp"

#include <string>

#include "permissions/permission.hpp"

namespace tavik::local_session {

async::Task<Result<permissions::PermissionResponse>> ChannelPermissionAsker::ask(
    permissions::ClientPermissionRequest request) const {
  auto [reply, answer] = async::oneshot<Result<permissions::PermissionResponse>>();
  if (!sender_.send(PermissionInbound{std::move(request), std::move(reply)})) {
    co_return Error(std::string(permissions::kReceiverGone));
  }
  auto value = co_await answer.recv();
  if (!value) co_return Error(std::string(permissions::kRequestCancelled));
  co_return std::move(*value);
}

PermissionChannel new_permission_channel() {
  auto [tx, rx] = async::channel<PermissionInbound>();
  return {std::make_shared<const ChannelPermissionAsker>(std::move(tx)), std::move(rx)};
}

}  // namespace tavik::local_session
