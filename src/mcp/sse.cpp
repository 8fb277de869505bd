#include "mcp/sse.hpp"

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::mcp {
namespace {

constexpr std::string_view kTarget = "tavik_tool::mcp_sse";
// An event that grows past this without ending ends the stream instead of our memory.
constexpr std::size_t kMaxPendingEvent = std::size_t{8} << 20;

void read_block(std::string_view block, std::vector<SseEvent>& out) {
  std::vector<std::string> data;
  std::optional<std::string> name;
  for (;;) {
    const auto nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != ':') {
      const auto colon = line.find(':');
      std::string_view field = line.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (field == "data") data.emplace_back(value);
      if (field == "event") name = std::string(value);
    }
    if (nl == std::string_view::npos) break;
    block.remove_prefix(nl + 1);
  }
  if (data.empty() && !name) return;
  SseEvent event;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) event.data.push_back('\n');
    event.data += data[i];
  }
  event.event = std::move(name);
  out.push_back(std::move(event));
}

// The bytes of `piece` up to its last complete UTF-8 sequence; an incomplete tail waits for the
// next piece instead of turning into replacement characters.
std::size_t complete_prefix(std::string_view piece) {
  std::size_t n = piece.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(piece[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

async::Task<void> post_refusal(std::shared_ptr<SseServer> server, json::Value reply) {
  auto sent = co_await server->post_message(std::move(reply));
  if (!sent) {
    log::debug(kTarget, "MCP SSE failed to refuse a server request",
               {{"server", server->name()}, {"error", sent.error().text()}});
  }
}

}  // namespace

std::vector<SseEvent> split_events(std::string& buffer, std::string_view text) {
  buffer.append(text);
  std::vector<SseEvent> events;
  std::size_t start = 0;
  for (;;) {
    std::size_t best = std::string::npos;
    std::size_t sep = 0;
    for (std::string_view s : {std::string_view("\r\n\r\n"), std::string_view("\n\n"), std::string_view("\r\r")}) {
      const auto at = buffer.find(s, start);
      if (at < best) {
        best = at;
        sep = s.size();
      }
    }
    if (best == std::string::npos) break;
    read_block(std::string_view(buffer).substr(start, best - start), events);
    start = best + sep;
  }
  buffer.erase(0, start);
  return events;
}

SseServer::SseServer(http::Client client, http::Headers post_headers, std::string name, std::string url,
                     std::optional<std::chrono::milliseconds> timeout)
    : client_(std::move(client)),
      post_headers_(std::move(post_headers)),
      name_(std::move(name)),
      url_(std::move(url)),
      timeout_(timeout) {}

SseServer::~SseServer() { reader_task_.abort(); }

std::chrono::milliseconds SseServer::timeout() const { return timeout_.value_or(kDefaultTimeout); }

async::Task<McpStatus> SseServer::post_message(json::Value message) {
  if (!endpoint_) co_return McpCallError::transport("SSE post endpoint is not established");
  http::Request request;
  request.method = "POST";
  request.url = *endpoint_;
  request.headers = post_headers_;
  request.body = json::dump(message);
  request.total_timeout = timeout();
  auto response = co_await client_.send(std::move(request));
  if (!response) co_return McpCallError::transport("SSE JSON-RPC post failed: " + response.error().message());
  const int status = response->status();
  if (status < 200 || status > 299) {
    auto body = co_await response->read_all();
    co_return McpCallError::transport("SSE MCP post returned " + status_text(status) + ": " +
                                      (body ? text::to_valid_utf8(body.value()) : std::string()));
  }
  co_return Unit{};
}

async::Task<ReplyOutcome> SseServer::send_request(std::string method, json::Value params) {
  auto self = shared_from_this();
  const std::int64_t id = next_id_++;
  auto [tx, rx] = async::oneshot<ReplyOutcome>();
  pending_.insert_or_assign(id, std::move(tx));
  auto posted = co_await post_message(request_message(static_cast<std::uint64_t>(id), method, std::move(params)));
  if (!posted) {
    pending_.erase(id);
    co_return std::move(posted).error();
  }
  auto answer = co_await async::timeout(timeout(), rx.recv());
  if (!answer) {
    pending_.erase(id);
    co_return McpCallError::transport("timed out waiting for JSON-RPC response to `" + method + "`");
  }
  if (!*answer) co_return McpCallError::transport("SSE response channel closed");
  co_return std::move(**answer);
}

void SseServer::fail_pending(const std::string& text) {
  auto taken = std::move(pending_);
  pending_.clear();
  for (auto& [id, tx] : taken) tx.send(McpCallError::transport(text));
}

void SseServer::shutdown() {
  reader_task_.abort();
  reader_task_.detach();
  fail_pending("SSE MCP server shut down");
}

void SseServer::handle_message(const SseEvent& event) {
  if (text::is_blank(event.data)) return;
  auto parsed = json::parse(event.data);
  if (!parsed) {
    log::warn(kTarget, "invalid MCP SSE JSON-RPC event",
              {{"server", name_}, {"error", parsed.error().message()}, {"data", event.data}});
    return;
  }
  const json::Value& value = parsed.value();
  if (!value.is_object()) return;
  auto id = value.find("id");
  if (value.contains("method")) {
    if (id == value.end()) {
      log::debug(kTarget, "MCP SSE notification ignored", {{"server", name_}, {"event", json::dump(value)}});
      return;
    }
    // A request of the server, not an answer to ours: it is refused, as stdio refuses it, and
    // never handed to our request that happens to carry the same id. Left unanswered, a server
    // that waits for the answer before it goes on stalls, and every request of ours behind it
    // waits out its time-out; taken as our answer, it would end our request with nothing in it.
    async::spawn(post_refusal(shared_from_this(), method_not_found_reply(*id)));
    return;
  }
  if (id == value.end()) return;
  auto key = as_i64(*id);
  if (!key) return;
  auto outcome = mcp_sse::parse_jsonrpc_response(value);
  auto it = pending_.find(*key);
  if (it == pending_.end()) return;
  auto tx = std::move(it->second);
  pending_.erase(it);
  tx.send(std::move(outcome));
}

async::Task<void> SseServer::read_events(http::Response response, std::weak_ptr<SseServer> weak, std::string url,
                                         async::OneshotSender<EndpointOutcome> endpoint) {
  std::optional<async::OneshotSender<EndpointOutcome>> endpoint_sender(std::move(endpoint));
  std::string buffer;
  std::string carry;  // an incomplete UTF-8 sequence at the end of the last piece
  std::string ended;
  for (;;) {
    auto piece = co_await response.next();
    if (!piece) {
      ended = "SSE stream read failed: " + piece.error().message();
      break;
    }
    if (!piece.value()) {
      ended = "SSE stream closed";
      break;
    }
    carry += *piece.value();
    const std::size_t usable = complete_prefix(carry);
    std::string text = text::to_valid_utf8(std::string_view(carry).substr(0, usable));
    carry.erase(0, usable);
    auto events = split_events(buffer, text);
    if (buffer.size() > kMaxPendingEvent) {
      ended = "SSE stream read failed: an event grew past " + std::to_string(kMaxPendingEvent >> 20) +
              " MiB without ending";
      break;
    }
    auto server = weak.lock();
    if (!server) co_return;
    for (const auto& event : events) {
      if (event.event && *event.event == "endpoint") {
        if (!endpoint_sender) continue;
        const std::string resolved = resolve_endpoint_url(url, text::trim(event.data));
        const std::string origin = url_origin(resolved);
        if (origin.empty() || origin != url_origin(url)) {
          endpoint_sender->send(McpCallError::transport(
              "SSE endpoint event names another origin (" + http::host_label(resolved) + ") than the server's URL (" +
              http::host_label(url) +
              "); requests are sent only to the configured scheme, host and port, so configure the server's URL on "
              "the origin it posts to"));
        } else {
          endpoint_sender->send(resolved);
        }
        endpoint_sender.reset();
        continue;
      }
      server->handle_message(event);
    }
  }
  if (auto server = weak.lock()) server->fail_pending(ended);
}

async::Task<McpStatus> SseMcpClient::connect(std::string name, std::string url, HeaderPairs header_pairs,
                                             std::optional<std::chrono::milliseconds> timeout) {
  if (auto namesake = take_server(name)) namesake->shutdown();
  auto headers = build_sse_post_headers(header_pairs);
  if (!headers) co_return std::move(headers).error();
  auto server = std::make_shared<SseServer>(client_, std::move(headers).value(), name, url, timeout);

  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = build_sse_stream_headers(server->post_headers_);
  auto opened = co_await async::timeout(server->timeout(), client_.send(std::move(request)));
  if (!opened) co_return McpCallError::transport("SSE connect failed: no answer within the time-out");
  if (!*opened) co_return McpCallError::transport("SSE connect failed: " + opened->error().message());
  http::Response response = std::move(*opened).value();
  if (response.status() < 200 || response.status() > 299) {
    const int status = response.status();
    auto body = co_await response.read_all();
    co_return McpCallError::transport("SSE MCP server returned " + status_text(status) + ": " +
                                      (body ? text::to_valid_utf8(body.value()) : std::string()));
  }

  auto [tx, rx] = async::oneshot<SseServer::EndpointOutcome>();
  server->reader_task_ = async::spawn(SseServer::read_events(std::move(response), server, url, std::move(tx)));
  auto announced = co_await async::timeout(server->timeout(), rx.recv());
  if (!announced) {
    server->shutdown();
    co_return McpCallError::transport("timed out waiting for SSE endpoint event");
  }
  if (!*announced) {
    server->shutdown();
    co_return McpCallError::transport("SSE stream closed before endpoint event");
  }
  if (!**announced) {
    server->shutdown();
    co_return std::move(**announced).error();
  }
  server->endpoint_ = std::move(**announced).value();

  auto reply = co_await server->send_request("initialize", initialize_params());
  if (!reply) {
    server->shutdown();
    co_return std::move(reply).error();
  }
  if (reply->error) {
    server->shutdown();
    co_return McpCallError::transport(initialize_failure(*reply->error));
  }
  auto sent = co_await server->post_message(initialized_notification());
  if (!sent) {
    server->shutdown();
    co_return std::move(sent).error();
  }
  insert_server(name, std::move(server));
  co_return Unit{};
}

}  // namespace tavik::mcp
