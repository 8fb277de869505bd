#include "oauth/callback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"
#include "platform/text/xml_escape.hpp"

namespace tavik::oauth::listener {
namespace {

constexpr std::string_view kCallbackPath = "/auth/callback";
constexpr std::size_t kHeadLimit = 8192;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::error_code last_error() { return {errno, std::system_category()}; }

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void answer(int fd, std::string_view status, const std::string& body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  write_all(fd, out);
}

// What one accepted connection came to: the run's result, or nothing when the wait goes on.
struct Reading {
  std::optional<std::string> line;    // the request line
  std::optional<OAuthCallbackError> error;
};

Reading read_request_line(int fd) {
  std::string head;
  char chunk[1024];
  while (true) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == ENOTCONN))) break;
    if (n < 0) return {std::nullopt, Io{last_error()}};
    head.append(chunk, static_cast<std::size_t>(n));
    if (head.size() >= 2 && head.find("\r\n") != std::string::npos) break;
    if (head.size() >= kHeadLimit) return {std::nullopt, Malformed{"request header exceeded 8KB"}};
  }
  if (!text::is_valid_utf8(head)) return {std::nullopt, Malformed{"non-UTF8 request"}};
  if (head.empty()) return {std::nullopt, Malformed{"empty request"}};
  std::string line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return {line, std::nullopt};
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && text::is_white_space(text::decode_at(line, i).scalar))
      i = text::next_char_boundary(line, i);
    const std::size_t start = i;
    while (i < line.size() && !text::is_white_space(text::decode_at(line, i).scalar))
      i = text::next_char_boundary(line, i);
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

ListenerResult evaluate(std::string_view method, std::string_view query, std::string_view expected) {
  if (method != "GET") return Malformed{"expected GET, got `" + std::string(method) + "`"};
  auto [code, state] = read_callback_query(query, percent_decode);
  if (!code) return CodeMissing{};
  if (!state) return StateMissing{};
  if (code->empty()) return CodeMissing{};
  if (state->empty()) return StateMissing{};
  if (*state != expected) return StateMismatch{std::string(expected), *state};
  return CallbackParams{std::move(*code), std::move(*state)};
}

}  // namespace

std::string percent_decode(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && text::hex_digit_value(value[i + 1]) >= 0 && text::hex_digit_value(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(text::hex_digit_value(value[i + 1]) * 16 + text::hex_digit_value(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(value[i]);
    }
  }
  return text::to_valid_utf8(bytes);
}

std::string success_page() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tavik \u00b7 Login complete</title></head>"
         "<body style=\"font-family:sans-serif;padding:2em\"><h1>Login complete</h1><p>You can close this tab and "
         "return to the terminal.</p></body></html>";
}

std::string error_page(std::string_view message) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tavik OAuth error</title></head>"
         "<body style=\"font-family:sans-serif;padding:2em\"><h1>Login error</h1><p>" +
         text::escape_xml(message) + "</p><p>You can close this tab and return to the terminal.</p></body></html>";
}

ListenerResult serve_callback(std::string expected_state, const std::atomic<bool>& cancel, ListenerOptions options) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return Io{last_error()};
  // The previous attempt's answered connection may linger in TIME_WAIT on this port; that must not
  // turn a retry into the paste flow. Another program listening on the port still fails the bind.
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 8) != 0)
    return Bind{last_error()};
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  while (true) {
    if (cancel.load()) return Cancelled{};
    if (std::chrono::steady_clock::now() >= deadline) return TimedOut{};
    pollfd p{listener.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return Io{last_error()};
    if (ready <= 0) continue;
    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return Io{last_error()};
    }
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(options.io_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((options.io_timeout.count() % 1000) * 1000);
    if (::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
      return Io{last_error()};
    const Reading reading = read_request_line(conn.get());
    // A connection that is not a readable request (a browser's speculative connection) is not
    // the callback: it is dropped and the wait goes on.
    if (!reading.line) continue;
    const auto parts = words(*reading.line);
    const std::string_view method = parts.size() > 0 ? parts[0] : std::string_view();
    const std::string_view target = parts.size() > 1 ? parts[1] : std::string_view();
    const std::size_t q = target.find('?');
    if (target.substr(0, q) != kCallbackPath) {
      // Not the callback (a favicon, a stray page): answered, and the wait goes on.
      answer(conn.get(), "404 Not Found", error_page("not the sign-in callback"));
      continue;
    }
    ListenerResult result = q == std::string_view::npos
                                ? ListenerResult(Malformed{"no query string on callback request"})
                                : evaluate(method, target.substr(q + 1), expected_state);
    if (std::holds_alternative<CallbackParams>(result)) {
      answer(conn.get(), "200 OK", success_page());
    } else {
      answer(conn.get(), "400 Bad Request", error_page(fmt_callback_error(std::get<OAuthCallbackError>(result))));
    }
    return result;
  }
}

}  // namespace tavik::oauth::listener
