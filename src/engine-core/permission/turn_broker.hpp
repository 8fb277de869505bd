#pragma once
// The permission broker of one prompt turn, built from the inside out:
//   1. innermost: the protocol client's broker, a per-turn channel broker, or the engine's own;
//   2. the stored rules (RulesBasedPermissionBroker) when the turn's project has a policy store;
//      with rules but no innermost broker, the non-interactive broker stands in underneath;
//   3. outermost: the PermissionRequest hooks, when the engine has hooks configured; the layer is
//      handed in as a function that wraps the stack below it.
// The result is null only when there is neither an innermost broker nor a store (a hooks layer
// alone does not make one).

#include <functional>

#include "engine-core/permission/auto_mode.hpp"

#include "tool/permission_broker.hpp"
#include "permissions/mode_cell.hpp"
#include "permissions/policy_store.hpp"

namespace tavik::permissions {

// Wraps the broker stack below it and returns the new outermost broker.
using BrokerLayer = std::function<SharedPermissionBroker(SharedPermissionBroker inner)>;

struct TurnBrokerLayers {
  SharedPermissionBroker innermost;  // may be null
  SharedPolicyStore policy;          // may be null
  PermissionModeReader mode;         // the session's mode, read by the rules layer; may be null
  BrokerLayer hooks;                 // may be empty
};

SharedPermissionBroker build_turn_broker(TurnBrokerLayers layers);

}  // namespace tavik::permissions
