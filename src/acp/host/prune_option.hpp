#pragma once
// The session option "context_prune" steers the pruning layer of the engine's model client: the
// level follows the option's current value now and every accepted change afterwards ("off",
// "aggressive", anything else conservative). A config-change listener already installed keeps
// being called.

#include <memory>

#include "acp/server/server_state.hpp"
#include "api/client.hpp"

namespace tavik::acp {

// Does nothing when `prune` is null (a chain without a pruning layer).
void connect_prune_option(AcpServerState& state, std::shared_ptr<api::PruneState> prune);

}  // namespace tavik::acp
