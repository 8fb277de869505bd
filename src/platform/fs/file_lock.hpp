#pragma once
// Whole-file exclusive locks between processes (and between open files of one process).
//
// The lock is flock(2) on the lock file: it belongs to the open file, so it excludes every other
// open of that file, in other processes and in this one, and it vanishes when the holder exits
// or is killed. Lock files are opened close-on-exec so a spawned child never inherits (and so
// never prolongs) a lock.
//
// Lock files may be deleted and recreated while others wait on them. After flock succeeds the
// locker compares the inode it locked with the one the path names now; when the file was
// unlinked or replaced meanwhile it closes, reopens and tries again. So two holders of one path
// never coexist, provided that whoever deletes a lock file does so while holding the lock
// (FileLock::unlock_and_remove). Deleting it after unlocking reopens the race: a waiter may
// lock the old file just before the name goes, while a newcomer locks a fresh one.
//
// All calls block the calling thread (lock waits without bound, lock_for polls until its
// deadline): call them from a blocking-work thread, never from the event loop.
//
// Not for network file systems where flock is emulated or local-only.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/base/error.hpp"

namespace tavik::fs {

struct LockOptions {
  // Permission bits of a lock file created by the call (set exactly, whatever the umask).
  mode_t mode = 0600;
  // Create missing parent directories (each created one gets exactly dir_mode).
  bool create_parent_dirs = false;
  mode_t dir_mode = 0700;
};

struct LockAttempt;

// A held exclusive lock. Move-only; unlocks on destruction.
class FileLock {
 public:
  // Waits until the lock is granted. The lock file is created when missing, never truncated.
  static Result<FileLock> lock(const std::filesystem::path& path, const LockOptions& options = {});

  // Takes the lock only when it is free right now: nullopt when another open file holds it.
  static Result<std::optional<FileLock>> try_lock(const std::filesystem::path& path, const LockOptions& options = {});

  // As try_lock, for a caller whose answer depends on the step that failed. Parent directories
  // are never created (the caller makes them with its own error text).
  static LockAttempt attempt_lock(const std::filesystem::path& path, const LockOptions& options = {});

  // Waits at most `timeout` (polling): nullopt when the lock is still held by then.
  static Result<std::optional<FileLock>> lock_for(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                                                  const LockOptions& options = {});

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // The locked file's descriptor (valid while held), e.g. to read or write the file itself.
  int fd() const { return fd_; }

  // Releases the lock (closing the file). Idempotent.
  void unlock();

  // Deletes the lock file while still holding the lock, then releases it; waiters notice the
  // deletion and start over on a fresh file. A failed deletion (other than an already missing
  // file) is returned, the lock is released either way.
  Status unlock_and_remove();

 private:
  friend class LockAttempter;  // the attempts of file_lock.cpp, which make the held locks
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// One non-blocking attempt, with the step that failed: opening (or creating) the lock file, or
// the lock call and its re-check. `os_error` is the failing call's errno, 0 when none.
struct LockAttempt {
  enum class Outcome : std::uint8_t { Acquired, Busy, OpenFailed, LockFailed };
  Outcome outcome = Outcome::Busy;
  std::optional<FileLock> lock;  // Acquired
  std::optional<Error> error;    // OpenFailed, LockFailed
  int os_error = 0;
};

// Whether some open file (in any process, this one included) holds the lock on `path` right now.
// Never creates the file and never keeps the lock: a missing file is "not locked". The answer
// may be stale by the time the caller acts on it; it is meant for "is that session still in
// use" checks, not for mutual exclusion. The probe itself takes the lock for an instant when it
// is free, so a try_lock racing it may see "busy": an acquirer that must not give up because of
// a probe uses lock_for with a short timeout.
Result<bool> is_locked(const std::filesystem::path& path);

}  // namespace tavik::fs
