/*
 * Starts a child process and drives it from the event loop through coroutines: spawn() wraps each
 * pipe descriptor in a stream, and the caller takes those ends out and uses them apart from the
 * Child. Each end and the child's state sit behind shared pointers that the running coroutines
 * copy, so a suspended operation outlives the object it was called on. Exit is handled in two
 * steps: exited() only observes it and leaves a zombie, then State::reap() collects the status and
 * caches it. That order keeps the process-group id reserved while the group may still be
 * signalled.
 */
#include "platform/process/child.hpp"

#include "platform/process/group_guard.hpp"
#include "platform/process/spawn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tavik::process {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Reads and writes here take their error as a plain value through as_tuple, so a cancellation
// would look like an ordinary pipe failure. This turns it back into the exception that the runtime
// expects.
void throw_if_aborted(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

}  // namespace

// ---- stdin ----

struct ChildStdin::Impl {
  explicit Impl(asio::any_io_executor ex, int fd) : pipe(ex, fd) {}
  asio::posix::stream_descriptor pipe;
};

ChildStdin::ChildStdin(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildStdin::ChildStdin(ChildStdin&&) noexcept = default;
ChildStdin& ChildStdin::operator=(ChildStdin&& other) noexcept {
  if (this != &other) {
    // Closed explicitly because a pending write_all() holds its own reference to the old pipe:
    // replacing the pointer alone would leave the descriptor open and the child without its
    // end-of-file.
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
ChildStdin::~ChildStdin() { close(); }

void ChildStdin::close() {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->pipe.close(ignored);
}

// `bytes` is taken by value so that it lives in the coroutine frame, where the buffer stays valid
// while the write is suspended. A moved-from object and a closed pipe both give the same error.
async::Task<Status> ChildStdin::write_all(std::string bytes) {
  auto impl = impl_;
  if (!impl || !impl->pipe.is_open()) {
    co_return Error("cannot write to the child's stdin: it is closed");
  }
  auto [ec, n] = co_await asio::async_write(impl->pipe, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  (void)n;
  throw_if_aborted(ec);
  if (ec) co_return Error("cannot write to the child's stdin: " + ec.message(), ec.message());
  co_return ok_status();
}

// ---- output ----

struct ChildOutput::Impl {
  explicit Impl(asio::any_io_executor ex, int fd) : pipe(ex, fd) {}
  asio::posix::stream_descriptor pipe;
  std::string pending;      // read but not yet handed out
  std::size_t scanned = 0;  // bytes of `pending` known to hold no '\n'
  bool eof = false;
  bool line_feed = true;  // the last line handed out ended at a '\n'
  std::optional<std::string> error;  // what ended the stream, when it was no clean end
  std::array<char, 65536> buf{};
};

namespace {

// Reads more into `pending`; false once the stream has ended.
async::Task<bool> fill(std::shared_ptr<ChildOutput::Impl> impl) {
  if (impl->eof) co_return false;
  auto [ec, n] = co_await impl->pipe.async_read_some(asio::buffer(impl->buf), asio::as_tuple(asio::use_awaitable));
  // Stored before the cancellation check below, so bytes that did arrive stay in `pending` for the
  // next read.
  if (n > 0) impl->pending.append(impl->buf.data(), n);
  throw_if_aborted(ec);
  if (ec) {
    impl->eof = true;
    if (ec != asio::error::eof) impl->error = ec.message();
    boost::system::error_code ignored;
    impl->pipe.close(ignored);
  }
  co_return n > 0 || !impl->eof;
}

}  // namespace

ChildOutput::ChildOutput(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildOutput::ChildOutput(ChildOutput&&) noexcept = default;
ChildOutput& ChildOutput::operator=(ChildOutput&&) noexcept = default;
ChildOutput::~ChildOutput() = default;

// Hands out what read_line() left in `pending` before it reads the pipe again.
async::Task<std::optional<std::string>> ChildOutput::read_some() {
  auto impl = impl_;
  if (!impl) co_return std::nullopt;
  while (impl->pending.empty()) {
    if (!co_await fill(impl) && impl->pending.empty()) co_return std::nullopt;
  }
  std::string out = std::move(impl->pending);
  impl->pending.clear();
  // An old offset would make the next read_line() start its search past the beginning of new data.
  impl->scanned = 0;
  co_return out;
}

std::optional<std::string> ChildOutput::read_error() const {
  if (!impl_) return std::nullopt;
  return impl_->error;
}

// Searches only bytes not seen before. With "ab" pending, `scanned` becomes 2; when "c\nd" arrives
// the search starts at 2, finds the '\n' at 3, returns "abc" and leaves "d". An empty line comes
// back as an empty string, distinct from the nullopt at end of stream.
async::Task<Result<std::optional<std::string>>> ChildOutput::read_line(std::size_t max_line) {
  auto impl = impl_;
  if (!impl) co_return std::optional<std::string>();
  for (;;) {
    auto nl = impl->pending.find('\n', impl->scanned);
    if (nl != std::string::npos) {
      std::string line = impl->pending.substr(0, nl);
      impl->pending.erase(0, nl + 1);
      impl->scanned = 0;
      impl->line_feed = true;
      co_return std::optional<std::string>(std::move(line));
    }
    impl->scanned = impl->pending.size();
    // With `max_line` 4, an unfinished "abcd" is still accepted and "abcde" fails. The bytes stay
    // pending, so calling again gives the same error.
    if (impl->pending.size() > max_line) {
      co_return Error("the child wrote a line longer than " + std::to_string(max_line) + " bytes");
    }
    if (!co_await fill(impl)) {
      if (impl->pending.empty()) co_return std::optional<std::string>();
      std::string last = std::move(impl->pending);
      impl->pending.clear();
      impl->scanned = 0;
      impl->line_feed = false;
      co_return std::optional<std::string>(std::move(last));
    }
  }
}

bool ChildOutput::line_ended_at_line_feed() const { return !impl_ || impl_->line_feed; }

// ---- the child ----

struct Child::State {
  pid_t pid = -1;
  pid_t guarded_group = -1;  // see detail::guard_group
  std::optional<asio::posix::stream_descriptor> pidfd;
  std::optional<ExitStatus> status;  // once reaped

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { release_guard(); }

  void release_guard() { detail::release_group(std::exchange(guarded_group, -1)); }

  // Blocks until the child exits, so the coroutines await exited() first. A second caller finds
  // `status` set and does nothing; if waitpid fails, the status is recorded as -1.
  void reap() {
    if (status) return;
    release_guard();  // while the zombie still holds the group id
    int raw = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &raw, 0);
    } while (got < 0 && errno == EINTR);
    ExitStatus s;
    s.status = got == pid ? detail::decode_status(raw, &s.signal) : -1;
    status = s;
  }
};

namespace {

// Completes once the child has exited (it stays a zombie: the caller reaps).
async::Task<void> exited(std::shared_ptr<Child::State> st) {
  if (st->status) co_return;
  if (st->pidfd) {
    // A pidfd becomes readable when its process exits.
    co_await st->pidfd->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    co_return;
  }
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place. While the child runs, waitid succeeds with `si_pid`
    // still 0, so the loop sleeps; a failure ends the wait and leaves reap() to record it.
    int rc = ::waitid(P_PID, st->pid, &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0 || info.si_pid == st->pid) co_return;
    co_await async::sleep(10ms);
  }
}

}  // namespace

async::Task<Result<Child>> Child::spawn(Command command) {
  // Without this, writing to a child that closed its stdin would raise SIGPIPE here instead of
  // returning an error.
  detail::ignore_sigpipe_once();
  auto spawned = detail::spawn_child(command, /*pipe_stdin=*/true);
  if (!spawned) co_return std::move(spawned).error();
  auto ex = co_await asio::this_coro::executor;
  Child child;
  child.state_ = std::make_shared<State>();
  child.state_->pid = spawned->pid;
  child.state_->guarded_group = spawned->guarded_group;
  int pidfd = detail::open_pidfd(spawned->pid);
  // When no pidfd can be opened the field stays empty and exited() polls every 10 ms.
  if (pidfd >= 0) child.state_->pidfd.emplace(ex, pidfd);
  child.stdin_.emplace(ChildStdin(std::make_shared<ChildStdin::Impl>(ex, spawned->stdin_fd)));
  child.stdout_.emplace(ChildOutput(std::make_shared<ChildOutput::Impl>(ex, spawned->stdout_fd)));
  if (spawned->stderr_fd >= 0) {
    child.stderr_.emplace(ChildOutput(std::make_shared<ChildOutput::Impl>(ex, spawned->stderr_fd)));
  }
  co_return child;
}

Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // `old` takes over the current child and is destroyed at the end of this block, which kills
    // that child if it has not been reaped.
    Child old(std::move(*this));
    state_ = std::move(other.state_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() {
  // Once reaped, the pid may belong to another process, so nothing may be signalled.
  if (!state_ || state_->status) return;
  pid_t pid = state_->pid;
  ::kill(-pid, SIGKILL);
  state_->release_guard();
  int raw = 0;
  if (::waitpid(pid, &raw, WNOHANG) == pid) return;
  // Reap without holding up the loop thread (a dying child can take a moment).
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int Child::pid() const { return state_ ? state_->pid : -1; }

// Exchanged rather than moved: a moved-from optional still counts as holding a value, and a second
// take would return an empty shell instead of nullopt.
std::optional<ChildStdin> Child::take_stdin() { return std::exchange(stdin_, std::nullopt); }
std::optional<ChildOutput> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }
std::optional<ChildOutput> Child::take_stderr() { return std::exchange(stderr_, std::nullopt); }

// Must not be called on a moved-from Child. A cancelled wait leaves the child unreaped, so it can
// be waited for again.
async::Task<ExitStatus> Child::wait() {
  auto st = state_;
  co_await exited(st);
  st->reap();
  co_return *st->status;
}

std::optional<ExitStatus> Child::try_wait() {
  if (!state_) return std::nullopt;
  if (state_->status) return state_->status;
  int raw = 0;
  if (::waitpid(state_->pid, &raw, WNOHANG) != state_->pid) return std::nullopt;
  state_->release_guard();
  ExitStatus s;
  s.status = detail::decode_status(raw, &s.signal);
  state_->status = s;
  return s;
}

async::Task<ExitStatus> Child::terminate(std::chrono::milliseconds grace) {
  auto st = state_;
  if (st->status) co_return *st->status;
  ::kill(-st->pid, SIGTERM);
  ::kill(-st->pid, SIGCONT);  // stopped members act on SIGTERM only once continued
  // Grace ran out with the child still there; SIGKILL cannot be ignored, so the second wait needs
  // no limit.
  if (!co_await async::timeout_void(grace, exited(st))) {
    ::kill(-st->pid, SIGKILL);
    co_await exited(st);
  }
  // The unreaped child still holds the group id, so this reaches only its own group.
  ::kill(-st->pid, SIGKILL);
  st->reap();
  co_return *st->status;
}

}  // namespace tavik::process
