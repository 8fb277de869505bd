/*
 * Connects the terminal's descriptors to buffered output and decoded input. Drawing collects bytes
 * that reach the terminal on a flush or once the buffer grows large. Queries send an escape
 * sequence through that same buffer, flush it, and then wait on the input reader for the matching
 * reply, so they also push out any drawing still pending.
 */
#include "term/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavik::term {

// Handles short writes by dropping the accepted prefix and looping. The wait for a full descriptor
// has no time limit, so this blocks for as long as the terminal accepts nothing.
Status write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        return Error(std::string("waiting to write to the terminal failed: ") + std::strerror(errno));
      }
      continue;
    }
    // A zero result for a non-empty write counts as an error, which keeps the loop from spinning.
    return Error(std::string("writing to the terminal failed: ") + (n < 0 ? std::strerror(errno) : "nothing written"));
  }
  return ok_status();
}

Console::Console(int in_fd, int out_fd, InputReaderOptions options)
    : in_fd_(in_fd), out_fd_(out_fd), input_(in_fd, out_fd, options) {}

Status Console::output_usable(int out_fd) {
  if (!::isatty(out_fd)) {
    return Error("standard output is not a terminal; run tavik in a terminal or use a headless mode");
  }
  return ok_status();
}

namespace {
Error no_input_terminal() {
  return Error(
      "standard input is not a terminal and there is no controlling terminal; run tavik in a "
      "terminal or use a headless mode");
}
}  // namespace

Status Console::usable(int in_fd, int out_fd) {
  if (Status st = output_usable(out_fd); !st) return st;
  if (::isatty(in_fd)) return ok_status();
  // Opening is the real test for a controlling terminal. O_NOCTTY keeps the call from acquiring
  // one, and O_CLOEXEC keeps the descriptor out of executed programs.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return no_input_terminal();
  ::close(tty);
  return ok_status();
}

Result<std::unique_ptr<Console>> Console::open(int in_fd, int out_fd, InputReaderOptions options) {
  if (Status st = output_usable(out_fd); !st) return std::move(st).error();
  int owned = -1;
  if (!::isatty(in_fd)) {
    owned = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (owned < 0) return no_input_terminal();
    in_fd = owned;
  }
  // The constructor is private, so std::make_unique cannot be used here.
  auto console = std::unique_ptr<Console>(new Console(in_fd, out_fd, options));
  // Stays -1 when the caller's own descriptor is read, and the destructor then closes nothing.
  console->owned_fd_ = owned;
  return console;
}

Console::~Console() {
  if (owned_fd_ >= 0) ::close(owned_fd_);
}

Status Console::write(std::string_view bytes) {
  // Reaching 1 MiB triggers a flush, so an I/O error can already surface here.
  out_.append(bytes);
  // A huge frame is written in pieces so the buffer does not hold it twice.
  if (out_.size() >= (1u << 20)) return flush();
  return ok_status();
}

Status Console::flush() {
  if (out_.empty()) return ok_status();
  Status st = write_fully(out_fd_, out_);
  // The buffer is emptied even after a failure, so a later flush does not resend bytes that were
  // partly written.
  out_.clear();
  return st;
}

Result<Size> Console::size() {
  struct winsize ws {};
  // The input descriptor is asked only when the output one fails; the error text then describes
  // the second failure.
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_fd_, TIOCGWINSZ, &ws) != 0) {
    return Error(std::string("reading the terminal size failed: ") + std::strerror(errno));
  }
  return Size{ws.ws_col, ws.ws_row};
}

Result<Position> Console::cursor_position() {
  if (auto st = write("\x1b[6n"); !st) return st.error();
  if (auto st = flush(); !st) return st.error();
  // The decoder expects a report only during this wait, and the flag is cleared before any result
  // is examined, so errors and timeouts reset it too.
  input_.decoder().expect_cursor_report(true);
  auto reply = input_.wait_reply(std::chrono::seconds(2),
                                 [](const TerminalReply& r) { return std::holds_alternative<CursorPositionReply>(r); });
  input_.decoder().expect_cursor_report(false);
  if (!reply) return reply.error();
  if (!*reply) {
    return Error("the terminal did not report the cursor position within two seconds");
  }
  const auto& p = std::get<CursorPositionReply>(**reply);
  return Position{p.column, p.row};
}

Result<bool> Console::supports_keyboard_enhancement(std::chrono::milliseconds timeout) {
  if (auto st = write("\x1b[?u\x1b[c"); !st) return st.error();
  if (auto st = flush(); !st) return st.error();
  // The first of the two replies decides: device attributes arriving first mean no. A timeout also
  // yields false rather than an error.
  auto reply = input_.wait_reply(timeout, [](const TerminalReply& r) {
    return std::holds_alternative<KeyboardFlagsReply>(r) || std::holds_alternative<DeviceAttributesReply>(r);
  });
  if (!reply) return reply.error();
  return reply->has_value() && std::holds_alternative<KeyboardFlagsReply>(**reply);
}

}  // namespace tavik::term
