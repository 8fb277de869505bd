#pragma once
// MCP over server-sent events: a long-lived GET carries everything the server sends; its first
// `endpoint` event names the address that requests are POSTed to, and responses come back as
// events matched to the waiting request by id.
//
// The endpoint must lie on the stream's own origin (scheme, host and port): the configured
// headers, credentials among them, never go to a host the user did not configure. Requests the
// server sends us get -32601 "Method not found" and never touch the pending table.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mcp/client.hpp"
#include "mcp/headers.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/http/client.hpp"

namespace tavik::mcp {

struct SseEvent {
  std::string data;
  std::optional<std::string> event;
  bool operator==(const SseEvent&) const = default;
};

// Appends `text` to `buffer` and cuts the complete events off its front.
std::vector<SseEvent> split_events(std::string& buffer, std::string_view text);

class SseServer : public std::enable_shared_from_this<SseServer> {
 public:
  SseServer(http::Client client, http::Headers post_headers, std::string name, std::string url,
            std::optional<std::chrono::milliseconds> timeout);
  ~SseServer();

  const std::string& name() const { return name_; }
  const std::optional<std::string>& endpoint() const { return endpoint_; }

  async::Task<ReplyOutcome> send_request(std::string method, json::Value params);
  async::Task<McpStatus> post_message(json::Value message);
  void fail_pending(const std::string& text);
  void shutdown();

  std::optional<std::vector<McpToolDescriptor>> tools_cache;

 private:
  friend class SseMcpClient;
  // What the reader hands to connect: the POST address, or why there is none.
  using EndpointOutcome = McpResult<std::string>;
  static async::Task<void> read_events(http::Response response, std::weak_ptr<SseServer> server, std::string url,
                                       async::OneshotSender<EndpointOutcome> endpoint);
  void handle_message(const SseEvent& event);
  std::chrono::milliseconds timeout() const;

  http::Client client_;
  http::Headers post_headers_;
  std::string name_;
  std::string url_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::string> endpoint_;
  std::int64_t next_id_ = 1;
  std::unordered_map<std::int64_t, async::OneshotSender<ReplyOutcome>> pending_;
  async::JoinHandle<void> reader_task_;
};

class SseMcpClient final : public ServerTableClient<SseServer> {
 public:
  SseMcpClient() = default;
  explicit SseMcpClient(http::Client client) : client_(std::move(client)) {}

  async::Task<McpStatus> connect(std::string name, std::string url, HeaderPairs header_pairs,
                                 std::optional<std::chrono::milliseconds> timeout);

 private:
  http::Client client_;
};

}  // namespace tavik::mcp
