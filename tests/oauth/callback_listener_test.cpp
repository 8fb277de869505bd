// The loopback callback listener with real sockets: what each request gets and ends with, the
// requests that are not the callback and do not end the wait, cancellation and a taken port.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include "oauth/callback_listener.hpp"
#include "platform/text/xml_escape.hpp"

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

TEST(CallbackListener, TheCallbackWithThisSignInsStateAnswersAndEnds) {
  struct Case {
    std::string request_line;
    std::string result;
    std::string status;
  };
  const Case cases[] = {
      {"GET /auth/callback?code=abc&state=S1 HTTP/1.1", "code abc", "HTTP/1.1 200 OK"},
      {"GET   /auth/callback?scope=x&state=S1&bare&code=abc   HTTP/1.1", "code abc", "HTTP/1.1 200 OK"},
      {"GET /auth/callback?code=a&code=b&state=S1 HTTP/1.1", "code b", "HTTP/1.1 200 OK"},
      {"GET /auth/callback?code=%C3%A9+x&state=%53%31 HTTP/1.1", "code \u00e9+x", "HTTP/1.1 200 OK"},
      // The sign-in server's own refusals carry the state and end the wait with their error.
      {"GET /auth/callback?Code=a&state=S1 HTTP/1.1", "OAuth callback missing `code` query param",
       "HTTP/1.1 400 Bad Request"},
      {"GET /auth/callback?error=access_denied&state=S1 HTTP/1.1", "OAuth callback missing `code` query param",
       "HTTP/1.1 400 Bad Request"},
      {"GET /auth/callback?code=&state=S1 HTTP/1.1", "OAuth callback missing `code` query param",
       "HTTP/1.1 400 Bad Request"},
      {"POST /auth/callback?code=a&state=S1 HTTP/1.1", "malformed OAuth callback request: expected GET, got `POST`",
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
    } else {
      EXPECT_NE(answer.find(text::escape_html(c.result)), std::string::npos) << answer;
    }
  }
  // The page escapes what it echoes.
  EXPECT_NE(error_page("expected `<s>`").find("expected `&lt;s&gt;`"), std::string::npos);
  EXPECT_EQ(text::escape_html("a&b<c>d\"e'f`g"), "a&amp;b&lt;c&gt;d&quot;e&#39;f`g");
  EXPECT_EQ(percent_decode("a%2fb%zz%4"), "a/b%zz%4");
  EXPECT_EQ(percent_decode("%FF"), "\uFFFD");
}

