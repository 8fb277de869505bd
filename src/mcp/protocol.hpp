#pragma once
// The JSON-RPC messages the MCP client writes and the rules by which it reads answers, the same
// on every transport: request and notification shapes, the handshake, the two response
// validators of the HTTP transports and the lenient reading of stdio, and the mapping of a
// `tools/call` or `tools/list` answer. Values are written with their keys in ascending byte
// order, so a request reads id, jsonrpc, method, params.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/descriptors.hpp"
#include "mcp/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::mcp {

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kClientName = "tavik";
inline constexpr std::string_view kClientVersion = "0.1.2";
// A server without a configured time-out waits this long at each bounded step.
inline constexpr std::chrono::milliseconds kDefaultTimeout{30000};

struct JsonRpcReplyError {
  std::int64_t code = 0;
  std::string message;
};

// One answer as a transport hands it over: both, one or neither member may be set.
struct JsonRpcReply {
  std::optional<json::Value> result;
  std::optional<JsonRpcReplyError> error;
};
using ReplyOutcome = McpResult<JsonRpcReply>;

json::Value request_message(std::uint64_t id, std::string_view method, json::Value params);
json::Value notification_message(std::string_view method, json::Value params);
// {"capabilities":{"tools":{}},"clientInfo":{"name":"tavik","version":"0.1.2"},"protocolVersion":"2024-11-05"}
json::Value initialize_params();
json::Value initialized_notification();
// The refusal of every request a server sends: -32601 "Method not found" with its own id.
json::Value method_not_found_reply(const json::Value& id);

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> as_i64(const json::Value& v);

// The reply envelope as the streamable-HTTP transport reads it (strict): an object, `jsonrpc`
// "2.0", exactly one of result and error.
namespace mcp_http {
ReplyOutcome parse_jsonrpc_response(const json::Value& value);
McpResult<JsonRpcReplyError> parse_jsonrpc_error(const json::Value& error);
}  // namespace mcp_http
// As the SSE transport reads it (lenient): the same without the exactly-one rule.
namespace mcp_sse {
ReplyOutcome parse_jsonrpc_response(const json::Value& value);
}  // namespace mcp_sse
// Stdio: `jsonrpc` is not read; a malformed error object gives code 0 and an empty message.
JsonRpcReply read_stdio_reply(const json::Value& object);

// "initialize failed: <message> (<code>)".
std::string initialize_failure(const JsonRpcReplyError& error);
// The server declares the channel extension in its initialize result.
bool channel_capability(const json::Value& result);

struct McpCallRequest {
  std::string server;
  std::string tool;  // the name the server knows
  json::Value arguments = json::Value::object();
};
struct McpCallResult {
  std::string server;
  std::string tool;
  json::Value content;
  bool is_error = false;
};

json::Value tools_call_params(const McpCallRequest& request);
// A `tools/call` answer: the transport's error unchanged, CallFailed for an error object,
// Transport "empty result" without a result, else the content and isError.
McpResult<McpCallResult> map_call_result(const McpCallRequest& request, ReplyOutcome reply);
// A `tools/list` answer: none on any failure or without a result.
std::optional<std::vector<McpToolDescriptor>> map_list_result(ReplyOutcome reply);

}  // namespace tavik::mcp
