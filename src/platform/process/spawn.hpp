#pragma once
// Private to the process layer: starting a child in its own process group with piped
// standard streams, and decoding how it ended.

#include "platform/base/error.hpp"
#include "platform/process/process.hpp"

#include <optional>
#include <string>

#include <sys/types.h>

namespace tavik::process::detail {

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;  // -1 unless stdin is piped
  int stdout_fd = -1;
  int stderr_fd = -1;  // -1 with merge_stderr
  int guard_fd = -1;   // the group guard's line (see start_group_guard); -1 when none could start
};

// Starts the guard of process group `pgid` and returns the one descriptor that keeps it waiting
// (close-on-exec, owned by the caller), or -1 when no guard could start.
//
// The guard is a tiny shell that waits on a pipe only this process writes to. When this process
// ends in any way, kill -9 included, the pipe reads end-of-file and the guard kills the whole
// group with SIGKILL, so a command and everything it started die with us. A parent-death signal
// would not do: posix_spawn cannot set one, it reaches only the direct child (a pipeline's other
// members live on), and it fires when the spawning *thread* ends rather than the process.
// `release_group_guard` is the normal end: the guard leaves the group alone (a server a command
// started on purpose with `&` stays up).
int start_group_guard(pid_t pgid);
void release_group_guard(int guard_fd);

// Starts `cmd` (program, args, env, cwd, merge_stderr); stdin is a pipe when `pipe_stdin`,
// else /dev/null. The returned descriptors are close-on-exec and owned by the caller.
Result<Spawned> spawn_child(const Command& cmd, bool pipe_stdin);

// Exit code, or 128 + signal number (and the signal) for a child killed by a signal.
int decode_status(int raw_wait_status, std::optional<int>* signal);

// Writes to a pipe whose reader has gone must fail with EPIPE, not kill this process.
void ignore_sigpipe_once();

// A pidfd for `pid` (readable once it exits), or -1 where the kernel has none.
int open_pidfd(pid_t pid);

}  // namespace tavik::process::detail
