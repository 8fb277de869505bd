/*
 * Runs a child on a pseudo-terminal and keeps what it prints in one growing buffer. Reading goes
 * through read_some, which write, wait_for, drain and wait_exit call while they wait, so that the
 * child is not stuck on a full terminal; it also answers cursor queries through write. wait_for
 * and wait_exit reap the child and store its status, after which neither the destructor nor a
 * later wait touches the pid.
 */
#include "support/pty/pty_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace tavik::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as no limit, so a deadline that has just
// passed could block for good.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Result<PtyProcess> PtyProcess::spawn(const std::vector<std::string>& argv, PtyOptions options) {
  if (argv.empty()) return Error("no program given to run on the pty");

  // Everything the child needs is built before fork: after it only exec may run.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The order decides which value wins: inherited entries, then TERM, then removals, then
  // options.env. Naming TERM in unset_env removes this default too, while a name in both lists
  // ends up set.
  env["TERM"] = "xterm-256color";
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& entry : options.env) {
    // Split at the first equals sign, so A=b=c gives the name A and the value b=c; an entry
    // without one is skipped.
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  struct winsize ws {};
  ws.ws_col = options.columns;
  ws.ws_row = options.rows;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return Error(std::string("forkpty failed: ") + std::strerror(errno));
  if (pid == 0) {
    ::execvpe(argp[0], argp.data(), envp.data());
    static constexpr char kMsg[] = "pty harness: exec failed\n";
    [[maybe_unused]] ssize_t n = ::write(2, kMsg, sizeof kMsg - 1);
    ::_exit(127);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  return PtyProcess(pid, master, std::move(options));
}

PtyProcess::PtyProcess(PtyProcess&& o) noexcept
    : pid_(o.pid_),
      master_(o.master_),
      options_(std::move(o.options_)),
      output_(std::move(o.output_)),
      status_(o.status_),
      signaled_(o.signaled_) {
  // With pid_ and master_ at -1, the moved-from object's destructor neither kills the child nor
  // closes the descriptor that this object now owns.
  o.pid_ = -1;
  o.master_ = -1;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (master_ >= 0) ::close(master_);
}

Status PtyProcess::write(std::string_view bytes) {
  // One limit for the whole call, checked when the terminal takes no more bytes.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The program is not reading fast enough: keep its output flowing while we wait, or a
      // program blocked on writing would never read.
      if (Clock::now() > deadline) return Error("the program on the pty stopped reading input");
      read_some(std::chrono::milliseconds(5));
      continue;
    }
    return Error(std::string("writing to the pty failed: ") + std::strerror(errno));
  }
  return ok_status();
}

Status PtyProcess::paste(std::string_view text) {
  std::string bytes = "\x1b[200~";
  bytes.append(text);
  bytes += "\x1b[201~";
  return write(bytes);
}

std::string PtyProcess::read_some(std::chrono::milliseconds timeout) {
  std::string got;
  if (master_ < 0) return got;
  auto deadline = Clock::now() + timeout;
  while (true) {
    pollfd p{master_, POLLIN, 0};
    // Waits for the first bytes up to the deadline; once some are in, a zero time-out picks up
    // what is already there and ends the loop when nothing is.
    int n = ::poll(&p, 1, got.empty() ? remaining_ms(deadline) : 0);
    if (n <= 0) break;
    char buf[65536];
    ssize_t r = ::read(master_, buf, sizeof buf);
    if (r > 0) {
      got.append(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // EIO: every slave side is closed (the program ended)
  }
  // The query is 4 bytes long, so stepping back 3 finds one split across two reads without
  // matching one that was already complete. With 10 bytes stored, the search starts at 7.
  std::size_t from = output_.size() >= 3 ? output_.size() - 3 : 0;
  output_ += got;
  if (!got.empty() && options_.cursor_position) answer_queries(from);
  return got;
}

void PtyProcess::answer_queries(std::size_t from) {
  static constexpr std::string_view kQuery = "\x1b[6n";
  for (auto at = output_.find(kQuery, from); at != std::string::npos; at = output_.find(kQuery, at + kQuery.size())) {
    // The option holds a 0-based column and row, the reply a 1-based row and column: {4, 2} is
    // answered with ESC[3;5R.
    std::string reply = "\x1b[" + std::to_string(options_.cursor_position->second + 1) + ";" +
                        std::to_string(options_.cursor_position->first + 1) + "R";
    (void)write(reply);
  }
}

bool PtyProcess::wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    if (output_.size() >= from && output_.find(needle, from) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::string got = read_some(std::chrono::milliseconds(remaining_ms(deadline)));
    if (got.empty() && status_) return output_.find(needle, from) != std::string::npos;
    if (got.empty()) {
      // Nothing came: the program may have ended.
      int st = 0;
      if (!status_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        // Collects what the child wrote just before it ended, so that the next pass of the loop
        // searches it too. An exit code of 3 is stored as 3, death by signal 9 as 137.
        read_some(std::chrono::milliseconds(50));
        signaled_ = WIFSIGNALED(st);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
    }
  }
}

void PtyProcess::drain(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (read_some(std::min(quiet, std::chrono::milliseconds(remaining_ms(deadline)))).empty()) {
      return;
    }
  }
}

Status PtyProcess::resize(std::uint16_t columns, std::uint16_t rows) {
  struct winsize ws {};
  ws.ws_col = columns;
  ws.ws_row = rows;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) {
    return Error(std::string("resizing the pty failed: ") + std::strerror(errno));
  }
  return ok_status();
}

Result<struct termios> PtyProcess::attributes() const {
  // The attributes live with the terminal (the slave side); open it briefly to read them.
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    return Error(std::string("ptsname failed: ") + std::strerror(errno));
  }
  // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal.
  int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error(std::string("opening the pty slave failed: ") + std::strerror(errno));
  struct termios t {};
  int rc = ::tcgetattr(fd, &t);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Error(std::string("tcgetattr failed: ") + std::strerror(err));
  return t;
}

Status PtyProcess::signal(int sig) {
  if (::kill(pid_, sig) != 0) return Error(std::string("kill failed: ") + std::strerror(errno));
  return ok_status();
}

std::optional<int> PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
  // A reaped child cannot be waited for again, so the stored status answers later calls, also when
  // wait_for did the reaping.
  if (status_) return status_;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      read_some(std::chrono::milliseconds(50));
      signaled_ = WIFSIGNALED(st);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Slices of at most 20 ms alternate reading with the exit check, so a child that fills the
    // terminal can go on to its end. The deadline is checked after waitpid, so a zero time-out
    // still polls once.
    read_some(std::chrono::milliseconds(std::min(20, remaining_ms(deadline))));
  }
}

}  // namespace tavik::testing