// Anyone can reach the loopback port: another local user, or a script on any page the browser
// shows. Without this attempt's state a request learns nothing and ends nothing.
TEST(CallbackListener, RequestsWithoutThisSignInsStateAreRefusedAndTheWaitGoesOn) {
  const std::string state = "Expected_State-4f9Qz";
  ListenerRun run(state);
  const std::string callback = "/auth/callback?code=c1&state=" + state;
  struct Case {
    const char* name;
    std::string request;
    std::string status;
    std::string page = {};  // a text the page shows
  };
  const Case cases[] = {
      {"wrong state", "GET /auth/callback?code=c1&state=WRONG HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"state differing in case", "GET /auth/callback?code=c1&state=expected_State-4f9Qz HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"state with markup", "GET /auth/callback?code=c1&state=%3Cb%3E HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"missing state", "GET /auth/callback?code=c1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"empty state", "GET /auth/callback?code=c1&state= HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no query", "GET /auth/callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"nothing but an error", "GET /auth/callback?error=access_denied HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"wrong state posted", "POST /auth/callback?code=c1&state=WRONG HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"wrong state, request line only", "GET /auth/callback?code=c1&state=WRONG HTTP/1.1\r\n",
       "HTTP/1.1 400 Bad Request"},
      // Not a callback at all: told what is wrong with it, which says nothing of the sign-in.
      {"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "malformed OAuth callback request: no query string on callback request"},
      {"trailing slash", "GET /auth/callback/?code=c1&state=" + state + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "malformed OAuth callback request: expected path `/auth/callback`, got `/auth/callback/`"},
      {"another page posted", "POST /upload HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "malformed OAuth callback request: expected GET, got `POST`"},
  };
  for (const Case& c : cases) {
    const std::string answer = send(run.port, c.request);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << c.name;
    if (!c.page.empty()) EXPECT_NE(answer.find(text::escape_html(c.page)), std::string::npos) << c.name << "\n" << answer;
    EXPECT_EQ(answer.find(state), std::string::npos) << c.name << ": the page shows the state\n" << answer;
    EXPECT_EQ(answer.find("c1"), std::string::npos) << c.name << ": the page echoes the request\n" << answer;
    EXPECT_EQ(run.result.wait_for(0ms), std::future_status::timeout) << c.name << " ended the sign-in";
  }
  // A header names nothing the answer rests on.
  const std::string own = send(run.port, "GET " + callback + " HTTP/1.1\r\nOrigin: https://elsewhere.example\r\n\r\n");
  EXPECT_EQ(own.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(text_of(run.result.get()), "code c1");
}

// The answer rests on the request line alone: a peer that sends that line and then waits, its
// side still open, is answered at once rather than when its time is up.
TEST(CallbackListener, TheRequestLineAloneIsAnswered) {
  struct Case {
    std::string sent;
    std::string result;
  };
  const Case cases[] = {
      {"GET /auth/callback?code=abc&state=S1 HTTP/1.1\r\n", "code abc"},
      // What follows the line (headers cut short, a body) is never looked at.
      {"GET /auth/callback?code=abc&state=S1 HTTP/1.1\r\nHost: loc", "code abc"},
      {"GET /auth/callback?code=a&state=S1 HTTP/1.1\r\nX: \r\n\r\nGET /auth/callback?code=b&state=S1 HTTP/1.1\r\n",
       "code a"},
  };
  for (const Case& c : cases) {
    ListenerRun run("S1", 30s);
    const auto sent_at = std::chrono::steady_clock::now();
    const std::string answer = send(run.port, c.sent, /*close_write=*/false);
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 10s) << c.sent;
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << c.sent;
    EXPECT_EQ(text_of(run.result.get()), c.result) << c.sent;
  }
}

// One connection at a time with three seconds each would let twenty silent connections hold the
// sign-in for a minute.
TEST(CallbackListener, SilentAndSlowConnectionsNeverHoldTheListener) {
  ListenerRun run("S1", 30s);
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(run.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::this_thread::sleep_for(20ms);
    // Some say nothing, some start a request and stall.
    if (i % 2 == 1) ::send(fd, "GET /auth/callback?code=x", 25, MSG_NOSIGNAL);
    silent.push_back(fd);
  }
  // A head that never ends and bytes that are not text are dropped without an answer.
  EXPECT_EQ(send(run.port, std::string(9000, 'a'), false), "");
  EXPECT_EQ(send(run.port, "GET /auth/callback?code=\xff&state=S1 HTTP/1.1\r\n\r\n"), "");
  // The real callback is answered at once, while the others still hang on.
  EXPECT_EQ(send(run.port, "GET /auth/callback?code=ok&state=S1 HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 15),
            "HTTP/1.1 200 OK");
  ASSERT_EQ(run.result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(text_of(run.result.get()), "code ok");
  for (const int fd : silent) ::close(fd);
}

TEST(CallbackListener, StalledConnectionsAreDroppedWhenTheirTimeIsUp) {
  ListenerRun run("S1", 300ms);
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

  // No socket to bind at all (the process is out of descriptors): also a bind failure.
  {
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    ListenerOptions any;
    any.port = free_port();
    const auto result = serve_callback("S1", cancel, any);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const std::string failed = text_of(result);
    EXPECT_EQ(failed.rfind("failed to bind OAuth callback listener: ", 0), 0u) << failed;
  }

  ListenerOptions quick;
  quick.port = free_port();
  quick.deadline = 200ms;
  EXPECT_EQ(text_of(serve_callback("S1", cancel, quick)), "OAuth callback listener timed out");
}

}  // namespace
}  // namespace tavik::oauth::listener
