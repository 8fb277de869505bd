#pragma once
// Child processes run to completion with their output captured.
//
// - The child runs in a process group of its own. On time-out or cancellation the WHOLE group
//   is signalled: SIGTERM, then SIGKILL after `kill_grace` (or as soon as the child has exited
//   and its pipes are closed, so nothing of the group outlives the call). SIGTERM first lets a
//   program clean up: git killed outright leaves its `index.lock` behind, and every later git
//   command in that repository then fails until someone deletes it by hand.
// - stdin bytes are written while stdout and stderr are read, so a child that fills its output
//   pipe before reading its input never deadlocks. A child that stops reading early is fine
//   (the rest of the input is discarded; SIGPIPE is ignored in this process).
// - The group dies with this process, however it ends (kill -9 included): a guard process kills
//   it when our end of its pipe closes (group_guard.hpp). A child that ends on its own
//   is withdrawn from the guard, so what it left running in the background on purpose stays up.
// - Captured output is capped per stream: the first half of the cap and the last half are
//   kept, the middle is dropped and counted.
// - A child killed by a signal reports status 128 + the signal number, with the signal also
//   given on its own.
// - When the child exits normally but descendants it left in the background still hold its
//   pipes, reading stops after `exit_drain` and the call returns; those descendants are left
//   running. A shell command may start a server with `&` on purpose: reading on until the pipes
//   close would hold such a call to its time-out and then report a time-out, with a kill, for a
//   command that had ended.
// - Cancellation: set `interrupt`, or cancel (abort) the task awaiting run(). Either way the
//   group is killed as above. An interrupt gives an outcome with `cancelled`; aborting the
//   awaiting task ends the await at once with operation_aborted (see async/runtime.hpp) while
//   the kill and the reaping finish in the background.
// - Must be awaited on the loop thread of a tavik::async::Runtime.

#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::process {

enum class Stream { out, err };

struct Command {
  // Looked up on the child's PATH (the override in `env` if there is one) unless it contains
  // a '/'.
  std::string program;
  std::vector<std::string> args;  // argv[1..]

  // Environment: the parent's (unless inherit_env is false), minus env_remove, plus env.
  bool inherit_env = true;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> env_remove;

  std::optional<std::filesystem::path> cwd;

  // Bytes written to the child's stdin, which is then closed. Without them stdin is
  // /dev/null.
  std::optional<std::string> stdin_data;

  // Sends stderr into the stdout pipe: one interleaved stream, captured in `out`.
  bool merge_stderr = false;

  std::optional<std::chrono::milliseconds> timeout;
  // Once raised, `timeout` no longer applies: the child runs until it ends or is interrupted.
  std::optional<async::InterruptSignal> lift_timeout;
  std::optional<async::InterruptSignal> interrupt;
  std::chrono::milliseconds kill_grace{2000};
  std::chrono::milliseconds exit_drain{500};

  // Captured bytes kept per stream (head half + tail half).
  std::size_t output_cap = 4u << 20;

  // Called on the loop thread with every chunk as it arrives, before capping. Must not throw
  // (an exception cancels the child and is rethrown by run()).
  std::function<void(Stream, std::string_view)> on_output;
};

struct Captured {
  std::string bytes;          // everything, or head + tail when truncated
  std::size_t head_size = 0;  // when truncated: bytes[0, head_size) is the head
  bool truncated = false;
  std::uint64_t dropped = 0;  // bytes left out between head and tail
  std::uint64_t total = 0;    // bytes the child wrote

  std::string_view head() const {
    return truncated ? std::string_view(bytes).substr(0, head_size) : std::string_view(bytes);
  }
  std::string_view tail() const { return truncated ? std::string_view(bytes).substr(head_size) : std::string_view(); }
};

struct Outcome {
  int status = 0;             // exit code, or 128 + signal number
  std::optional<int> signal;  // the signal that ended the child
  bool timed_out = false;
  bool cancelled = false;  // through `interrupt`
  Captured out;
  Captured err;  // empty with merge_stderr
  std::chrono::milliseconds elapsed{0};
  // What went wrong once the child was running, in the platform's words: writing its stdin
  // (a child that ends without reading all of it, a broken pipe, is not a failure), or reading
  // its output and reaping it. What was captured is kept; a child that could not be reaped has
  // status -1.
  std::optional<std::string> stdin_error;
  std::optional<std::string> wait_error;

  // A run whose output or exit could not be read is no success whatever its status says: the
  // status may be the -1 of a child nobody could reap, and the output may stop short.
  bool success() const { return status == 0 && !timed_out && !cancelled && !wait_error; }
};

// Runs `command` to completion. A child that cannot be started is an Error:
// "failed to spawn `prog`: No such file or directory", whose reason() is the platform's own words
// ("No such file or directory") for a caller that frames the failure in its own.
async::Task<Result<Outcome>> run(Command command);

// The file run() would start for `command` (its program looked up on the child's PATH), or the
// error run() would give when there is none: for a caller that starts the program through a
// wrapper of its own and must still tell "not there" from "failed".
Result<std::string> locate_program(const Command& command);

// Keeps the head and the tail of a byte stream within a cap (exposed for the shell tool's own
// capture and for tests).
class CaptureBuffer {
 public:
  explicit CaptureBuffer(std::size_t cap);
  void append(std::string_view chunk);
  Captured finish() &&;

 private:
  std::size_t head_cap_;
  std::size_t tail_cap_;
  std::string head_;
  std::string tail_;
  std::uint64_t total_ = 0;
};

}  // namespace tavik::process
