#pragma once
// A lock that is a file's presence: whoever creates the lock file holds the lock, and releasing
// deletes it. Shared folders that several processes change (a task list, a team's files) are
// guarded this way so that any reader can see at a glance that a change is under way.
//
// The file is never empty: it is written whole under a temporary name (never ending in ".json",
// so directory scans for records skip it), then hard-linked to the lock name, which fails when
// the lock exists. It records its owner (process id, host name, the process's start time), and
// the holder also keeps flock(2) on it while it holds the lock.
//
// A lock file left by a process that died is broken (kept, it would refuse every change to what it
// guards until someone deleted it by hand), and only when all of these hold: a flock on
// it succeeds (no live holder), it still is the file the path names, it is older than
// `stale_after`, it names this host, and its owner process is gone (no such process id, or one
// that started at another time). Anything unclear leaves the lock in place: a lock wrongly broken
// loses writes, a lock wrongly kept only delays them.
//
// Every call blocks the calling thread (sleeps while waiting): call it from a blocking-work
// thread, never from the event loop.

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/base/error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

struct OwnedLockOptions {
  // Attempts after the first; between attempt n and n+1 the caller sleeps min(5n, 95) + 5 ms.
  int retries = 30;
  std::chrono::milliseconds stale_after{1000};
};

class OwnedLockFile {
 public:
  // Takes the lock at `path` (a file 0600), creating its directory (0700) when missing. Errors: "failed to create lock
  // dir <dir>" and "failed to acquire lock <path>" (busy after every attempt, or the file
  // system refused).
  static Result<OwnedLockFile> acquire(const std::filesystem::path& path, const OwnedLockOptions& options = {});

  OwnedLockFile(OwnedLockFile&&) noexcept = default;
  OwnedLockFile& operator=(OwnedLockFile&& other) noexcept;
  OwnedLockFile(const OwnedLockFile&) = delete;
  OwnedLockFile& operator=(const OwnedLockFile&) = delete;
  ~OwnedLockFile() { release(); }

  const std::filesystem::path& path() const { return path_; }
  // Deletes the lock file (only while it is still ours) and drops the flock. Idempotent; a failed
  // deletion is ignored.
  void release();

 private:
  OwnedLockFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path path_;
};

// What this process writes into its lock files.
std::string lock_owner_text();

// Breaks the lock file at `path` when it is stale by the rules above. True when the path is free
// now (broken, or already gone); false when it stays.
bool break_stale_lock(const std::filesystem::path& path, std::chrono::milliseconds stale_after);

}  // namespace tavik::fs
