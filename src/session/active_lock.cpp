/*
 * Takes, probes and releases session locks on two levels: a process-wide set of paths and a lock
 * on a file. Acquiring asks the set first, then the file, and records the path last; releasing
 * removes the path before it gives up the file. A probe is a real acquisition that is undone at
 * once, and the table at the end keeps acquired locks by session id.
 */
#include "session/active_lock.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "session/paths.hpp"

namespace tavik::session {

namespace {

constexpr std::string_view kTarget = "tavik_acp::session_storage";

// The lock paths this process holds. Held only for a test, an insertion or a removal.
struct HeldPaths {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

HeldPaths& held_paths() {
  // Built on first use, which the language makes thread-safe, and shared by the whole process.
  static HeldPaths held;
  return held;
}

bool held_here(const std::filesystem::path& path) {
  auto& held = held_paths();
  std::lock_guard lock(held.mutex);
  return held.paths.contains(path);
}

}  // namespace

// Releases the lock held so far before taking the other, so its file and set entry do not linger.
// The exchange empties `other`, whose destructor then does nothing; without the self test, an
// assignment to itself would drop its own lock.
ActiveSessionLock& ActiveSessionLock::operator=(ActiveSessionLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, std::nullopt);
    path_ = std::move(other.path_);
  }
  return *this;
}

void ActiveSessionLock::release() {
  if (!lock_) return;
  fs::FileLock lock = std::move(*lock_);
  lock_.reset();
  {
    // Erased before the file is unlocked. The other way round, another thread could lock the file
    // and insert the path in between, and this erase would remove its entry.
    auto& held = held_paths();
    std::lock_guard guard(held.mutex);
    held.paths.erase(path_);
  }
  // Deleted while still locked, so a newcomer never locks a fresh file beside a holder of this
  // one. A failed deletion leaves a harmless empty file the next holder reuses.
  (void)lock.unlock_and_remove();
}

ActiveLockOutcome acquire_active_lock(const std::filesystem::path& projects_root, std::string_view working_dir,
                                      std::string_view session_id) {
  // The id becomes part of the lock path, so it is checked before a path is built.
  if (!is_valid_id(session_id)) return {invalid_id_error("session id", session_id)};
  const std::filesystem::path dir = project_dir(projects_root, working_dir);
  if (Status made = fs::create_dir_all(dir, 0700); !made) return {std::move(made).error()};
  std::filesystem::path path = active_lock_path(projects_root, working_dir, session_id);
  if (held_here(path)) return {ActiveLockBusy{}};
  // A lock file we may not open belongs to someone we cannot lock out: count it as in use.
  if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) return {ActiveLockBusy{}};
  // A missing file gets here too, since only EACCES counts as busy above. The answer has two
  // levels: an error is a failure, an empty optional means the lock is held elsewhere.
  auto tried = fs::FileLock::try_lock(path);
  if (!tried) return {std::move(tried).error()};
  if (!tried->has_value()) return {ActiveLockBusy{}};
  {
    auto& held = held_paths();
    std::lock_guard guard(held.mutex);
    // Inserts a copy, because the path itself is moved into the lock below.
    held.paths.insert(path);
  }
  return {ActiveSessionLock(std::move(**tried), std::move(path))};
}

bool is_session_active(const std::filesystem::path& projects_root, std::string_view working_dir,
                       std::string_view session_id) {
  ActiveLockOutcome outcome = acquire_active_lock(projects_root, working_dir, session_id);
  if (outcome.busy()) return true;
  if (const Error* error = outcome.error()) {
    log::warn(kTarget, "tavik: failed to probe session active lock",
              {{"error", error->message()}, {"session_id", std::string(session_id)}});
    return false;
  }
  outcome.lock()->release();
  return false;
}

HeldSessionLocks::Hold HeldSessionLocks::hold(const std::filesystem::path& projects_root, std::string_view working_dir,
                                              std::string_view session_id, Error* error) {
  // Without this test, a second call for a session in the table would find its own path in the
  // held set and answer Busy.
  if (holds(session_id)) return Hold::Held;
  ActiveLockOutcome outcome = acquire_active_lock(projects_root, working_dir, session_id);
  if (outcome.busy()) return Hold::Busy;
  if (const Error* failed = outcome.error()) {
    if (error != nullptr) *error = *failed;
    return Hold::Failed;
  }
  std::lock_guard lock(mutex_);
  locks_.insert_or_assign(std::string(session_id), std::move(*outcome.lock()));
  return Hold::Held;
}

void HeldSessionLocks::release(std::string_view session_id) {
  // The lock is moved out under the mutex but released after it, so deleting the file does not
  // hold up other users of the table.
  std::optional<ActiveSessionLock> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = locks_.find(session_id);
    if (it == locks_.end()) return;
    dropped.emplace(std::move(it->second));
    locks_.erase(it);
  }
  dropped->release();
}

bool HeldSessionLocks::holds(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return locks_.find(session_id) != locks_.end();
}

}  // namespace tavik::session
