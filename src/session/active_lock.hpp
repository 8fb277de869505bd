#pragma once
// The active-session lock: a session is open in at most one interactive front end at a time.
//
// The holder keeps an exclusive lock on `<session>.active.lock` in the session's project folder
// for as long as the session is open; everyone else only probes it (to skip sessions in use when
// picking one to continue, or to leave them out of a list). The lock belongs to the open file
// (platform/fs/file_lock.hpp), so it vanishes with the process that held it, and a process-wide
// set of held paths makes a second acquisition inside this process fail like one from another.
//
// The lock file is created empty and never written. Releasing deletes it while the lock is still
// held, so a newcomer can never lock a fresh file while someone still holds the old one; a file
// left by a crashed holder is simply reused.
//
// Any thread may acquire, release or probe; every call does a little blocking file I/O (no
// waiting for the lock itself).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/base/error.hpp"
#include "platform/fs/file_lock.hpp"

namespace tavik::session {

struct ActiveLockOutcome;

class ActiveSessionLock {
 public:
  ActiveSessionLock(ActiveSessionLock&&) noexcept = default;
  ActiveSessionLock& operator=(ActiveSessionLock&& other) noexcept;
  ActiveSessionLock(const ActiveSessionLock&) = delete;
  ActiveSessionLock& operator=(const ActiveSessionLock&) = delete;
  ~ActiveSessionLock() { release(); }

  bool held() const { return lock_.has_value(); }
  const std::filesystem::path& path() const { return path_; }

  // Unlocks, forgets the path and deletes the lock file; later calls do nothing. Never fails.
  void release();

 private:
  friend ActiveLockOutcome acquire_active_lock(const std::filesystem::path&, std::string_view, std::string_view);
  ActiveSessionLock(fs::FileLock lock, std::filesystem::path path) : lock_(std::move(lock)), path_(std::move(path)) {}

  std::optional<fs::FileLock> lock_;
  std::filesystem::path path_;
};

struct ActiveLockBusy {};

// Acquired (the lock), Busy (held already, by this process or another) or Failed (the error).
struct ActiveLockOutcome {
  std::variant<ActiveSessionLock, ActiveLockBusy, Error> value;

  bool acquired() const { return value.index() == 0; }
  bool busy() const { return value.index() == 1; }
  const Error* error() const { return std::get_if<Error>(&value); }
  ActiveSessionLock* lock() { return std::get_if<ActiveSessionLock>(&value); }
};

// Creates the project folder when missing, then tries the lock without waiting. An invalid
// session id fails before anything is created.
ActiveLockOutcome acquire_active_lock(const std::filesystem::path& projects_root, std::string_view working_dir,
                                      std::string_view session_id);

// True when someone else holds the session right now. A failed probe is logged (target
// tavik_acp::session_storage, "tavik: failed to probe session active lock") and answers false.
bool is_session_active(const std::filesystem::path& projects_root, std::string_view working_dir,
                       std::string_view session_id);

// The active locks one front end holds, by session id. Dropping the table releases them all.
class HeldSessionLocks {
 public:
  enum class Hold : std::uint8_t { Held, Busy, Failed };
  // Takes the session's lock unless this table holds it already (Held then too). Failed carries
  // the reason in `error` when given.
  Hold hold(const std::filesystem::path& projects_root, std::string_view working_dir, std::string_view session_id,
            Error* error = nullptr);
  void release(std::string_view session_id);
  bool holds(std::string_view session_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ActiveSessionLock, std::less<>> locks_;
};

}  // namespace tavik::session
