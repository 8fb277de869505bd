/*
 * Waits on the terminal and on a resize pipe filled by a signal handler, feeds the bytes to the
 * decoder and queues the events it yields. One pump does at most one wait and one terminal read,
 * and may succeed without producing an event, so the public calls loop around it until the queue
 * fills, the deadline passes or an error comes. Time-outs for held bytes count from the last byte
 * received. After the end of input, queued events are still handed out before the error.
 */
#include "term/input_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace tavik::term {
namespace {

// Read end first, then write end; -1 means there is no pipe. They are globals because the signal
// handler has no other way to reach them.
int g_resize_pipe[2] = {-1, -1};
struct sigaction g_previous_winch {};

void on_winch(int sig, siginfo_t* info, void* context) {
  // The signal can land between a failed call and its check of errno, and the write below may
  // change errno, so it is put back on the way out.
  int saved = errno;
  if (g_resize_pipe[1] >= 0) {
    char b = 1;
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] ssize_t n = ::write(g_resize_pipe[1], &b, 1);
  }
  // The flag tells which of the two handler fields is valid, as they may share storage. SIG_DFL
  // and SIG_IGN are markers, not functions, and must not be called.
  if ((g_previous_winch.sa_flags & SA_SIGINFO) && g_previous_winch.sa_sigaction != nullptr) {
    g_previous_winch.sa_sigaction(sig, info, context);
  } else if (!(g_previous_winch.sa_flags & SA_SIGINFO) && g_previous_winch.sa_handler != SIG_DFL &&
             g_previous_winch.sa_handler != SIG_IGN && g_previous_winch.sa_handler != nullptr) {
    g_previous_winch.sa_handler(sig);
  }
  errno = saved;
}

Error input_error(std::string_view what, int err) { return Error(std::string(what) + ": " + std::strerror(err)); }

}  // namespace

int resize_signal_fd() {
  static std::once_flag once;
  std::call_once(once, [] {
    int p[2];
    // Non-blocking matters at both ends: the handler must not hang on a full pipe, and the drain
    // loop in `pump` must stop at an empty one.
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return;
    // Stored before the handler is installed, since a signal may arrive as soon as it is.
    g_resize_pipe[0] = p[0];
    g_resize_pipe[1] = p[1];
    struct sigaction sa {};
    sa.sa_sigaction = on_winch;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGWINCH, &sa, &g_previous_winch) != 0) {
      ::close(p[0]);
      ::close(p[1]);
      g_resize_pipe[0] = g_resize_pipe[1] = -1;
    }
  });
  return g_resize_pipe[0];
}

InputReader::InputReader(int fd, int size_fd, InputReaderOptions options)
    : fd_(fd), size_fd_(size_fd < 0 ? fd : size_fd), options_(options) {
  if (options_.watch_resize) resize_signal_fd();
}

InputReader::~InputReader() = default;

void InputReader::drain_decoder() {
  while (auto e = decoder_.next()) ready_.push_back(std::move(*e));
}

void InputReader::queue_resize() {
  struct winsize ws {};
  if (::ioctl(size_fd_, TIOCGWINSZ, &ws) != 0) return;
  ResizeEvent r{ws.ws_col, ws.ws_row};
  // Several signals before the loop looks are one resize: only the last size matters.
  if (!ready_.empty() && std::holds_alternative<ResizeEvent>(ready_.back())) {
    // Only the newest queued event is replaced, which keeps the order: resize, key, resize stays
    // three events.
    ready_.back() = r;
  } else {
    ready_.emplace_back(r);
  }
}

