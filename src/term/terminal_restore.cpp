#include "term/terminal_restore.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace tavik::term {
namespace {

std::atomic<bool> g_raw{false};
std::atomic<std::uint32_t> g_alt_holders{0};
std::atomic<bool> g_paste{false};
std::atomic<bool> g_mouse{false};
std::atomic<bool> g_keyboard{false};
std::atomic<std::uint16_t> g_inline_height{0};
std::atomic<std::int32_t> g_inline_top{-1};
std::atomic<int> g_out_fd{STDOUT_FILENO};
std::atomic<terminal_modes::InlineViewportProbe> g_probe{nullptr};
std::atomic<const void*> g_probe_context{nullptr};

// Saved before raw mode is switched on and only read while the raw flag is set, so the crash
// handler never sees it half written.
struct termios g_saved_termios {};
std::atomic<int> g_tty_fd{-1};

Status write_flush(Backend& out, std::string_view bytes) {
  if (auto st = out.write(bytes); !st) return st;
  return out.flush();
}

// Async-signal-safe formatting into a fixed buffer.
struct SafeBuffer {
  std::array<char, 256> data{};
  std::size_t len = 0;
  void add(std::string_view s) {
    std::size_t n = std::min(s.size(), data.size() - len);
    std::memcpy(data.data() + len, s.data(), n);
    len += n;
  }
  void add_uint(unsigned v) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0 && len < data.size()) data[len++] = digits[--n];
  }
};

// False when the bytes could not all be written (nothing more can be done from here).
bool write_raw(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Clears the inline viewport's rows one by one from its top row down, and leaves the cursor in
// the first column of its last row. Without a known top the cursor is taken to be on the last
// row, and the top is reached from there. With the top known (the terminal object reports it)
// the cursor goes there directly: it may rest anywhere in the viewport (on the composer's row,
// above the footer), and counting up from there would wipe rows of the output above the viewport
// and leave the footer standing. The first write that fails ends the clearing.
void clear_inline_rows(int fd, std::int32_t top, std::uint16_t height) {
  SafeBuffer line;
  if (top >= 0) {
    line.add("\x1b[");
    line.add_uint(static_cast<unsigned>(top) + 1);
    line.add(";1H");
  } else {
    line.add("\x1b[1G");
    if (height > 1) {
      line.add("\x1b[");
      line.add_uint(height - 1u);
      line.add("A");
    }
  }
  if (!write_raw(fd, line.data.data(), line.len)) return;
  for (std::uint16_t row = 0; row < height; ++row) {
    const std::string_view clear = row + 1u < height ? std::string_view("\x1b[2K\x1b[1B") : seq::kClearLine;
    if (!write_raw(fd, clear.data(), clear.size())) return;
  }
  (void)write_raw(fd, "\x1b[1G", 4);
}

constexpr std::array<int, 5> kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::array<int, 4> kTerminationSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction g_previous[65]{};
std::terminate_handler g_previous_terminate = nullptr;

bool is_function(const struct sigaction& sa) {
  if (sa.sa_flags & SA_SIGINFO) return sa.sa_sigaction != nullptr;
  return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN && sa.sa_handler != nullptr;
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  terminal_modes::restore_after_crash();
  errno = saved_errno;
  // SA_RESETHAND has put the default action back already.
  if (sig > 0 && sig < 65 && is_function(g_previous[sig])) {
    const struct sigaction& prev = g_previous[sig];
    if (prev.sa_flags & SA_SIGINFO) {
      prev.sa_sigaction(sig, info, context);
    } else {
      prev.sa_handler(sig);
    }
  }
  // The default action, now: the process ends (with a core where the signal asks for one).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void on_terminate() {
  terminal_modes::restore_after_crash();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void restore_at_exit() { terminal_modes::restore_after_crash(); }

// A stack for the handler, so a stack overflow is restored from too.
void ensure_alternate_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  static constexpr std::size_t kSize = 64 * 1024;
  static char* stack_memory = static_cast<char*>(std::malloc(kSize));
  if (stack_memory == nullptr) return;
  stack_t ss{};
  ss.ss_sp = stack_memory;
  ss.ss_size = kSize;
  ss.ss_flags = 0;
  ::sigaltstack(&ss, nullptr);
}

}  // namespace

std::string push_keyboard_flags_sequence(std::uint32_t flags) { return "\x1b[>" + std::to_string(flags) + "u"; }
std::string cursor_up_sequence(std::uint16_t n) { return "\x1b[" + std::to_string(n) + "A"; }
std::string cursor_down_sequence(std::uint16_t n) { return "\x1b[" + std::to_string(n) + "B"; }
std::string cursor_column_sequence(std::uint16_t column_from_one) {
  return "\x1b[" + std::to_string(column_from_one) + "G";
}
std::string set_title_sequence(std::string_view title) {
  std::string s = "\x1b]0;";
  s.append(title);
  s += '\x07';
  return s;
}

Status enable_mouse_selection(Backend& out) { return write_flush(out, seq::kEnableMouseSelection); }
Status disable_mouse_selection(Backend& out) { return write_flush(out, seq::kDisableMouseSelection); }

namespace terminal_modes {

Status enable_raw_mode(int fd) {
  if (g_raw.load()) return ok_status();
  struct termios original {};
  if (::tcgetattr(fd, &original) != 0) {
    return Error(std::string("reading the terminal attributes failed: ") + std::strerror(errno) +
                 "; run tavik in a terminal");
  }
  struct termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_saved_termios = original;
  g_tty_fd.store(fd);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    return Error(std::string("switching the terminal to raw input failed: ") + std::strerror(errno));
  }
  g_raw.store(true);
  return ok_status();
}

