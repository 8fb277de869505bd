// HTTP client figures over loopback: round trips on a reused connection, and the rate at which
// a streamed body reaches a reader.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/async/runtime.hpp"
#include "platform/http/client.hpp"

namespace {

namespace async = tavik::async;
namespace http = tavik::http;

// A keep-alive server for one connection at a time: "/big" answers `big_size` bytes, anything
// else two bytes.
class BenchServer {
 public:
  // The address leaves the port at zero, so the kernel picks a free one and getsockname reads it
  // back for url(). The thread starts last, with the socket already listening, so a client may
  // connect as soon as the constructor returns.
  explicit BenchServer(std::size_t big_size) : big_(big_size, 'x') {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~BenchServer() {
    // The flag goes up before the shutdown, which on Linux wakes a thread blocked in accept with
    // an error; a thread inside serve() sees the flag instead. The descriptor is closed only after
    // the join, so run() cannot accept on a number that has been reused.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Head and body go out in two sends. With Nagle's algorithm on, the two-byte body could wait
      // for the head's acknowledgement, and the round trip would measure that wait.
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string buf;
    char tmp[8192];
    while (!stop_) {
      auto end = buf.find("\r\n\r\n");
      if (end == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        // The 200 ms limit makes an idle connection look at stop_ again, so the destructor's join
        // is not held up by a silent client.
        if (::poll(&p, 1, 200) <= 0) continue;
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
        continue;
      }
      // The space after the path is among the nine characters compared, so "/bigger" still gets
      // the short answer.
      bool big = buf.compare(0, 9, "GET /big ") == 0;
      // Removes one request head with its blank line; bytes of a following request stay in buf for
      // the next round.
      buf.erase(0, end + 4);
      const std::string_view body = big ? std::string_view(big_) : std::string_view("ok");
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      if (!send_all(c, head) || !send_all(c, body)) return;
    }
  }
  static bool send_all(int c, std::string_view data) {
    while (!data.empty()) {
      // A send may take only part of a large body, hence the loop. MSG_NOSIGNAL turns a vanished
      // client into a failed send instead of a SIGPIPE that ends the process.
      ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::string big_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_HttpSmallRequestReusedConnection(benchmark::State& state) {
  BenchServer server(0);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    http::Client client;
    http::Request request;
    request.url = server.url("/small");
    for (auto _ : state) {
      auto response = co_await client.send(request);
      if (!response) {
        state.SkipWithError(response.error().message().c_str());
        co_return;
      }
      auto body = co_await response->read_all();
      benchmark::DoNotOptimize(body);
    }
  }());
}
BENCHMARK(BM_HttpSmallRequestReusedConnection)->Unit(benchmark::kMicrosecond);

void BM_HttpStreamedBodyThroughput(benchmark::State& state) {
  const std::size_t size = 64u << 20;
  BenchServer server(size);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    http::Client client;
    http::Request request;
    request.url = server.url("/big");
    for (auto _ : state) {
      auto response = co_await client.send(request);
      if (!response) {
        state.SkipWithError(response.error().message().c_str());
        co_return;
      }
      std::size_t got = 0;
      while (true) {
        auto chunk = co_await response->next();
        if (!chunk || !*chunk) break;
        got += (*chunk)->size();
      }
      // A read error and the end of the body both leave the loop above, so the byte count tells
      // them apart.
      if (got != size) state.SkipWithError("short body");
    }
  }());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_HttpStreamedBodyThroughput)->Unit(benchmark::kMillisecond);

}  // namespace
