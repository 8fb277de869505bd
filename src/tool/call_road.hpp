#pragma once
// The road every tool call runs, whoever starts it (the query loop, or the coordinator relaying a
// deferred tool), in this binding order:
//   1. find the tool by name or alias among enabled tools (NotRegistered);
//   2. from here on the tool is named by its own name, also when called by an alias;
//   3. check the input against `input_schema` (InvalidInput, code 400, the schema text);
//   4. `validate_input` (a rejection becomes InvalidInput with its code and message, or
//      "tool input failed validation");
//   5. `check_permissions`: the tool's own verdict, the only one the brokers start from (the
//      catalogue's `requires_permission` mark is not read here, so a tool that must ask returns
//      Ask; every front end then decides alike);
//   6. with a denial-replay marker and the call's id on the context (a front end replaying the
//      one call the user approved after a denial) the permission step is skipped and `call` runs
//      with the input as received, on a context without the marker;
//   7. otherwise the context's broker, else the turn's broker, settles the call (`request`); with
//      neither, a question is refused as NonInteractivePermissionBroker refuses it.
// Nothing on the road is retried.

#include <memory>
#include <string_view>

#include "tool/permission_broker.hpp"
#include "permissions/permission.hpp"
#include "tool/registry.hpp"
#include "tool/tool.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tool {

// Steps 1 to 7. `turn_broker` is used when the context carries none. The name, input and context are held by the task;
// only the registry is borrowed (it lives as long as the engine).
async::Task<ToolCallOutcome> run_tool_call(const ToolRegistry& registry, std::string name, json::Value input,
                                           ToolContext context,
                                           std::shared_ptr<permissions::PermissionBroker> turn_broker);

// Steps 3 to 7 for a tool already found.
async::Task<ToolCallOutcome> run_found_tool(SharedTool tool, json::Value input, ToolContext context,
                                            std::shared_ptr<permissions::PermissionBroker> turn_broker);

// The default handling every broker chain ends in: Deny gives PermissionDenied with the check's
// message (or "tool permission denied") and the tool is not called; otherwise `call` runs with
// the check's updated input when it has one, else with the input as received.
async::Task<ToolCallOutcome> default_request_handling(SharedTool tool, json::Value input, const ToolContext& context,
                                                      permissions::PermissionCheck check);

// The broker for places where nobody can be asked: runs an allowed call (with the check's
// replacement input when it has one), reports a denial, and refuses an Ask without asking:
// "permission required: <the question's title>", else the check's message, else `kNotWired`.
class NonInteractivePermissionBroker final : public permissions::PermissionBroker {
 public:
  static constexpr std::string_view kNotWired = "tool permission request is not yet wired";

  async::Task<ToolCallOutcome> request(SharedTool tool, json::Value input, const ToolContext& context,
                                       permissions::PermissionCheck check) override;
};

}  // namespace tavik::tool
