#pragma once
// Private to the process layer: the guard that kills every child's process group when this
// process ends, however it ends (kill -9 included).
//
// One guard serves the whole process: a tiny shell started at the first child, reading a pipe
// only this process writes to. Each child's group is announced to it when the child starts and
// withdrawn when the child has ended (before it is reaped, while the zombie still holds the
// group id, so the guard never signals a reused id). When the pipe reads end-of-file (this
// process is gone), the guard kills every group still announced with SIGKILL, so a command and
// everything it started die with us. A withdrawn group is left alone: a server a command started
// on purpose with `&` stays up.
//
// A parent-death signal would not do: posix_spawn cannot set one, it reaches only the direct
// child (a pipeline's other members live on), and it fires when the spawning *thread* ends
// rather than the process. One shared guard rather than one per child keeps a child's start to
// a single process start (a guard of its own cost a shell start, waited for, per child).
//
// Should the guard itself be killed, the next announcement or withdrawal starts a new one with
// every group still running. A forked copy of this process starts a guard of its own for its own
// children. Thread-safe.

#include <sys/types.h>

namespace tavik::process::detail {

// Announces process group `pgid`; returns it, or -1 when no guard could be started (the group is
// then unguarded, as nothing better can be done).
pid_t guard_group(pid_t pgid);

// Withdraws a group `guard_group` returned; -1 does nothing.
void release_group(pid_t guarded);

}  // namespace tavik::process::detail
