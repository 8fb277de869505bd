#include "platform/fs/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

namespace {

enum class Wait { Block, NoWait };

// Opens the lock file, creating it with exactly `mode` when missing. `os_error` gets the failing
// call's errno.
Result<UniqueFd> open_lock_file(const std::filesystem::path& path, const LockOptions& options, int& os_error) {
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.valid()) return fd;
    if (errno == EINTR) continue;
    if (errno != ENOENT) return io_error("open lock file", path, os_error = errno);
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) {
      if (::fchmod(fd.get(), options.mode) != 0) {
        os_error = errno;
        ::unlink(path.c_str());
        return io_error("set permissions of lock file", path, os_error);
      }
      return fd;
    }
    // EEXIST: another process created it between the two opens; open the existing one.
    if (errno != EEXIST && errno != EINTR) return io_error("create lock file", path, os_error = errno);
  }
}

// Whether `fd` is still the file that `path` names.
Result<bool> still_named(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0) return io_error("check lock file", path, errno);
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return io_error("check lock file", path, errno);
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

class LockAttempter {
 public:
  // One attempt: open, flock, re-check. The held lock, busy (NoWait only), or the failure with
  // the step it came from.
  static LockAttempt attempt(const std::filesystem::path& path, const LockOptions& options, bool block);
};

LockAttempt LockAttempter::attempt(const std::filesystem::path& path, const LockOptions& options, bool block) {
  LockAttempt out;
  for (;;) {
    auto fd = open_lock_file(path, options, out.os_error);
    if (!fd) {
      out.outcome = LockAttempt::Outcome::OpenFailed;
      out.error = std::move(fd).error();
      return out;
    }
    int op = LOCK_EX | (block ? 0 : LOCK_NB);
    if (::flock(fd->get(), op) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        out.outcome = LockAttempt::Outcome::Busy;
        return out;
      }
      out.outcome = LockAttempt::Outcome::LockFailed;
      out.os_error = errno;
      out.error = io_error("lock", path, errno);
      return out;
    }
    auto same = still_named(fd->get(), path);
    if (!same) {
      out.outcome = LockAttempt::Outcome::LockFailed;
      out.os_error = 0;
      out.error = std::move(same).error();
      return out;
    }
    if (*same) {
      out.outcome = LockAttempt::Outcome::Acquired;
      out.lock = FileLock(fd->release(), path);
      return out;
    }
    // The file was deleted or replaced while we waited: this lock guards nothing any more.
  }
}

namespace {

// Busy and acquired as a lock that may be absent; either failure as an error.
Result<std::optional<FileLock>> acquire(const std::filesystem::path& path, const LockOptions& options, Wait wait) {
  LockAttempt a = LockAttempter::attempt(path, options, wait == Wait::Block);
  switch (a.outcome) {
    case LockAttempt::Outcome::Acquired:
      return std::move(a.lock);
    case LockAttempt::Outcome::Busy:
      return std::optional<FileLock>();
    case LockAttempt::Outcome::OpenFailed:
    case LockAttempt::Outcome::LockFailed:
      return std::move(*a.error);
  }
  return std::optional<FileLock>();
}

Status prepare(const std::filesystem::path& path, const LockOptions& options) {
  if (options.create_parent_dirs && !path.parent_path().empty()) {
    return create_dir_all(path.parent_path(), options.dir_mode);
  }
  return ok_status();
}

}  // namespace

Result<FileLock> FileLock::lock(const std::filesystem::path& path, const LockOptions& options) {
  if (auto st = prepare(path, options); !st) return std::move(st).error();
  auto got = acquire(path, options, Wait::Block);
  if (!got) return std::move(got).error();
  if (!got.value()) return io_error("lock", path, EWOULDBLOCK);  // a blocking flock never says busy
  return std::move(*got.value());
}

Result<std::optional<FileLock>> FileLock::try_lock(const std::filesystem::path& path, const LockOptions& options) {
  if (auto st = prepare(path, options); !st) return std::move(st).error();
  return acquire(path, options, Wait::NoWait);
}

LockAttempt FileLock::attempt_lock(const std::filesystem::path& path, const LockOptions& options) {
  return LockAttempter::attempt(path, options, false);
}

Result<std::optional<FileLock>> FileLock::lock_for(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                                                   const LockOptions& options) {
  if (auto st = prepare(path, options); !st) return std::move(st).error();
  // flock has no timed wait; poll with a growing pause so short waits stay responsive.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto got = acquire(path, options, Wait::NoWait);
    if (!got) return std::move(got).error();
    if (got.value()) return std::move(got).value();
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<FileLock>();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { unlock(); }

void FileLock::unlock() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file releases the flock.
  ::close(std::exchange(fd_, -1));
}

Status FileLock::unlock_and_remove() {
  if (fd_ < 0) return ok_status();
  Status result;
  // Remove only what we locked: if the name already points elsewhere, it is someone else's.
  auto same = still_named(fd_, path_);
  if (same && *same && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    result = io_error("remove lock file", path_, errno);
  }
  unlock();
  return result;
}

Result<bool> is_locked(const std::filesystem::path& path) {
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EINTR) continue;
      if (errno == ENOENT) return false;
      return io_error("open lock file", path, errno);
    }
    bool busy = false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return io_error("lock", path, errno);
      busy = true;
    }
    // A file deleted or replaced since we opened it says nothing about the current one.
    auto same = still_named(fd.get(), path);
    if (!same) return std::move(same).error();
    if (*same) return busy;
  }
}

}  // namespace tavik::fs
