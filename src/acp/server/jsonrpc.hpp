#pragma once
// The JSON-RPC 2.0 envelope of the protocol connection: request ids, the three inbound message
// kinds, how a parsed frame is classified, and the written forms of responses, notifications
// and outbound requests.
//
// Classification (`parse_message`): a value that is not an object, an empty object, or an object
// naming neither `id` nor `method` is no message; `id` and `method` make a request, `method`
// alone a notification, `id` alone a response. Reading a record visits its members in ascending
// key order and the first fault ends it with the reader's text ("missing field `jsonrpc`",
// "expected jsonrpc version \"2.0\", got 1.0", "data did not match any variant of untagged
// enum RequestId", ...). A null `params`, `result`, `error` or `data` counts as absent.
//
// A fault in the `jsonrpc` member means the frame is not this protocol at all: a parse error
// (-32700). A member of the wrong type (`"method": 1`, an id with a fraction, a malformed error
// object) is a JSON-RPC message built wrong: an invalid request (-32600), answered with the
// request's id when that id itself is readable.
//
// Written forms are compact JSON with the envelope members in the fixed order `jsonrpc`, `id`,
// `method`, `params`, `result`, `error`; a response always has `id` (null when unknown); values
// inside are generic JSON, so their keys come out in ascending byte order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "session/rpc_error.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::acp::jsonrpc {

// A number id and a text id never compare equal, even when the text spells the number.
struct RequestId {
  std::variant<std::int64_t, std::string> value;

  static RequestId number(std::int64_t n) { return RequestId{n}; }
  static RequestId text(std::string s) { return RequestId{std::move(s)}; }

  friend bool operator==(const RequestId&, const RequestId&) = default;
  friend auto operator<=>(const RequestId&, const RequestId&) = default;
};

json::Value request_id_to_value(const RequestId& id);
// For log fields: the number, or the text in quotation marks.
std::string request_id_display(const RequestId& id);

struct JsonRpcRequest {
  RequestId id;
  std::string method;
  std::optional<json::Value> params;
};

struct JsonRpcNotification {
  std::string method;
  std::optional<json::Value> params;
};

struct JsonRpcResponse {
  std::optional<RequestId> id;
  std::optional<json::Value> result;
  std::optional<session::JsonRpcError> error;
  // The frame as received, when the response came from the client. The parsed `result` keeps the
  // last of a key given twice; a reader that must refuse such an answer reads it from here.
  std::shared_ptr<const std::string> frame = nullptr;
};

// The outcome of classifying one parsed frame.
struct NoMessage {};
// A request or notification whose members do not read; answered as a parse error without id.
struct FieldError {
  std::string text;
};
// A frame shaped as a response (an `id`, no `method`) whose members do not read. It is never
// answered: its id is one of our own outbound requests, not the client's.
struct MalformedResponse {
  std::string text;
  std::optional<RequestId> id;  // when the id itself reads
};
using ParsedMessage =
    std::variant<JsonRpcRequest, JsonRpcNotification, JsonRpcResponse, NoMessage, FieldError, MalformedResponse>;

ParsedMessage parse_message(const json::Value& value);

// The `jsonrpc` member's value: only the string "2.0" passes.
Status read_version(const json::Value& value);
// A signed 64-bit integer or a string; anything else fails with the RequestId text.
Result<RequestId> request_id_from_value(const json::Value& value);

// The id of a frame that did not read as a message, when its text is one JSON object whose `id`
// reads as a RequestId; otherwise none.
std::optional<RequestId> request_id_of(std::string_view frame);

std::string serialize_jsonrpc_response(const JsonRpcResponse& response);
std::string serialize_notification(std::string_view method, const std::optional<json::Value>& params);
std::string serialize_request(const RequestId& id, std::string_view method, const json::Value& params);

// A response carrying `error` with no id: the reply to a frame that could not be read.
JsonRpcResponse error_response(std::optional<RequestId> id, session::JsonRpcError error);

session::JsonRpcError make_error(std::int32_t code, std::string message);

}  // namespace tavik::acp::jsonrpc
