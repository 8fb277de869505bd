// Provider layer, the parts the Chat Completions figures (openai_chat_bench.cpp) leave out:
// reading a 10 MB Riradidud Messages stream delivered in 1-byte and 16 KB pieces, building the
// Riradidud body of the same 300-message conversation with 5 MB of tool output, and the latency
// the whole client road (HTTP client, SSE reader, chunk parser, event stream) adds per streamed
// delta over a raw read of the same bytes from the same loopback server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "long_conversation.hpp"
#include "api/client.hpp"
#include "api/openai/provider.hpp"
#include "api/riradidud/event_parser.hpp"
#include "api/riradidud/request_body.hpp"
#include "api/sse.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace oa = tavik::api::openai;

// About `bytes` of text deltas in the Riradidud Messages event format.
std::string riradidud_stream(std::size_t bytes) {
  std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"model\":\"m\","
      "\"usage\":{\"input_tokens\":1200,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
      "{\"type\":\"text\",\"text\":\"\"}}\n\n";
  const std::string delta =
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
      "{\"type\":\"text_delta\",\"text\":\"a few words of the answer, \\\"quoted\\\" \"}}\n\n";
  while (body.size() < bytes) body += delta;
  body +=
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
      "\"usage\":{\"output_tokens\":900}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return body;
}

void BM_RiradidudStreamParse(benchmark::State& state) {
  static const std::string body = riradidud_stream(10u << 20);
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    api::SseReader reader;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      reader.feed(std::string_view(body).substr(at, piece));
      while (auto sse = reader.take()) {
        auto parsed = api::riradidud::parse_sse_event(sse->data);
        events += parsed.index();
        benchmark::DoNotOptimize(parsed);
      }
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RiradidudStreamParse)->Arg(1)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

void BM_RiradidudRequestBody300Messages5MB(benchmark::State& state) {
  const api::ModelRequest request = tavik::bench::long_conversation("verado-test", "toolu_");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string wire =
        tavik::json::dump(api::riradidud::build_riradidud_request_body(request, api::riradidud::PromptCacheMode::None));
    bytes = wire.size();
    benchmark::DoNotOptimize(wire);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RiradidudRequestBody300Messages5MB)->Unit(benchmark::kMillisecond);

// ---- Per-delta latency over the raw socket ------------------------------------------------------

constexpr int kDeltas = 2000;

std::string chat_stream_response() {
  std::string body =
      "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n";
  for (int i = 0; i < kDeltas; ++i) {
    body += "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"word " + std::to_string(i) +
            " \"},\"finish_reason\":null}]}\n\n";
  }
  body += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A loopback server that answers every request with the same bytes and closes the connection.
class CannedServer {
 public:
  explicit CannedServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      read_request(client);
      for (std::size_t at = 0; at < response_.size();) {
        const ssize_t n = ::send(client, response_.data() + at, response_.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
      char sink[4096];
      while (::recv(client, sink, sizeof sink, 0) > 0) {
      }
      ::close(client);
    }
  }
  // Headers, then the Content-Length body.
  static void read_request(int client) {
    std::string in;
    char buf[16384];
    std::size_t need = std::string::npos;
    for (;;) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (need == std::string::npos) {
        std::size_t length = 0;
        std::string lower = in.substr(0, end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = lower.find("content-length:"); at != std::string::npos) {
          length = std::stoul(lower.substr(at + 15));
        }
        need = end + 4 + length;
      }
      if (in.size() >= need) return;
    }
  }

  std::string response_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

CannedServer& canned_server() {
  static CannedServer server(chat_stream_response());
  return server;
}

// Connect, send a small POST, read until the server closes: the floor any client pays.
void BM_DeltaLatencyRawSocket(benchmark::State& state) {
  const std::uint16_t port = canned_server().port();
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      state.SkipWithError("connect failed");
      ::close(fd);
      break;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[16384];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) bytes += static_cast<std::size_t>(n);
    ::close(fd);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kDeltas);
}
BENCHMARK(BM_DeltaLatencyRawSocket)->Unit(benchmark::kMicrosecond);

// The same answer through the Chat Completions provider: HTTP client, SSE, chunk parser, events.
void BM_DeltaLatencyThroughProvider(benchmark::State& state) {
  auto options = oa::config_for_endpoint("http://127.0.0.1:" + std::to_string(canned_server().port()) + "/v1", "k");
  auto [provider, http] = oa::build_provider(std::move(options));
  const api::ProviderAdapter adapter(std::move(provider), std::move(http));
  async::Runtime rt;
  std::size_t events = 0;
  for (auto _ : state) {
    auto task = [&]() -> async::Task<void> {
      auto opened = co_await adapter.stream(api::user_text_request("m", "hi"));
      if (!opened) co_return;
      while (auto item = co_await (*opened)->next()) ++events;
    };
    rt.block_on(task());
  }
  if (events < static_cast<std::size_t>(kDeltas) * state.iterations()) state.SkipWithError("the stream ended early");
  state.SetItemsProcessed(state.iterations() * kDeltas);
}
BENCHMARK(BM_DeltaLatencyThroughProvider)->Unit(benchmark::kMicrosecond);

}  // namespace
