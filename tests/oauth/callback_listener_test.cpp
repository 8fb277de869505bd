// The loopback callback listener with real sockets: what each request gets and ends with, the
// requests that are not the callback and do not end the wait, cancellation and a taken port.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "oauth/callback_listener.hpp"

namespace tavik::oauth::listener {
namespace {

using namespace std::chrono_literals;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Connects (retrying while the listener binds), sends `request` and returns the whole answer.
std::string send(std::uint16_t port, const std::string& request, bool close_write = true) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      std::this_thread::sleep_for(20ms);
      continue;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (close_write) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }
  return "no connection";
}

struct ListenerRun {
  std::uint16_t port = free_port();
  std::atomic<bool> cancel{false};
  std::future<ListenerResult> result;
  explicit ListenerRun(std::string state = "S1", std::chrono::milliseconds io = 3s) {
    ListenerOptions o;
    o.port = port;
    o.io_timeout = io;
    result = std::async(std::launch::async, [this, state, o] { return serve_callback(state, cancel, o); });
  }
};

std::string text_of(const ListenerResult& r) {
  if (const auto* p = std::get_if<CallbackParams>(&r)) return "code " + p->code;
  return fmt_callback_error(std::get<OAuthCallbackError>(r));
}

TEST(CallbackListener, AnswersTheCallbackAndEnds) {
  struct Case {
    std::string request_line;
    std::string result;
    std::string status;
  };
  const Case cases[] = {
      {"GET /auth/callback?code=abc&state=S1 HTTP/1.1", "code abc", "HTTP/1.1 200 OK"},
      {"GET   /auth/callback?scope=x&state=S1&bare&code=abc   HTTP/1.1", "code abc", "HTTP/1.1 200 OK"},
      {"GET /auth/callback?code=a&code=b&state=S1 HTTP/1.1", "code b", "HTTP/1.1 200 OK"},
      {"GET /auth/callback?code=%C3%A9+x&state=S1 HTTP/1.1", "code \u00e9+x", "HTTP/1.1 200 OK"},
      {"GET /auth/callback?Code=a&state=S1 HTTP/1.1", "OAuth callback missing `code` query param",
       "HTTP/1.1 400 Bad Request"},
      {"GET /auth/callback?code=&x=1 HTTP/1.1", "OAuth callback missing `state` query param",
       "HTTP/1.1 400 Bad Request"},
      {"GET /auth/callback?error=access_denied&state=S1 HTTP/1.1", "OAuth callback missing `code` query param",
       "HTTP/1.1 400 Bad Request"},
      {"GET /auth/callback?code=a&state=s1 HTTP/1.1",
       "OAuth callback state mismatch: expected `S1`, got `s1` (possible CSRF or stale browser tab)",
       "HTTP/1.1 400 Bad Request"},
      {"POST /auth/callback?code=a&state=S1 HTTP/1.1", "malformed OAuth callback request: expected GET, got `POST`",
       "HTTP/1.1 400 Bad Request"},
      {"GET /auth/callback HTTP/1.1", "malformed OAuth callback request: no query string on callback request",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    ListenerRun run;
    const std::string answer = send(run.port, c.request_line + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(text_of(run.result.get()), c.result) << c.request_line;
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << c.request_line;
    if (c.status.ends_with("200 OK")) {
      EXPECT_NE(answer.find("Content-Length: 237\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("<h1>Login complete</h1>"), std::string::npos);
    }
  }
  // The page escapes what it echoes.
  EXPECT_NE(error_page("expected `<s>`").find("expected `&lt;s&gt;`"), std::string::npos);
  EXPECT_EQ(percent_decode("a%2fb%zz%4"), "a/b%zz%4");
  EXPECT_EQ(percent_decode("%FF"), "\uFFFD");
}

TEST(CallbackListener, SideRequestsDoNotEndTheWait) {
  ListenerRun run("S1", 300ms);
  // A favicon, a wrong path, a connection that sends nothing, one that stays silent, and a
  // request line split across segments.
  EXPECT_EQ(send(run.port, "GET /favicon.ico HTTP/1.1\r\n\r\n").substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(send(run.port, "GET /auth/callback/?code=a&state=S1 HTTP/1.1\r\n\r\n").substr(0, 22),
            "HTTP/1.1 404 Not Found");
  EXPECT_EQ(send(run.port, ""), "");
  EXPECT_EQ(send(run.port, "GET /auth/cal", false), "");  // times out unanswered
  EXPECT_EQ(run.result.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(send(run.port, "GET /auth/callback?code=ok&state=S1 HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(text_of(run.result.get()), "code ok");
}

TEST(CallbackListener, CancelsAndReportsATakenPort) {
  ListenerRun run;
  std::this_thread::sleep_for(150ms);
  const auto asked = std::chrono::steady_clock::now();
  run.cancel = true;
  EXPECT_EQ(text_of(run.result.get()), "OAuth callback listener was cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 1);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::atomic<bool> cancel{false};
  ListenerOptions o;
  o.port = ntohs(addr.sin_port);
  const std::string taken = text_of(serve_callback("S1", cancel, o));
  EXPECT_EQ(taken.rfind("failed to bind OAuth callback listener: ", 0), 0u) << taken;
  ::close(fd);

  ListenerOptions quick;
  quick.port = free_port();
  quick.deadline = 200ms;
  EXPECT_EQ(text_of(serve_callback("S1", cancel, quick)), "OAuth callback listener timed out");
}

}  // namespace
}  // namespace tavik::oauth::listener
