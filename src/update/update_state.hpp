#pragma once
// The update runner's record of its last unattended pass (`update_state.json` in the
// configuration directory) and the lock (`update.lock`) that keeps two passes from overlapping.
//
// The lock is the lock file's existence: a pass creates it (failing when it exists) and deletes it
// when it ends. The file is empty; it names no owner, so nothing can tell a dead holder's file
// from a live one's, and nothing but its holder removes it: a pass that died holding it (a crash,
// a kill) leaves every later pass skipping until someone deletes the file. Taking a lock whose
// holder might still run would let two passes write the record at once; the skipping pass names
// the file, and warns with its age once the file is older than any pass takes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/fs/unique_fd.hpp"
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
  UpdateLockGuard(fs::UniqueFd file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  UpdateLockGuard(UpdateLockGuard&&) noexcept = default;
  UpdateLockGuard& operator=(UpdateLockGuard&& other) noexcept {
    if (this != &other) {
      release();
      file_ = std::move(other.file_);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  ~UpdateLockGuard() { release(); }
  const std::filesystem::path& path() const { return path_; }
  // Deletes the lock file (failures ignored; a file that is no longer the one this pass created
  // is left alone), then closes it. Idempotent.
  void release();

 private:
  fs::UniqueFd file_;
  std::filesystem::path path_;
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

// Never waits: an existing lock file is Contended at once, whoever left it.
UpdateLockResult acquire_update_lock(const std::filesystem::path& lock_path);

std::filesystem::path update_state_path(const std::filesystem::path& config_dir);
std::filesystem::path update_lock_path(const std::filesystem::path& config_dir);

}  // namespace tavik::update
