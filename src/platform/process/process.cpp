#include "platform/process/process.hpp"

#include "platform/async/condition.hpp"
#include "platform/process/group_guard.hpp"
#include "platform/process/spawn.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::process {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// ---- capture ----

CaptureBuffer::CaptureBuffer(std::size_t cap) : head_cap_(cap - cap / 2), tail_cap_(cap / 2) {}

void CaptureBuffer::append(std::string_view chunk) {
  total_ += chunk.size();
  if (head_.size() < head_cap_) {
    auto take = std::min(chunk.size(), head_cap_ - head_.size());
    head_.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
  }
  if (chunk.empty()) return;
  if (chunk.size() >= tail_cap_) {
    tail_.assign(chunk.substr(chunk.size() - tail_cap_));
    return;
  }
  tail_.append(chunk);
  // Trim lazily so that appending stays amortised linear.
  if (tail_.size() > 2 * tail_cap_ + 4096) tail_.erase(0, tail_.size() - tail_cap_);
}

Captured CaptureBuffer::finish() && {
  Captured c;
  c.total = total_;
  if (tail_.size() > tail_cap_) tail_.erase(0, tail_.size() - tail_cap_);
  std::uint64_t kept = head_.size() + tail_.size();
  c.head_size = head_.size();
  c.truncated = kept < total_;
  c.dropped = total_ - kept;
  c.bytes = std::move(head_);
  c.bytes += tail_;
  return c;
}

namespace {

using detail::decode_status;
using detail::Spawned;

// One running child and everything that watches it. Lives as long as any of its pending
// operations; every handler runs on the loop thread.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(asio::any_io_executor ex, Command cmd, Spawned s)
      : ex_(ex),
        cmd_(std::move(cmd)),
        pid_(s.pid),
        guarded_group_(s.guarded_group),
        out_pipe_(ex),
        err_pipe_(ex),
        in_pipe_(ex),
        exit_watch_(ex),
        poll_timer_(ex),
        timeout_timer_(ex),
        grace_timer_(ex),
        drain_timer_(ex),
        out_cap_(cmd_.output_cap),
        err_cap_(cmd_.output_cap),
        started_(Clock::now()) {
    out_pipe_.assign(s.stdout_fd);
    if (s.stderr_fd >= 0) {
      err_pipe_.assign(s.stderr_fd);
    } else {
      err_eof_ = true;
    }
    if (s.stdin_fd >= 0) in_pipe_.assign(s.stdin_fd);
  }

