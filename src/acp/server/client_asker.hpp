#pragma once
// The protocol server's permission requester as the asking side of the engine's client broker.

#include "acp/server/permission_requests.hpp"
#include "permissions/client_asker.hpp"

namespace tavik::acp {

permissions::SharedClientPermissionAsker requester_asker(PermissionRequester requester);

}  // namespace tavik::acp
