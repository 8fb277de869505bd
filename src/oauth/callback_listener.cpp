#include "oauth/callback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"
#include "platform/text/xml_escape.hpp"

namespace tavik::oauth::listener {
namespace {

constexpr std::string_view kCallbackPath = "/auth/callback";
constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kMaxPending = 64;
constexpr int kBacklog = 64;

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

// Answers go out without waiting: they are small enough for the socket's buffer, and a client
// that does not read must not hold the listener.
void answer(int fd, std::string_view status, const std::string& body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::string_view left = out;
  while (!left.empty()) {
    const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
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

// What the page of a request that is not this sign-in's says: nothing about the sign-in.
constexpr std::string_view kNotThisSignIn =
    "This request does not belong to the sign-in in progress (possible CSRF or stale browser tab). The terminal is "
    "still waiting; open the newest sign-in link it shows.";

// What one whole request came to: the answer it gets, and the run's result when it was this
// sign-in's callback.
struct Verdict {
  std::string status;
  std::string body;
  std::optional<ListenerResult> result;
};

Verdict refused() { return {"400 Bad Request", error_page(kNotThisSignIn), std::nullopt}; }

Verdict judge(std::string_view head, std::string_view expected) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto parts = words(line);
  const std::string_view method = parts.size() > 0 ? parts[0] : std::string_view();
  const std::string_view target = parts.size() > 1 ? parts[1] : std::string_view();
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  // What is wrong with the request's form, checked in this order; none of it tells the state.
  std::optional<OAuthCallbackError> fault;
  if (method != "GET") {
    fault = Malformed{"expected GET, got `" + std::string(method) + "`"};
  } else if (q == std::string_view::npos) {
    fault = Malformed{"no query string on callback request"};
  } else if (path != kCallbackPath) {
    fault = Malformed{"expected path `" + std::string(kCallbackPath) + "`, got `" + std::string(path) + "`"};
  }
  CallbackQuery query;
  if (q != std::string_view::npos) query = read_callback_query(target.substr(q + 1), percent_decode);
  auto& [code, state] = query;
  // Only the holder of this attempt's state speaks for the sign-in: anything else, from another
  // local user or from a web page, neither learns the state nor ends the wait. A request that is
  // not a callback at all (a favicon, another path) is told what is wrong with it, as that says
  // nothing of the sign-in; one at the callback without this state only that it is refused.
  if (path != kCallbackPath || !state || state->empty() || *state != expected) {
    if (fault) return {"400 Bad Request", error_page(fmt_callback_error(*fault)), std::nullopt};
    return refused();
  }
  ListenerResult result = CallbackParams{};
  if (fault) {
    result = std::move(*fault);
  } else if (!code || code->empty()) {
    result = CodeMissing{};
  } else {
    result = CallbackParams{std::move(*code), std::move(*state)};
  }
  if (std::holds_alternative<CallbackParams>(result)) return {"200 OK", success_page(), std::move(result)};
  std::string body = error_page(fmt_callback_error(std::get<OAuthCallbackError>(result)));
  return {"400 Bad Request", std::move(body), std::move(result)};
}

// One accepted connection until its request line has arrived or its time is up.
struct Pending {
  std::unique_ptr<Fd> fd;
  std::string head;
  std::chrono::steady_clock::time_point read_by;
};

enum class Progress { Waiting, Complete, Drop };

// The answer rests on the request line alone, so the reading ends at the first CR LF: a client
// that sends only that line is answered at once, and the rest of the head is never read.
Progress read_more(Pending& p) {
  char chunk[2048];
  while (true) {
    const std::size_t room = std::min(sizeof chunk, kHeadLimit - p.head.size());
    const ssize_t n = ::recv(p.fd->get(), chunk, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Waiting;
    // The peer closed or reset its side: what arrived is the whole request.
    if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == ENOTCONN))) return p.head.empty() ? Progress::Drop : Progress::Complete;
    if (n < 0) return Progress::Drop;
    p.head.append(chunk, static_cast<std::size_t>(n));
    if (p.head.find("\r\n") != std::string::npos) return Progress::Complete;
    if (p.head.size() >= kHeadLimit) return Progress::Drop;
  }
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
         text::escape_html(message) + "</p><p>You can close this tab and return to the terminal.</p></body></html>";
}

ListenerResult serve_callback(std::string expected_state, const std::atomic<bool>& cancel, ListenerOptions options) {
  // Making the socket is the first half of binding the listener: its failure is a bind failure.
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return Bind{last_error()};
  // The previous attempt's answered connection may linger in TIME_WAIT on this port; that must not
  // turn a retry into the paste flow. Another program listening on the port still fails the bind.
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), kBacklog) != 0)
    return Bind{last_error()};
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  // Every connection is read at once and on its own clock, so a silent or slow one only ever
  // costs itself: it is dropped when its time is up, and the others are served meanwhile.
  std::vector<Pending> pending;
  while (true) {
    if (cancel.load()) return Cancelled{};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return TimedOut{};
    std::erase_if(pending, [&](const Pending& p) { return p.read_by <= now; });
    auto wait = std::chrono::milliseconds(100);
    for (const Pending& p : pending)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(p.read_by - now) +
                                std::chrono::milliseconds(1));
    std::vector<pollfd> polled{{listener.get(), POLLIN, 0}};
    for (const Pending& p : pending) polled.push_back({p.fd->get(), POLLIN, 0});
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return Io{last_error()};
    if (ready <= 0) continue;

    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      if (polled[i + 1].revents == 0) {
        still.push_back(std::move(p));
        continue;
      }
      const Progress progress = read_more(p);
      if (progress == Progress::Waiting) still.push_back(std::move(p));
      if (progress != Progress::Complete) continue;
      // Bytes that are not text cannot be a browser's callback: dropped unanswered.
      if (!text::is_valid_utf8(p.head)) continue;
      Verdict verdict = judge(p.head, expected_state);
      answer(p.fd->get(), verdict.status, verdict.body);
      if (verdict.result) return std::move(*verdict.result);
    }
    pending = std::move(still);

    if (polled[0].revents == 0) continue;
    while (true) {
      const int conn = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
        return Io{last_error()};
      }
      // Past the cap the oldest waiting connection makes room: whoever floods the port only
      // pushes out their own connections.
      if (pending.size() >= kMaxPending) pending.erase(pending.begin());
      pending.push_back({std::make_unique<Fd>(conn), std::string(), std::chrono::steady_clock::now() + options.io_timeout});
    }
  }
}

}  // namespace tavik::oauth::listener