Status disable_raw_mode() {
  if (!g_raw.exchange(false)) return ok_status();
  int fd = g_tty_fd.load();
  if (fd >= 0 && ::tcsetattr(fd, TCSANOW, &g_saved_termios) != 0) {
    return Error(std::string("restoring the terminal attributes failed: ") + std::strerror(errno));
  }
  return ok_status();
}

bool raw_mode() { return g_raw.load(); }

Status acquire_alternate_screen(Backend& out) {
  if (g_alt_holders.fetch_add(1) == 0) {
    if (auto st = write_flush(out, seq::kEnterAlternateScreen); !st) {
      g_alt_holders.fetch_sub(1);
      return st;
    }
  }
  return ok_status();
}

Status release_alternate_screen(Backend& out) {
  std::uint32_t held = g_alt_holders.load();
  while (held > 0 && !g_alt_holders.compare_exchange_weak(held, held - 1)) {
  }
  if (held == 1) return write_flush(out, seq::kLeaveAlternateScreen);
  return ok_status();
}

std::uint32_t alternate_screen_holders() { return g_alt_holders.load(); }

Status enable_bracketed_paste(Backend& out) {
  if (auto st = write_flush(out, seq::kEnableBracketedPaste); !st) return st;
  g_paste.store(true);
  return ok_status();
}
Status disable_bracketed_paste(Backend& out) {
  if (!g_paste.exchange(false)) return ok_status();
  return write_flush(out, seq::kDisableBracketedPaste);
}
bool bracketed_paste() { return g_paste.load(); }

Status enable_mouse(Backend& out) {
  if (auto st = enable_mouse_selection(out); !st) return st;
  g_mouse.store(true);
  return ok_status();
}
Status disable_mouse(Backend& out) {
  if (!g_mouse.exchange(false)) return ok_status();
  return disable_mouse_selection(out);
}
bool mouse() { return g_mouse.load(); }

Status push_keyboard_enhancement(Backend& out, std::uint32_t flags) {
  if (auto st = write_flush(out, push_keyboard_flags_sequence(flags)); !st) return st;
  g_keyboard.store(true);
  return ok_status();
}
Status pop_keyboard_enhancement(Backend& out) {
  if (!g_keyboard.exchange(false)) return ok_status();
  return write_flush(out, seq::kPopKeyboardFlags);
}
bool keyboard_enhancement() { return g_keyboard.load(); }

void set_inline_viewport(std::uint16_t height, std::int32_t top) {
  g_inline_top.store(height == 0 ? -1 : top);
  g_inline_height.store(height);
}
void set_inline_viewport_top(std::int32_t top) { g_inline_top.store(top); }
void set_inline_viewport_probe(InlineViewportProbe probe, const void* context) {
  if (probe == nullptr || context == nullptr) {
    g_probe_context.store(nullptr);
    g_probe.store(nullptr);
    return;
  }
  g_probe.store(probe);
  g_probe_context.store(context);
}
std::uint16_t inline_viewport_height() { return g_inline_height.load(); }

void set_output_fd(int fd) { g_out_fd.store(fd); }

void install_crash_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensure_alternate_stack();
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFaultSignals) ::sigaction(sig, &sa, &g_previous[sig]);
    for (int sig : kTerminationSignals) {
      // A handler or an ignore set before (by the program, or nohup) stays: it owns the signal.
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) != 0 || is_function(current) ||
          (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)) {
        continue;
      }
      ::sigaction(sig, &sa, &g_previous[sig]);
    }
    g_previous_terminate = std::set_terminate(on_terminate);
    std::atexit(restore_at_exit);
  });
}

void restore_after_crash() {
  SafeBuffer b;
  bool restored = false;
  if (g_keyboard.exchange(false)) {
    b.add(seq::kPopKeyboardFlags);
    restored = true;
  }
  if (g_mouse.exchange(false)) {
    b.add(seq::kDisableMouseSelection);
    restored = true;
  }
  if (g_paste.exchange(false)) {
    b.add(seq::kDisableBracketedPaste);
    restored = true;
  }
  if (g_alt_holders.exchange(0) != 0) {
    b.add(seq::kLeaveAlternateScreen);
    restored = true;
  }
  std::uint16_t height = g_inline_height.exchange(0);
  std::int32_t top = g_inline_top.exchange(-1);
  const void* context = g_probe_context.exchange(nullptr);
  InlineViewportProbe probe = g_probe.load();
  if (height > 0 && context != nullptr && probe != nullptr) {
    std::uint16_t probed_top = 0;
    std::uint16_t probed_height = 0;
    if (probe(context, &probed_top, &probed_height) && probed_height > 0) {
      top = probed_top;
      height = probed_height;
    }
  }
  if (height > 0) {
    // The modes go first; the viewport's rows follow in writes of their own, as many as it has.
    write_raw(g_out_fd.load(), b.data.data(), b.len);
    b.len = 0;
    clear_inline_rows(g_out_fd.load(), top, height);
    restored = true;
  }
  // A crash runs no destructor: the terminal object that hid the cursor while it drew never shows
  // it again, and the shell would be left without a cursor.
  if (restored) b.add(seq::kShowCursor);
  if (b.len > 0) write_raw(g_out_fd.load(), b.data.data(), b.len);
  if (g_raw.exchange(false)) {
    int fd = g_tty_fd.load();
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved_termios);
  }
}

}  // namespace terminal_modes
}  // namespace tavik::term
