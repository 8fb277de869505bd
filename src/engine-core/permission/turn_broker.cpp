/*
 * Stacks the turn's permission brokers by moving the current stack into each next wrapper, so
 * whichever is applied last ends up outermost.
 */
#include "engine-core/permission/turn_broker.hpp"

#include <utility>

#include "engine-core/permission/rules_broker.hpp"
#include "tool/call_road.hpp"

namespace tavik::permissions {

SharedPermissionBroker build_turn_broker(TurnBrokerLayers layers) {
  SharedPermissionBroker broker = std::move(layers.innermost);
  if (layers.policy) {
    if (!broker) broker = std::make_shared<tool::NonInteractivePermissionBroker>();
    broker = std::make_shared<RulesBasedPermissionBroker>(std::move(layers.policy), std::move(broker),
                                                          std::move(layers.mode));
  }
  // Runs after the policy step, so a store without an innermost broker still gets its hooks.
  if (broker && layers.hooks) broker = layers.hooks(std::move(broker));
  return broker;
}

}  // namespace tavik::permissions
