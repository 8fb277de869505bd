#pragma once
// The protocol server's permission requester as the asking side of the engine's client broker.

#include "acp/server/permission_requests.hpp"
#include "engine/permission/front_end_request.hpp"

namespace tavik::engine::executor {

permissions::SharedClientPermissionAsker requester_asker(acp::PermissionRequester requester);

}  // namespace tavik::engine::executor
