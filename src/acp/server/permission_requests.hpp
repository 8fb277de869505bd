#pragma once
// Permission requests to the protocol client: the one place where the server is the requesting
// side of JSON-RPC.
//
// The asking side (the engine's broker of a protocol turn) calls `PermissionRequester::ask`: it
// takes the next id from the server-wide counter (first id 1), queues a `PermissionRequestItem`
// with a one-shot waiter and waits, with no time limit, for the client's response. The message
// loop takes queued items in order, encodes each (`encode_permission_request`), files its waiter
// under the id (`PendingPermissions`) and writes it; when the client's response arrives it hands
// it to the waiter (`deliver`). The answer is read by `parse_permission_outcome` and turned into
// the permission vocabulary's `PermissionResponse` by `to_permission_response`.
//
// Answers and their meaning:
//   cancelled                         -> PermissionResponse::cancel()
//   selected with an option id        -> that option, with the client's updatedInput and note
//   selected without an option id     -> a rejection ("reject_once"): an answer that names no
//                                        option never lets a tool run
// Failures (as texts): "permission request receiver gone", "permission request response
// dropped", "permission request failed (code N): <message>", "permission request response
// missing result", "invalid permission request response: <reader error>".

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acp/server/jsonrpc.hpp"
#include "session/waking_channel.hpp"
#include "permissions/permission.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"

namespace tavik::acp {

inline constexpr std::string_view kPermissionReceiverGone = "permission request receiver gone";
inline constexpr std::string_view kPermissionResponseDropped = "permission request response dropped";

struct PermissionRequestItem {
  std::string session_id;
  std::string tool_call_id;
  std::vector<permissions::PermissionOption> options;
  std::optional<std::string> message;
  std::optional<std::string> tool_name;
  std::optional<json::Value> tool_input;
  std::optional<json::Value> metadata;
  jsonrpc::RequestId id;
  async::OneshotSender<jsonrpc::JsonRpcResponse> waiter;
};

// The question as the asking side fills it (the id and the waiter are added by `ask`).
struct PermissionQuestion {
  std::string session_id;
  std::string tool_call_id;
  std::vector<permissions::PermissionOption> options;
  std::optional<std::string> message;
  std::optional<std::string> tool_name;
  std::optional<json::Value> tool_input;
  std::optional<json::Value> metadata;
};

// `outcome` of the client's answer.
struct RequestPermissionResult {
  bool cancelled = false;
  std::optional<std::string> option_id;
  std::optional<json::Value> updated_input;
};

// `result` of the client's answer.
struct RequestPermissionWireResult {
  RequestPermissionResult outcome;
  std::optional<json::Value> updated_input;
};

json::ReadStatus read_json(const json::Node& n, RequestPermissionResult& out);
json::ReadStatus read_json(const json::Node& n, RequestPermissionWireResult& out);

// Reads the client's response (see the failure texts above).
Result<RequestPermissionWireResult> parse_permission_outcome(const jsonrpc::JsonRpcResponse& response);

// The answer in the permission vocabulary. The updated input is the outer one, else the one
// inside the outcome; the note is a string "permissionExtraText" member of it, trimmed, when
// not empty.
permissions::PermissionResponse to_permission_response(const RequestPermissionWireResult& wire);

class PermissionRequester {
 public:
  PermissionRequester(session::WakingSender<PermissionRequestItem> queue,
                      std::shared_ptr<std::atomic<std::uint64_t>> counter)
      : queue_(std::move(queue)), counter_(std::move(counter)) {}

  // The next request id (1, 2, 3, ... shared by every copy of this requester).
  std::uint64_t next_id() const { return counter_->fetch_add(1); }

  // Queues an item; false when the message loop is gone (the item and its waiter are dropped).
  bool send(PermissionRequestItem item) const { return queue_.send(std::move(item)); }

  // The whole asking side: id, queue, wait, read. Cancelling the caller withdraws nothing from
  // the client; its late answer is dropped by the loop.
  async::Task<Result<permissions::PermissionResponse>> ask(PermissionQuestion question) const;

 private:
  session::WakingSender<PermissionRequestItem> queue_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

struct PermissionChannel {
  PermissionRequester requester;
  async::Receiver<PermissionRequestItem> receiver;
};

PermissionChannel new_permission_channel(session::LoopWaker waker = nullptr);

// {"jsonrpc":"2.0","id":N,"method":"session/request_permission","params":{...}} with the params'
// keys in ascending order (message, metadata, options, sessionId, toolCall, toolInput, toolName).
Result<std::string> encode_permission_request(const jsonrpc::RequestId& id, const PermissionRequestItem& item);

// The message loop's table of questions waiting for the client's answer. Loop thread only.
class PendingPermissions {
 public:
  // An earlier waiter under the same id is dropped (its asker sees the answer as dropped).
  void register_pending(jsonrpc::RequestId id, async::OneshotSender<jsonrpc::JsonRpcResponse> waiter);
  // True when a waiter was filed under the response's id (it is removed, and the response goes to
  // it unless its asker has gone); false for a response without id or with an unknown id.
  bool deliver(jsonrpc::JsonRpcResponse response);
  std::size_t size() const { return table_.size(); }

 private:
  std::map<jsonrpc::RequestId, async::OneshotSender<jsonrpc::JsonRpcResponse>> table_;
};

}  // namespace tavik::acp
