#pragma once
// The interface through which a tool call whose permission has to be settled is carried out.
//
// `request` takes the tool, the call's validated input, the call's ToolContext and the tool's
// own PermissionCheck; it settles the outcome (modes, rules, hooks; for Ask a question to a
// person through a front end) and, when the call is allowed, runs the tool itself. Its result is
// the tool's own outcome, or a ToolError of the permission-denied or execution-failed kind when
// the tool does not run. A broker that wraps another passes the request on, possibly with a
// changed check; every chain ends in the default handling of tool/call_road.hpp.
//
// Chain order per turn, outermost first: HookPermissionBroker (hooks configured),
// RulesBasedPermissionBroker (policy store), then the innermost: the protocol client's broker,
// a per-turn ChannelPermissionBroker, or NonInteractivePermissionBroker when no front end can answer.
//
// Brokers are shared, immutable handles (std::shared_ptr); their mutable state sits behind their
// own mutexes and no lock is held while a request waits for an answer. To reach a concrete broker
// in a chain use std::dynamic_pointer_cast.
//
// It sits with the tools rather than with the permission vocabulary because a broker runs the
// tool it lets through: the vocabulary stays below the tools, the brokers above them. The names
// keep the permissions namespace every broker shares.

#include <memory>

#include "permissions/permission.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "tool/tool.hpp"
#include "tool/tool_context.hpp"

namespace tavik::permissions {

class PermissionBroker {
 public:
  virtual ~PermissionBroker() = default;

  // `context` is borrowed until the returned task completes.
  virtual async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input,
                                                     const tool::ToolContext& context, PermissionCheck check) = 0;
};

using SharedPermissionBroker = std::shared_ptr<PermissionBroker>;

// A broker that passes its requests on to another (the hooks and stored-rules brokers).
class WrappingPermissionBroker : public PermissionBroker {
 public:
  virtual SharedPermissionBroker inner() const = 0;
};

}  // namespace tavik::permissions
