#pragma once
// The update runner's record of its last unattended pass (`update_state.json` in the
// configuration directory) and the lock (`update.lock`) that keeps two passes from overlapping.
//
// The lock is an flock on the lock file: a holder that dies (crash, kill) frees it with its
// process, so a stale file never blocks later passes; a live holder still makes the next pass
// report contention. Releasing deletes the file while the lock is still held.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/json/json.hpp"
#include "update/installation.hpp"

namespace tavik::update {

struct PersistedUpdateState {
  std::uint64_t last_run_unix_ms = 0;
  InstallationSource last_detected_installation_source = InstallationSource::Unknown;
  std::string check_status;
  std::optional<std::string> last_error;
  bool auto_install_observed = false;
  bool installation_attempted = false;
  // Keys this version does not know, kept (sorted by key) and written after the named ones.
  json::Value extra = json::Value::object();
};

// Pretty-printed, two-space indented, one trailing newline.
std::string encode_update_state(const PersistedUpdateState& state);
Result<PersistedUpdateState> decode_update_state(std::string_view bytes);

// No file: nullopt. Undecodable text: an error naming the decoder's complaint.
Result<std::optional<PersistedUpdateState>> read_update_state(const std::filesystem::path& path);
// Creates the parent directories; the file is replaced whole (temp file and rename).
Status write_update_state(const std::filesystem::path& path, const PersistedUpdateState& state);

class UpdateLockGuard {
 public:
  explicit UpdateLockGuard(fs::FileLock lock) : lock_(std::move(lock)) {}
  UpdateLockGuard(UpdateLockGuard&&) noexcept = default;
  UpdateLockGuard& operator=(UpdateLockGuard&&) noexcept = default;
  ~UpdateLockGuard() { release(); }
  const std::filesystem::path& path() const { return lock_.path(); }
  // Deletes the lock file (failures ignored) and lets go of the lock. Idempotent.
  void release() {
    if (lock_.held()) (void)lock_.unlock_and_remove();
  }

 private:
  fs::FileLock lock_;
};

struct UpdateLockError {
  enum class Kind : std::uint8_t { Contended, Io };
  Kind kind = Kind::Io;
  std::filesystem::path path;
  std::string source;  // Io: the cause
  // "another update process already holds lock <path>" or
  // "failed to acquire update lock <path>: <cause>".
  std::string message() const;
};

struct UpdateLockResult {
  std::optional<UpdateLockGuard> guard;
  std::optional<UpdateLockError> error;
};

// Never waits: a lock held by a live process is Contended at once.
UpdateLockResult acquire_update_lock(const std::filesystem::path& lock_path);

std::filesystem::path update_state_path(const std::filesystem::path& config_dir);
std::filesystem::path update_lock_path(const std::filesystem::path& config_dir);

}  // namespace tavik::update
