#pragma once
// A long-lived child spoken to through its pipes (stdio MCP servers and the like). Spawning
// follows run() (program lookup, env, cwd, own process group, default signal dispositions,
// "failed to spawn `prog`: ..." errors); stdin, stdout and stderr are pipes.
//
// - The pipe ends are taken out of the Child (take_stdin/take_stdout/take_stderr) and handed
//   to the tasks that use them: a reader task, a stderr-drain task, a writer. Each end is used
//   by one task at a time, on the loop thread.
// - Dropping the Child of a child still running kills its whole group (SIGKILL) and reaps it;
//   terminate() is the polite way (SIGTERM to the group, SIGKILL after a grace period).
// - Cancelling a pending read, write or wait follows the runtime's rule (operation_aborted is
//   thrown; see async/runtime.hpp); no byte already read is lost by a cancelled read_line().

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/process/process.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tavik::process {

struct ExitStatus {
  int status = 0;             // exit code, or 128 + signal number
  std::optional<int> signal;  // the signal that ended the child
};

// The child's stdin. Closing or dropping it sends end-of-file.
class ChildStdin {
 public:
  ChildStdin(ChildStdin&&) noexcept;
  ChildStdin& operator=(ChildStdin&&) noexcept;
  ~ChildStdin();

  // Writes every byte. An error once the child has closed its end ("... Broken pipe"), whose
  // reason is the system's own text ("Broken pipe").
  async::Task<Status> write_all(std::string bytes);
  void close();

  struct Impl;

 private:
  friend class Child;
  explicit ChildStdin(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// One of the child's output streams.
class ChildOutput {
 public:
  ChildOutput(ChildOutput&&) noexcept;
  ChildOutput& operator=(ChildOutput&&) noexcept;
  ~ChildOutput();

  // The next bytes as they arrive; nullopt at end of stream.
  async::Task<std::optional<std::string>> read_some();

  // Once a read gave nullopt: why the stream ended when a read failed; nullopt at a clean end.
  std::optional<std::string> read_error() const;

  // The next line without its '\n' (a last line without one too); nullopt at end of stream.
  // A line longer than `max_line` bytes is an error (the stream is then unusable).
  async::Task<Result<std::optional<std::string>>> read_line(std::size_t max_line = 64u << 20);

  // Whether the line read_line() gave last ended at a '\n'; false for a last line the stream
  // ended without one (a '\r' at its end is then no part of a line ending).
  bool line_ended_at_line_feed() const;

  struct Impl;

 private:
  friend class Child;
  explicit ChildOutput(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class Child {
 public:
  // Loop thread. Uses program, args, env, cwd and merge_stderr of `command` (with
  // merge_stderr there is no stderr stream).
  static async::Task<Result<Child>> spawn(Command command);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  int pid() const;

  // Each available once.
  std::optional<ChildStdin> take_stdin();
  std::optional<ChildOutput> take_stdout();
  std::optional<ChildOutput> take_stderr();

  // Waits for the child to exit and reaps it (at once when it already has).
  async::Task<ExitStatus> wait();

  // The status if the child has exited (reaping it), without waiting.
  std::optional<ExitStatus> try_wait();

  // SIGTERM to the group; SIGKILL to the group when the child is still there after `grace`;
  // then waits. Whatever is left of the group once the child is gone gets SIGKILL too.
  async::Task<ExitStatus> terminate(std::chrono::milliseconds grace = std::chrono::seconds(2));

  struct State;

 private:
  Child() = default;
  std::shared_ptr<State> state_;
  std::optional<ChildStdin> stdin_;
  std::optional<ChildOutput> stdout_;
  std::optional<ChildOutput> stderr_;
};

}  // namespace tavik::process
