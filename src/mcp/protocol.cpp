/*
 * Builds the JSON-RPC messages the client sends and turns the replies into typed outcomes, with no
 * I/O and no state kept between calls. A reply goes through two stages: a reader for its transport
 * makes a JsonRpcReply, then a mapper turns that into a call result or a tool list. The HTTP and
 * SSE readers share one envelope check and one member reader, and differ in whether result and
 * error may both be present or both be absent. In the HTTP handshake the initialize request goes
 * first, and the initialized notification follows once that reply carries no error.
 */
#include "mcp/protocol.hpp"

#include <limits>

namespace tavik::mcp {

json::Value request_message(std::uint64_t id, std::string_view method, json::Value params) {
  json::Value message = json::Value::object();
  message["id"] = id;
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return message;
}

// Has no id member, which in JSON-RPC marks a message that gets no reply; adding one would turn it
// into a request.
json::Value notification_message(std::string_view method, json::Value params) {
  json::Value message = json::Value::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return message;
}

json::Value initialize_params() {
  json::Value capabilities = json::Value::object();
  capabilities["tools"] = json::Value::object();
  json::Value client = json::Value::object();
  client["name"] = std::string(kClientName);
  client["version"] = std::string(kClientVersion);
  json::Value params = json::Value::object();
  params["capabilities"] = std::move(capabilities);
  params["clientInfo"] = std::move(client);
  params["protocolVersion"] = std::string(kProtocolVersion);
  return params;
}

json::Value initialized_notification() {
  return notification_message("notifications/initialized", json::Value::object());
}

// The id is copied as the JSON value it arrived as, so a string id "7" goes back as "7" and not as
// the number 7, and the server can match the refusal to its request.
json::Value method_not_found_reply(const json::Value& id) {
  json::Value error = json::Value::object();
  error["code"] = -32601;
  error["message"] = "Method not found";
  json::Value reply = json::Value::object();
  reply["error"] = std::move(error);
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  return reply;
}

std::optional<std::int64_t> as_i64(const json::Value& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Unsigned values are tested first because a cast past the signed maximum would turn negative:
    // 9223372036854775807 passes, 9223372036854775808 gives none.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

McpResult<JsonRpcReplyError> mcp_http::parse_jsonrpc_error(const json::Value& error) {
  if (!error.is_object()) return McpCallError::transport("JSON-RPC error must be an object: " + json::dump(error));
  auto code_it = error.find("code");
  std::optional<std::int64_t> code;
  if (code_it != error.end()) code = as_i64(*code_it);
  // One message covers a code that is absent, a string, a fraction or out of the signed 64-bit
  // range, since as_i64 gives none for each of them.
  if (!code) return McpCallError::transport("JSON-RPC error missing numeric code: " + json::dump(error));
  auto message_it = error.find("message");
  if (message_it == error.end() || !message_it->is_string()) {
    return McpCallError::transport("JSON-RPC error missing string message: " + json::dump(error));
  }
  return JsonRpcReplyError{*code, message_it->get<std::string>()};
}

namespace {

// The checks both HTTP validators share: an object whose `jsonrpc` is the string 2.0.
std::optional<McpCallError> envelope_fault(const json::Value& value) {
  if (!value.is_object()) return McpCallError::transport("JSON-RPC response must be an object: " + json::dump(value));
  auto version = value.find("jsonrpc");
  // A jsonrpc member that is the number 2.0 rather than a string is reported as missing too.
  if (version == value.end() || !version->is_string()) return McpCallError::transport("missing JSON-RPC version");
  const auto& text = version->get_ref<const std::string&>();
  if (text != "2.0") return McpCallError::transport("unsupported JSON-RPC version `" + text + "`");
  return std::nullopt;
}

// Expects an object that has passed envelope_fault. A malformed error member fails the whole
// reply, even when a result stands beside it; "error": null counts as malformed, since it is
// present but no object.
ReplyOutcome members_of(const json::Value& value) {
  JsonRpcReply reply;
  if (auto error = value.find("error"); error != value.end()) {
    auto parsed = mcp_http::parse_jsonrpc_error(*error);
    if (!parsed) return std::move(parsed).error();
    reply.error = std::move(parsed).value();
  }
  // A result of JSON null still sets the optional, so map_call_result can tell it from an absent
  // one, which it reports as "empty result".
  if (auto result = value.find("result"); result != value.end()) reply.result = *result;
  return reply;
}

}  // namespace

ReplyOutcome mcp_http::parse_jsonrpc_response(const json::Value& value) {
  if (auto fault = envelope_fault(value)) return std::move(*fault);
  // Equal answers mean both members or neither. Presence counts, not value, so
  // {"result":{},"error":null} is refused here.
  if (value.contains("result") == value.contains("error")) {
    return McpCallError::transport("JSON-RPC response must contain exactly one of result or error");
  }
  return members_of(value);
}

ReplyOutcome mcp_sse::parse_jsonrpc_response(const json::Value& value) {
  if (auto fault = envelope_fault(value)) return std::move(*fault);
  return members_of(value);
}

JsonRpcReply read_stdio_reply(const json::Value& object) {
  JsonRpcReply reply;
  if (auto result = object.find("result"); result != object.end()) reply.result = *result;
  if (auto error = object.find("error"); error != object.end()) {
    JsonRpcReplyError e;
    if (error->is_object()) {
      // Code and message are read independently: {"code":-5} keeps -5 with an empty message, and a
      // code that is no integer becomes 0.
      if (auto code = error->find("code"); code != error->end()) e.code = as_i64(*code).value_or(0);
      if (auto message = error->find("message"); message != error->end() && message->is_string()) {
        e.message = message->get<std::string>();
      }
    }
    reply.error = std::move(e);
  }
  return reply;
}

std::string initialize_failure(const JsonRpcReplyError& error) {
  return "initialize failed: " + error.message + " (" + std::to_string(error.code) + ")";
}

bool channel_capability(const json::Value& result) {
  if (!result.is_object()) return false;
  auto capabilities = result.find("capabilities");
  if (capabilities == result.end() || !capabilities->is_object()) return false;
  auto experimental = capabilities->find("experimental");
  if (experimental == capabilities->end() || !experimental->is_object()) return false;
  auto channel = experimental->find("verado/channel");
  if (channel == experimental->end()) return false;
  // Any value but null and false declares the channel, so an empty object, 0 or an empty string
  // counts as yes.
  return !(channel->is_null() || (channel->is_boolean() && !channel->get<bool>()));
}

json::Value tools_call_params(const McpCallRequest& request) {
  json::Value params = json::Value::object();
  params["arguments"] = request.arguments;
  params["name"] = request.tool;
  return params;
}

McpResult<McpCallResult> map_call_result(const McpCallRequest& request, ReplyOutcome reply) {
  if (!reply) return std::move(reply).error();
  auto& answer = reply.value();
  // The error is tested before the result, so a lenient reader's reply that carries both counts as
  // a failed call.
  if (answer.error) {
    return McpCallError::call_failed(answer.error->message + " (" + std::to_string(answer.error->code) + ")");
  }
  if (!answer.result) return McpCallError::transport("empty result");
  json::Value& result = *answer.result;
  McpCallResult out{request.server, request.tool, json::Value(), false};
  if (result.is_object()) {
    // An isError that is not a boolean is ignored and the flag stays false.
    if (auto flag = result.find("isError"); flag != result.end() && flag->is_boolean())
      out.is_error = flag->get<bool>();
    if (auto content = result.find("content"); content != result.end()) {
      out.content = std::move(*content);
      return out;
    }
  }
  // Reached when the result is no object or has no content member: the whole result becomes the
  // content, and an isError already read is kept.
  out.content = std::move(result);
  return out;
}

std::optional<std::vector<McpToolDescriptor>> map_list_result(ReplyOutcome reply) {
  // The outcome is tested first because value() may be used only on success.
  if (!reply || !reply.value().result) return std::nullopt;
  return read_tools_list_result(*reply.value().result);
}

}  // namespace tavik::mcp
