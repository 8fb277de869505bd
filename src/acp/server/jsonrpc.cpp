#include "acp/server/jsonrpc.hpp"

#include <limits>

#include "platform/json/reader.hpp"
#include "protocol/debug_text.hpp"
#include "platform/text/text.hpp"

namespace tavik::acp::jsonrpc {
namespace {

constexpr std::string_view kUntaggedRequestId = "data did not match any variant of untagged enum RequestId";

Result<session::JsonRpcError> read_error_object(const json::Value& value) {
  session::JsonRpcError error;
  std::optional<json::Value> data;
  auto st = json::Record(json::Node(value), "struct JsonRpcError")
                .required("code", error.code)
                .required("message", error.message)
                .defaulted("data", data)
                .finish();
  if (!st) return Error(st.text());
  error.data = std::move(data);
  return error;
}

struct Walk {
  bool has_version = false;
  std::optional<RequestId> id;
  bool id_null = false;
  std::optional<std::string> method;
  std::optional<json::Value> params;
  std::optional<json::Value> result;
  std::optional<session::JsonRpcError> error;
};

enum class Shape { Request, Notification, Response };

// Visits the members in ascending key order (the order of a parsed object) and stops at the
// first fault, whose text it returns.
std::optional<std::string> walk(const json::Value& object, Shape shape, Walk& out) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const json::Value& value = it.value();
    if (key == "jsonrpc") {
      if (auto st = read_version(value); !st) return st.error().message();
      out.has_version = true;
    } else if (key == "id" && shape != Shape::Notification) {
      if (shape == Shape::Response && value.is_null()) {
        out.id_null = true;
        continue;
      }
      auto id = request_id_from_value(value);
      if (!id) return id.error().message();
      out.id = std::move(id).value();
    } else if (key == "method" && shape != Shape::Response) {
      if (!value.is_string()) return json::invalid_type(json::Node(value), "a string").message();
      out.method = value.get<std::string>();
    } else if (key == "params" && shape != Shape::Response) {
      if (!value.is_null()) out.params = value;
    } else if (key == "result" && shape == Shape::Response) {
      if (!value.is_null()) out.result = value;
    } else if (key == "error" && shape == Shape::Response) {
      if (value.is_null()) continue;
      auto error = read_error_object(value);
      if (!error) return error.error().message();
      out.error = std::move(error).value();
    }
  }
  if (!out.has_version) return json::missing_field("jsonrpc").message();
  if (shape != Shape::Response && !out.method) return json::missing_field("method").message();
  return std::nullopt;
}

// The id is read on its own: members are visited in key order, so "error" comes before "id".
MalformedResponse malformed_response(std::string text, const json::Value& object) {
  std::optional<RequestId> id;
  if (auto it = object.find("id"); it != object.end()) {
    if (auto read = request_id_from_value(*it)) id = std::move(read).value();
  }
  return MalformedResponse{std::move(text), std::move(id)};
}

void append_request_id(std::string& out, const RequestId& id) {
  if (const auto* n = std::get_if<std::int64_t>(&id.value)) {
    out.append(std::to_string(*n));
  } else {
    json::quote_to(out, std::get<std::string>(id.value));
  }
}

}  // namespace

json::Value request_id_to_value(const RequestId& id) {
  if (const auto* n = std::get_if<std::int64_t>(&id.value)) return json::Value(*n);
  return json::Value(std::get<std::string>(id.value));
}

std::string request_id_display(const RequestId& id) {
  std::string out;
  append_request_id(out, id);
  return out;
}

Status read_version(const json::Value& value) {
  if (!value.is_string()) return Error(json::invalid_type(json::Node(value), "a string").message());
  const auto& text = value.get_ref<const std::string&>();
  if (text == "2.0") return ok_status();
  std::string message = "expected jsonrpc version \"2.0\", got ";
  protocol::debug_text(message, text);
  return Error(std::move(message));
}

Result<RequestId> request_id_from_value(const json::Value& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Error(std::string(kUntaggedRequestId));
      }
      return RequestId::number(static_cast<std::int64_t>(u));
    }
    return RequestId::number(value.get<std::int64_t>());
  }
  if (value.is_string()) return RequestId::text(value.get<std::string>());
  return Error(std::string(kUntaggedRequestId));
}

ParsedMessage parse_message(const json::Value& value) {
  if (!value.is_object() || value.empty()) return NoMessage{};
  const bool has_id = value.contains("id");
  const bool has_method = value.contains("method");
  Walk w;
  if (has_id && has_method) {
    if (auto fault = walk(value, Shape::Request, w)) return FieldError{std::move(*fault)};
    return JsonRpcRequest{std::move(*w.id), std::move(*w.method), std::move(w.params)};
  }
  if (has_method) {
    if (auto fault = walk(value, Shape::Notification, w)) return FieldError{std::move(*fault)};
    return JsonRpcNotification{std::move(*w.method), std::move(w.params)};
  }
  if (has_id) {
    if (auto fault = walk(value, Shape::Response, w)) return malformed_response(std::move(*fault), value);
    return JsonRpcResponse{std::move(w.id), std::move(w.result), std::move(w.error)};
  }
  return NoMessage{};
}

std::optional<RequestId> request_id_of(std::string_view frame) {
  auto parsed = json::parse(frame);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("id");
  if (it == parsed->end()) return std::nullopt;
  auto id = request_id_from_value(*it);
  if (!id) return std::nullopt;
  return std::move(id).value();
}

std::string serialize_jsonrpc_response(const JsonRpcResponse& response) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  if (response.id) {
    append_request_id(out, *response.id);
  } else {
    out.append("null");
  }
  if (response.result) {
    out.append(",\"result\":");
    json::dump_to(out, *response.result);
  }
  if (response.error) {
    out.append(",\"error\":{\"code\":").append(std::to_string(response.error->code)).append(",\"message\":");
    json::quote_to(out, response.error->message);
    if (response.error->data) {
      out.append(",\"data\":");
      json::dump_to(out, *response.error->data);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::string serialize_notification(std::string_view method, const std::optional<json::Value>& params) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"method\":";
  json::quote_to(out, method);
  if (params) {
    out.append(",\"params\":");
    json::dump_to(out, *params);
  }
  out.push_back('}');
  return out;
}

std::string serialize_request(const RequestId& id, std::string_view method, const json::Value& params) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  append_request_id(out, id);
  out.append(",\"method\":");
  json::quote_to(out, method);
  out.append(",\"params\":");
  json::dump_to(out, params);
  out.push_back('}');
  return out;
}

JsonRpcResponse error_response(std::optional<RequestId> id, session::JsonRpcError error) {
  return JsonRpcResponse{std::move(id), std::nullopt, std::move(error)};
}

session::JsonRpcError make_error(std::int32_t code, std::string message) {
  session::JsonRpcError e;
  e.code = code;
  e.message = std::move(message);
  return e;
}

}  // namespace tavik::acp::jsonrpc
