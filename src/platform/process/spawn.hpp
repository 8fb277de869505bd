#pragma once
// Private to the process layer: starting a child in its own process group with piped
// standard streams, and decoding how it ended.

#include "platform/base/error.hpp"
#include "platform/process/process.hpp"

#include <optional>
#include <string>

#include <spawn.h>
#include <sys/types.h>

namespace tavik::process::detail {

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;  // -1 unless stdin is piped
  int stdout_fd = -1;
  int stderr_fd = -1;  // -1 with merge_stderr
  pid_t guarded_group = -1;  // announced to the group guard (group_guard.hpp); -1 when unguarded
};

// The file spawn_child would start for `cmd`, or its error.
Result<std::string> locate(const Command& cmd);

// Own process group; default signal dispositions and an empty mask, whatever this process
// ignores or blocks (SIGPIPE above all).
void set_own_group(posix_spawnattr_t& attr);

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