  ~Run() {
    // Only reached unreaped when the runtime is torn down under a running child: make sure
    // nothing of its group survives us.
    if (!reaped_ && pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      detail::release_group(guarded_group_);
      int raw = 0;
      while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
      }
    }
  }

  void start() {
    read(Stream::out);
    if (!err_eof_) read(Stream::err);
    write_stdin();
    watch_exit();
    if (cmd_.timeout) {
      timeout_timer_.expires_after(*cmd_.timeout);
      timeout_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        // A child that already exited on its own is not timed out; the drain bounds the rest.
        if (ec || self->finished_ || self->kill_started_ || self->exited_) return;
        self->timed_out_ = true;
        self->begin_kill();
      });
    }
    if (cmd_.timeout && cmd_.lift_timeout) {
      lift_watch_ = async::spawn(watch_lift(*cmd_.lift_timeout, weak_from_this())).abort_handle();
    }
    if (cmd_.interrupt) {
      interrupt_watch_ = async::spawn(watch_interrupt(*cmd_.interrupt, weak_from_this())).abort_handle();
    }
  }

  // The caller stopped waiting: stop calling back into it and kill the child.
  void caller_cancelled() {
    caller_gone_ = true;
    if (finished_ || kill_started_) return;
    cancelled_ = true;
    begin_kill();
  }

  bool finished() const { return finished_; }
  async::Condition& done() { return done_; }
  std::exception_ptr callback_error() const { return callback_error_; }
  Outcome take_outcome() { return std::move(outcome_); }

 private:
  static async::Task<void> watch_interrupt(async::InterruptSignal sig, std::weak_ptr<Run> weak) {
    co_await sig.wait();
    if (auto self = weak.lock()) {
      if (!self->finished_ && !self->kill_started_) {
        self->cancelled_ = true;
        self->begin_kill();
      }
    }
  }

  static async::Task<void> watch_lift(async::InterruptSignal sig, std::weak_ptr<Run> weak) {
    co_await sig.wait();
    if (auto self = weak.lock()) {
      if (!self->finished_ && !self->kill_started_) self->timeout_timer_.cancel();
    }
  }

  asio::posix::stream_descriptor& pipe(Stream s) { return s == Stream::out ? out_pipe_ : err_pipe_; }

  void read(Stream s) {
    auto& buf = s == Stream::out ? out_buf_ : err_buf_;
    pipe(s).async_read_some(
        asio::buffer(buf),
        [self = shared_from_this(), s](boost::system::error_code ec, std::size_t n) { self->on_read(s, ec, n); });
  }

  void on_read(Stream s, boost::system::error_code ec, std::size_t n) {
    auto& buf = s == Stream::out ? out_buf_ : err_buf_;
    if (n > 0) {
      std::string_view chunk(buf.data(), n);
      (s == Stream::out ? out_cap_ : err_cap_).append(chunk);
      if (cmd_.on_output && !caller_gone_ && !callback_error_) {
        try {
          cmd_.on_output(s, chunk);
        } catch (...) {
          callback_error_ = std::current_exception();
          if (!kill_started_) {
            cancelled_ = true;
            begin_kill();
          }
        }
      }
    }
    if (!ec) {
      read(s);
      return;
    }
    // The end of the stream, or the drain giving up on descendants that hold it: anything else
    // lost output the caller would take as whole.
    if (ec != asio::error::eof && ec != asio::error::operation_aborted && !outcome_.wait_error) {
      outcome_.wait_error = ec.message();
    }
    boost::system::error_code ignored;
    pipe(s).close(ignored);
    (s == Stream::out ? out_eof_ : err_eof_) = true;
    check_done();
  }

  void write_stdin() {
    if (!in_pipe_.is_open()) return;
    asio::async_write(in_pipe_, asio::buffer(*cmd_.stdin_data),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        // A child that stopped reading (EPIPE) is done with its input, and one
                        // that exits before reading any wins or loses the race with this write
                        // by timing alone: counting that as a failure would fail the same
                        // command at random. A pipe closed under the write belongs to a run that
                        // already ended. Any other error is the write's own.
                        if (ec && ec != asio::error::broken_pipe && ec != asio::error::operation_aborted &&
                            !self->outcome_.stdin_error) {
                          self->outcome_.stdin_error = ec.message();
                        }
                        boost::system::error_code ignored;
                        self->in_pipe_.close(ignored);
                        self->cmd_.stdin_data.reset();
                      });
  }

  void watch_exit() {
    int fd = detail::open_pidfd(pid_);
    if (fd >= 0) {
      exit_watch_.assign(fd);
      exit_watch_.async_wait(asio::posix::stream_descriptor::wait_read,
                             [self = shared_from_this()](boost::system::error_code) { self->on_exit(); });
      return;
    }
    poll_exit();  // kernels without pidfd
  }

  void poll_exit() {
    siginfo_t info{};
    const int got = ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT);
    // ECHILD: the child is gone already, reaped by the kernel (finish() says so).
    if ((got == 0 && info.si_pid == pid_) || (got < 0 && errno == ECHILD)) {
      on_exit();
      return;
    }
    poll_timer_.expires_after(std::chrono::milliseconds(10));
    poll_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->poll_exit();
    });
  }

  // The child has exited (it stays a zombie until finish(), which keeps its process-group id
  // from being reused while we may still signal the group).
  void on_exit() {
    if (exited_) return;
    exited_ = true;
    if (!kill_started_) start_drain();
    check_done();
  }

  // Bounds how long pipes held open by descendants keep us waiting: a server the command started
  // with `&` holds them for as long as it runs, and waiting on it would turn a command that ended
  // into a time-out.
  void start_drain() {
    if (out_eof_ && err_eof_) return;
    drain_timer_.expires_after(cmd_.exit_drain);
    drain_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      boost::system::error_code ignored;
      if (!self->out_eof_) self->out_pipe_.cancel(ignored);
      if (!self->err_eof_) self->err_pipe_.cancel(ignored);
    });
  }

  void begin_kill() {
    kill_started_ = true;
    // Asked to end first, killed only after the grace: a program killed outright cannot remove
    // its lock files (git's `index.lock`), which then block every later command on the same data.
    // A program that ends on the request ends the wait with it (check_done), so the grace costs
    // nothing there.
    ::kill(-pid_, SIGTERM);
    // A stopped member (say, one that tried to read the terminal from our background group)
    // only acts on SIGTERM once continued.
    ::kill(-pid_, SIGCONT);
    grace_timer_.expires_after(cmd_.kill_grace);
    grace_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->finished_) return;
      ::kill(-self->pid_, SIGKILL);
      self->start_drain();
    });
  }

  void check_done() {
    if (finished_ || !exited_ || !out_eof_ || !err_eof_) return;
    if (kill_started_) ::kill(-pid_, SIGKILL);  // whatever of the group is left
    finish();
  }

  void finish() {
    finished_ = true;
    // Before the reap: the unreaped child still holds the group id the guard would signal.
    detail::release_group(std::exchange(guarded_group_, -1));
    int raw = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &raw, 0);
    } while (got < 0 && errno == EINTR);
    const int reap_errno = errno;
    reaped_ = true;
    outcome_.status = got == pid_ ? decode_status(raw, &outcome_.signal) : -1;
    // Say so rather than pass -1 off as the child's own code (a parent that ignores SIGCHLD
    // hands that setting to us, and the kernel then reaps our children itself).
    if (got != pid_ && !outcome_.wait_error) outcome_.wait_error = std::strerror(reap_errno);
    outcome_.timed_out = timed_out_;
    outcome_.cancelled = cancelled_;
    outcome_.out = std::move(out_cap_).finish();
    outcome_.err = std::move(err_cap_).finish();
    outcome_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);

    boost::system::error_code ignored;
    in_pipe_.close(ignored);
    exit_watch_.close(ignored);
    poll_timer_.cancel();
    timeout_timer_.cancel();
    grace_timer_.cancel();
    drain_timer_.cancel();
    interrupt_watch_.abort();
    lift_watch_.abort();
    done_.notify_all();
  }

  asio::any_io_executor ex_;
  Command cmd_;
  pid_t pid_;
  pid_t guarded_group_;
  asio::posix::stream_descriptor out_pipe_, err_pipe_, in_pipe_, exit_watch_;
  asio::steady_timer poll_timer_, timeout_timer_, grace_timer_, drain_timer_;
  std::array<char, 65536> out_buf_{};
  std::array<char, 65536> err_buf_{};
  CaptureBuffer out_cap_, err_cap_;
  Clock::time_point started_;
  async::AbortHandle interrupt_watch_;
  async::AbortHandle lift_watch_;
  async::Condition done_;

  bool out_eof_ = false;
  bool err_eof_ = false;
  bool exited_ = false;
  bool reaped_ = false;
  bool kill_started_ = false;
  bool timed_out_ = false;
  bool cancelled_ = false;
  bool caller_gone_ = false;
  bool finished_ = false;
  std::exception_ptr callback_error_;
  Outcome outcome_;
};

}  // namespace

Result<std::string> locate_program(const Command& command) { return detail::locate(command); }

async::Task<Result<Outcome>> run(Command command) {
  detail::ignore_sigpipe_once();
  auto spawned = detail::spawn_child(command, command.stdin_data.has_value());
  if (!spawned) co_return std::move(spawned).error();

  auto ex = co_await asio::this_coro::executor;
  auto child = std::make_shared<Run>(ex, std::move(command), *spawned);
  child->start();

  std::exception_ptr aborted;
  try {
    for (;;) {
      auto seen = child->done().epoch();
      if (child->finished()) break;
      co_await child->done().wait(seen);
    }
  } catch (...) {
    aborted = std::current_exception();
  }
  if (aborted) {
    child->caller_cancelled();
    std::rethrow_exception(aborted);
  }
  if (auto e = child->callback_error()) std::rethrow_exception(e);
  co_return child->take_outcome();
}

}  // namespace tavik::process
