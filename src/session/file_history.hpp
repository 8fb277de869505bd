#pragma once
// The file history of a session: copies of every file its prompt turns change, so those files can
// be put back to the state they had before any earlier prompt.
//
// On disk, in the session's project folder: "<session>.file-history/manifest.json" (which files
// are tracked and, per snapshot, which backup holds each file's state) and "backups/" with one
// byte-for-byte copy per backup, named by the FNV-1a hash of the file's tracking path and a
// version ("0123456789abcdef@v2"). What is on disk is the whole state; nothing is cached between
// calls, and callers run the operations of one session one at a time.
//
// Tracking paths are the file's path relative to the working directory with "/" separators,
// never holding a root, "." or ".."; paths compare byte for byte (Linux paths are case-sensitive).
// Backup names read from a manifest must have the form above, so a hand-edited or hostile
// manifest cannot make a rewind read or overwrite anything outside the history folder.
//
// Everything written here is the user's alone (files 0600, folders 0700), and every file is
// written whole through a temporary file: the manifest, each backup and each file a rewind puts
// back, so a rewind that is interrupted or meets an unreadable backup never leaves a partial file
// in place of the user's.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.hpp"

namespace tavik::session {

struct FileHistoryStore {
  std::filesystem::path projects_root;
  std::filesystem::path working_dir;  // tracking paths are relative to it
  std::string working_dir_text;       // selects the project folder; the `cwd` of a new manifest
  std::string session_id;
};

struct FileHistoryBackup {
  std::optional<std::string> backup_file_name;  // none: the file did not exist
  std::uint32_t version = 1;
  std::string backup_time;

  friend bool operator==(const FileHistoryBackup&, const FileHistoryBackup&) = default;
};

struct FileHistorySnapshot {
  std::string message_id;
  std::map<std::string, FileHistoryBackup> tracked_file_backups;  // by tracking path
  std::string timestamp;
};

struct FileHistoryManifest {
  std::uint32_t version = 1;
  std::string cwd;
  std::string session_id;
  std::set<std::string> tracked_files;
  std::vector<FileHistorySnapshot> snapshots;  // oldest first, at most kMaxSnapshots
  std::uint64_t snapshot_sequence = 0;
};

struct FileHistoryRewindReport {
  std::vector<std::string> error_messages;  // one per file not handled, by tracking path
  std::vector<std::string> not_restored;    // the paths of those files
  std::size_t restored_count = 0;
  std::size_t failed_count = 0;
};

struct FileHistoryRewindPreview {
  std::vector<std::string> changed_files;
  std::size_t snapshot_lines = 0;
  std::size_t current_lines = 0;
};

namespace file_history {

inline constexpr std::size_t kMaxSnapshots = 100;

// The rewind and preview outcomes besides their records.
struct NoManifest {};
struct NoSuchSnapshot {};
struct ManifestError {
  std::string message;
};
using RewindOutcome = std::variant<FileHistoryRewindReport, NoManifest, ManifestError>;
using PreviewOutcome = std::variant<FileHistoryRewindPreview, NoSuchSnapshot, NoManifest, ManifestError>;

std::filesystem::path history_dir(const FileHistoryStore& store);
// The path of a backup file; fails for a name that is not of the form this module writes.
Result<std::filesystem::path> backup_path(const FileHistoryStore& store, std::string_view backup_file_name);
// "<16 hex digits>@v<version>" for a tracking path.
std::string backup_file_name(std::string_view tracking_path, std::uint32_t version);

// Absent when "manifest.json" does not exist; an error for anything unreadable.
Result<std::optional<FileHistoryManifest>> read_manifest(const FileHistoryStore& store);
// The stored manifest, or a new empty one. An unreadable manifest is first moved aside
// ("manifest.json.unreadable-<ms>"), so that the backups it names can still be found by hand;
// the error is that of the move when it cannot be made.
Result<FileHistoryManifest> load_or_new_manifest(const FileHistoryStore& store);
Status write_manifest(const FileHistoryStore& store, const FileHistoryManifest& manifest);
// The manifest's written form (pretty, two-space indentation, no final line break).
std::string encode_manifest(const FileHistoryManifest& manifest);

Result<std::filesystem::path> normalize_path(const std::filesystem::path& path);
Result<std::string> tracking_path_for(const std::filesystem::path& working_dir, const std::filesystem::path& file);
Result<std::filesystem::path> resolve_tracking_path(const std::filesystem::path& working_dir,
                                                    std::string_view tracking_path);

Result<FileHistoryBackup> backup_file(const FileHistoryStore& store, const std::filesystem::path& file,
                                      std::uint32_t version);
Result<bool> differs_from_backup(const FileHistoryStore& store, const std::filesystem::path& file,
                                 const FileHistoryBackup& backup);

// Records the state of every tracked file before the prompt `message_id` runs.
Status take_snapshot(const FileHistoryStore& store, std::string_view message_id);
// Backs `file` up before its first change in the running turn.
Status track_file(const FileHistoryStore& store, const std::filesystem::path& file, std::string_view message_id);
bool has_snapshot(const FileHistoryStore& store, std::string_view message_id);
RewindOutcome rewind_to_snapshot(const FileHistoryStore& store, std::string_view message_id);
PreviewOutcome rewind_preview(const FileHistoryStore& store, std::string_view message_id);
std::optional<FileHistoryBackup> backup_for_rewind(const std::vector<FileHistorySnapshot>& snapshots,
                                                   const FileHistorySnapshot& target, const std::string& tracking_path);

// Pieces a text splits into at line feeds (a last piece only when not empty).
std::size_t line_count(std::string_view text);

}  // namespace file_history
}  // namespace tavik::session
