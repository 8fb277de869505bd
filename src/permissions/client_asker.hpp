#pragma once
// The question a front end that is a protocol client answers for one tool call, and the interface
// through which it is asked. The front end owns the wire form; the broker that asks owns the
// decision (engine-core/permission/front_end_request.hpp).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "permissions/permission.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::permissions {

// One question for the protocol client. The prompt's title is not sent.
struct ClientPermissionRequest {
  std::string session_id;
  std::string tool_call_id;  // "tool-call" when the call has no id
  std::vector<PermissionOption> options;
  std::optional<std::string> message;  // absent when the prompt's message is blank
  std::string tool_name;
  std::optional<json::Value> tool_input;  // the check's updated input; absent when it has none
  std::optional<json::Value> metadata;    // the prompt's metadata
  // The name of the agent whose call asks, when it is not the session's own (a teammate).
  std::optional<std::string> agent_name;
};

// The protocol server's side of a question. Implementations are shared by every broker of a
// connection and called concurrently from several tool calls; each call waits only for its own
// answer. Cancelling the returned task withdraws the wait (a late answer is dropped by the
// server).
class ClientPermissionAsker {
 public:
  virtual ~ClientPermissionAsker() = default;
  virtual async::Task<Result<PermissionResponse>> ask(ClientPermissionRequest request) const = 0;
};

using SharedClientPermissionAsker = std::shared_ptr<const ClientPermissionAsker>;

}  // namespace tavik::permissions
