#pragma once
// Streamable HTTP: every JSON-RPC message is one POST to the server's URL; the answer is the
// POST's body, JSON or a short event stream. The session id a server hands out in
// `mcp-session-id` goes back on every later POST.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/client.hpp"
#include "mcp/headers.hpp"
#include "platform/http/client.hpp"

namespace tavik::mcp {

struct HttpServerConfig {
  std::string name;
  std::string url;
  HeaderPairs headers;
  std::optional<std::chrono::milliseconds> timeout;  // absent: 30 seconds
};

class HttpServer {
 public:
  HttpServer(http::Client client, http::Headers headers, HttpServerConfig config);

  const std::string& name() const { return config_.name; }
  const std::optional<std::string>& session_id() const { return session_id_; }

  // One request: its id, the POST, the body decoded and checked by the strict validator.
  async::Task<ReplyOutcome> send_request(std::string method, json::Value params);
  // One POST of `message`; the response comes back with its body unread.
  async::Task<McpResult<http::Response>> post(json::Value message);

  std::optional<std::vector<McpToolDescriptor>> tools_cache;

 private:
  http::Client client_;
  http::Headers headers_;
  HttpServerConfig config_;
  std::optional<std::string> session_id_;
  std::uint64_t next_id_ = 1;
};

class HttpMcpClient final : public ServerTableClient<HttpServer> {
 public:
  HttpMcpClient() = default;
  explicit HttpMcpClient(http::Client client) : client_(std::move(client)) {}

  // The handshake; the server joins the table only when it succeeded.
  async::Task<McpStatus> connect(HttpServerConfig config);

 private:
  http::Client client_;
};

// The body as one JSON value: an event stream's first JSON-RPC message, or the whole text. The
// requests the server sent ahead of its answer (each with a `method` and an `id`) are added to
// `server_requests` when given.
async::Task<McpResult<json::Value>> decode_response_body(http::Response response, bool allow_empty,
                                                         std::vector<json::Value>* server_requests = nullptr);
// The first event whose data is a JSON-RPC answer (an object with `jsonrpc`, `result` or
// `error` that is not a message the server starts); requests before it go to `server_requests`.
McpResult<json::Value> parse_event_stream_body(std::string_view body,
                                               std::vector<json::Value>* server_requests = nullptr);

}  // namespace tavik::mcp