Status InputReader::pump(std::chrono::milliseconds timeout) {
  if (closed_) return Error("the terminal closed its input");
  const int resize_fd = options_.watch_resize ? g_resize_pipe[0] : -1;
  // Worked out anew at each call because feeding or expiring changes the decoder's state. With the
  // default options a lone ESC gets 50 ms, a sequence cut after "ESC [ 1" 500 ms and an open paste
  // 1000 ms.
  auto expiry = [&] {
    return last_byte_at_ + (decoder_.in_paste()               ? options_.paste_timeout
                            : decoder_.pending_is_ambiguous() ? options_.escape_timeout
                                                              : options_.sequence_timeout);
  };
  auto now = Clock::now();
  auto wake = now + timeout;
  if (decoder_.pending()) {
    if (now >= expiry()) {
      decoder_.expire();
      drain_decoder();
      return ok_status();
    }
    // Lets a held ESC surface on time even when the caller is ready to wait for hours.
    wake = std::min(wake, expiry());
  }
  // Rounded up, because 0.4 ms cut to 0 would make the callers spin until the deadline. The clamp
  // turns an overdue wake into 0 and keeps the value within poll's int.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
  wait = std::clamp<long long>(wait, 0, 1 << 30);

  pollfd fds[2] = {{fd_, POLLIN, 0}, {resize_fd, POLLIN, 0}};
  int n = ::poll(fds, resize_fd >= 0 ? 2 : 1, static_cast<int>(wait));
  if (n < 0) {
    if (errno == EINTR) return ok_status();
    return input_error("polling the terminal input failed", errno);
  }
  if (n > 0 && resize_fd >= 0 && (fds[1].revents & POLLIN)) {
    char sink[64];
    while (::read(resize_fd, sink, sizeof sink) > 0) {
    }
    queue_resize();
  }
  if (n > 0 && (fds[0].revents & POLLNVAL)) return Error("the terminal input is not open");
  if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    char buf[65536];
    // Read once per poll: the descriptor may be in blocking mode, where a second read could hang.
    ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r > 0) {
      decoder_.feed(std::string_view(buf, static_cast<std::size_t>(r)));
      last_byte_at_ = Clock::now();
      drain_decoder();
      return ok_status();
    }
    // On Linux a pty master reports EIO once the other side is closed, so it counts as an end of
    // input. The zero test comes first because errno means nothing then.
    if (r == 0 || errno == EIO) {
      closed_ = true;
      // Keys read before the end still count; the error comes once they are used up.
      if (decoder_.pending()) {
        decoder_.expire();
        drain_decoder();
      }
      if (!ready_.empty()) return ok_status();
      return Error("the terminal closed its input");
    }
    if (errno != EINTR && errno != EAGAIN) {
      return input_error("reading the terminal input failed", errno);
    }
  }
  // The wait may have ended at the expiry itself, so the held bytes are resolved in this same
  // call.
  if (decoder_.pending() && Clock::now() >= expiry()) {
    decoder_.expire();
    drain_decoder();
  }
  return ok_status();
}

Result<bool> InputReader::poll(std::chrono::milliseconds timeout) {
  if (!ready_.empty()) return true;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (closed_) return Error("the terminal closed its input");
    auto now = Clock::now();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - now, Clock::duration::zero()));
    auto st = pump(left);
    if (!st) return st.error();
    if (!ready_.empty()) return true;
    // Tested after the pump, so a time-out of 0 still looks at the terminal once.
    if (Clock::now() >= deadline) return false;
  }
}

Result<Event> InputReader::read() {
  while (ready_.empty()) {
    if (closed_) return Error("the terminal closed its input");
    auto st = pump(std::chrono::hours(24));
    if (!st) return st.error();
  }
  Event e = std::move(ready_.front());
  ready_.pop_front();
  return e;
}

Result<std::optional<Event>> InputReader::poll_event(std::chrono::milliseconds timeout) {
  auto ready = poll(timeout);
  if (!ready) return ready.error();
  if (!*ready) return std::optional<Event>();
  // Does not wait, since `poll` has just found the queue non-empty.
  auto e = read();
  if (!e) return e.error();
  return std::optional<Event>(std::move(*e));
}

}  // namespace tavik::term
