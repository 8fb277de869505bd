#include "mcp/http.hpp"

#include <algorithm>
#include <cctype>

#include "platform/text/text.hpp"

namespace tavik::mcp {
namespace {

std::optional<std::string> content_type(const http::Response& response) {
  auto value = response.headers().get("content-type");
  if (!value) return std::nullopt;
  std::string out;
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
    out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out;
}

// The events of a body: the pieces between blank lines, a blank line being two line ends in a
// row (each LF or CR LF). A lone CR ends no line here, so "\r\r\n" after a line end is no blank
// line and the event goes on.
std::vector<std::string_view> body_events(std::string_view body) {
  std::vector<std::string_view> events;
  std::size_t start = 0;
  std::size_t at = 0;
  // The length of a line end at `i`, or 0.
  auto line_end = [&](std::size_t i) -> std::size_t {
    if (i < body.size() && body[i] == '\n') return 1;
    if (i + 1 < body.size() && body[i] == '\r' && body[i + 1] == '\n') return 2;
    return 0;
  };
  while (at < body.size()) {
    const std::size_t first = line_end(at);
    const std::size_t second = first ? line_end(at + first) : 0;
    if (!second) {
      at += first ? first : 1;
      continue;
    }
    events.push_back(body.substr(start, at - start));
    at += first + second;
    start = at;
  }
  events.push_back(body.substr(start));
  return events;
}

// The lines of one event, split at LF; a CR before the LF and any run of CR at the end dropped.
std::vector<std::string_view> event_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    block.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

McpResult<json::Value> parse_event_stream_body(std::string_view body, std::vector<json::Value>* server_requests) {
  std::vector<std::string> data;
  bool has_data = false;
  // Returns a value when the event gave the answer, an error when its data is no JSON.
  auto finish_event = [&]() -> std::optional<McpResult<json::Value>> {
    if (!has_data) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i) joined.push_back('\n');
      joined += data[i];
    }
    data.clear();
    has_data = false;
    auto parsed = json::parse(joined);
    if (!parsed) {
      return McpResult<json::Value>(
          McpCallError::transport("invalid JSON-RPC SSE data: " + parsed.error().message() + "; data: " + joined));
    }
    json::Value& v = parsed.value();
    if (!v.is_object()) return std::nullopt;
    // Progress and log messages the server sends before its answer are not the answer, nor are
    // its own requests (even one that reuses the id we wait on).
    if (v.contains("method") && !v.contains("result") && !v.contains("error")) {
      if (server_requests && v.contains("id")) server_requests->push_back(std::move(v));
      return std::nullopt;
    }
    if (v.contains("jsonrpc") || v.contains("result") || v.contains("error")) {
      return McpResult<json::Value>(std::move(v));
    }
    return std::nullopt;
  };
  for (std::string_view event : body_events(body)) {
    for (std::string_view line : event_lines(event)) {
      if (line.empty() || line.front() == ':') continue;
      if (line.starts_with("data:")) {
        std::string_view value = line.substr(5);
        if (value.starts_with(' ')) value.remove_prefix(1);
        data.emplace_back(value);
        has_data = true;
      }
    }
    if (auto done = finish_event()) return std::move(*done);
  }
  return McpCallError::transport("text/event-stream response did not contain JSON-RPC data");
}

async::Task<McpResult<json::Value>> decode_response_body(http::Response response, bool allow_empty,
                                                         std::vector<json::Value>* server_requests) {
  const auto type = content_type(response);
  auto body = co_await response.read_all();
  if (!body) co_return McpCallError::transport("invalid JSON-RPC response body: " + body.error().message());
  std::string text = text::to_valid_utf8(body.value());
  if (text::is_blank(text)) {
    if (allow_empty) co_return json::Value();
    co_return McpCallError::transport("empty JSON-RPC response");
  }
  if (type && type->starts_with("text/event-stream")) co_return parse_event_stream_body(text, server_requests);
  auto parsed = json::parse(text);
  if (!parsed) {
    co_return McpCallError::transport("invalid JSON-RPC response: " + parsed.error().message() + "; body: " + text);
  }
  co_return std::move(parsed).value();
}

HttpServer::HttpServer(http::Client client, http::Headers headers, HttpServerConfig config)
    : client_(std::move(client)), headers_(std::move(headers)), config_(std::move(config)) {}

async::Task<McpResult<http::Response>> HttpServer::post(json::Value message) {
  http::Request request;
  request.method = "POST";
  request.url = config_.url;
  request.headers = headers_;
  if (session_id_) request.headers.set("mcp-session-id", *session_id_);
  request.body = json::dump(message);
  request.total_timeout = config_.timeout.value_or(kDefaultTimeout);
  auto response = co_await client_.send(std::move(request));
  if (!response) co_return McpCallError::transport("http post failed: " + response.error().message());
  if (auto id = response->headers().get("mcp-session-id")) session_id_ = std::string(*id);
  const int status = response->status();
  if (status < 200 || status > 299) {
    auto body = co_await response->read_all();
    co_return McpCallError::transport("HTTP MCP server returned " + status_text(status) + ": " +
                                      (body ? text::to_valid_utf8(body.value()) : std::string()));
  }
  co_return std::move(response).value();
}

async::Task<ReplyOutcome> HttpServer::send_request(std::string method, json::Value params) {
  const std::uint64_t id = next_id_++;
  auto response = co_await post(request_message(id, method, std::move(params)));
  if (!response) co_return std::move(response).error();
  std::vector<json::Value> asked;
  auto value = co_await decode_response_body(std::move(response).value(), false, &asked);
  // We serve no requests: each one the server put in the body is refused, so it need not wait.
  for (const auto& request : asked) {
    auto refused = co_await post(method_not_found_reply(request["id"]));
    if (refused) (void)co_await decode_response_body(std::move(refused).value(), true);
  }
  if (!value) co_return std::move(value).error();
  co_return mcp_http::parse_jsonrpc_response(value.value());
}

async::Task<McpStatus> HttpMcpClient::connect(HttpServerConfig config) {
  auto headers = build_http_post_headers(config.headers);
  if (!headers) co_return std::move(headers).error();
  const std::string name = config.name;
  auto server = std::make_shared<HttpServer>(client_, std::move(headers).value(), std::move(config));
  auto reply = co_await server->send_request("initialize", initialize_params());
  if (!reply) co_return std::move(reply).error();
  if (reply->error) co_return McpCallError::transport(initialize_failure(*reply->error));
  auto sent = co_await server->post(initialized_notification());
  if (!sent) co_return std::move(sent).error();
  auto drained = co_await decode_response_body(std::move(sent).value(), true);
  if (!drained) co_return std::move(drained).error();
  insert_server(name, std::move(server));
  co_return Unit{};
}

}  // namespace tavik::mcp
