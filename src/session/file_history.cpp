/*
 * Keeps numbered copies of the files a session changes and puts them back on request. The
 * operations load the manifest from disk, work on that value and, where they change it, write it
 * back last, after the copies it names. track_file adds a file and its first copy to the newest
 * snapshot; take_snapshot then opens the next one, carrying unchanged records over and copying
 * only files that differ. rewind_to_snapshot and rewind_preview choose a record for each tracked
 * file through backup_for_rewind and hold it against the working file; neither alters the
 * manifest.
 */
#include "session/file_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/fs/move_aside.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"
#include "session/paths.hpp"
#include "types/time_format.hpp"

namespace tavik::session {

// Fills a local and moves it to `out` only once the whole record was read, so a failed read leaves
// the caller's value as it was. The two readers below do the same.
json::ReadStatus read_json(const json::Node& n, FileHistoryBackup& out) {
  FileHistoryBackup b;
  json::ReadStatus st = json::Record(n, "struct FileHistoryBackup")
                            .defaulted("backupFileName", b.backup_file_name)
                            .required("version", b.version)
                            .required("backupTime", b.backup_time)
                            .finish();
  if (st) out = std::move(b);
  return st;
}

json::ReadStatus read_json(const json::Node& n, FileHistorySnapshot& out) {
  FileHistorySnapshot s;
  json::ReadStatus st = json::Record(n, "struct FileHistorySnapshot")
                            .required("messageId", s.message_id)
                            .required("trackedFileBackups", s.tracked_file_backups)
                            .required("timestamp", s.timestamp)
                            .finish();
  if (st) out = std::move(s);
  return st;
}

json::ReadStatus read_json(const json::Node& n, FileHistoryManifest& out) {
  FileHistoryManifest m;
  // Read as a list and then put into the set, so a path listed twice counts once and the order in
  // the file does not matter.
  std::vector<std::string> tracked;
  json::ReadStatus st = json::Record(n, "struct FileHistoryManifest")
                            .required("version", m.version)
                            .required("cwd", m.cwd)
                            .required("sessionId", m.session_id)
                            .required("trackedFiles", tracked)
                            .required("snapshots", m.snapshots)
                            .required("snapshotSequence", m.snapshot_sequence)
                            .finish();
  if (!st) return st;
  m.tracked_files.insert(tracked.begin(), tracked.end());
  out = std::move(m);
  return st;
}

namespace file_history {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kBackupsDir = "backups";

std::string now_text() { return time_format::format_iso8601_utc(std::chrono::system_clock::now()); }

// Reads up to `size` bytes, fewer only at the end of the file; -1 on an error (errno set).
ssize_t read_full(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    // A signal can interrupt the read before any byte arrives; it is tried again rather than
    // reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// stat follows links, so a link counts as what it points to and a dangling one as absent, as does
// any other failure of stat. `out` is set only when the result is true.
bool present(const stdfs::path& path, struct stat* out = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (out != nullptr) *out = st;
  return true;
}

std::string text_of(const stdfs::path& path) { return text::to_valid_utf8(path.native()); }

json::OrderedValue to_json(const FileHistoryBackup& b) {
  json::OrderedValue out = json::OrderedValue::object();
  // The key is written even without a copy; null then stands for a file that did not exist.
  out["backupFileName"] = b.backup_file_name ? json::OrderedValue(*b.backup_file_name) : json::OrderedValue(nullptr);
  out["version"] = b.version;
  out["backupTime"] = b.backup_time;
  return out;
}

json::OrderedValue to_json(const FileHistorySnapshot& s) {
  json::OrderedValue out = json::OrderedValue::object();
  out["messageId"] = s.message_id;
  json::OrderedValue backups = json::OrderedValue::object();
  for (const auto& [path, backup] : s.tracked_file_backups) backups[path] = to_json(backup);
  out["trackedFileBackups"] = std::move(backups);
  out["timestamp"] = s.timestamp;
  return out;
}

bool is_backup_name(std::string_view name) {
  // 19 is 16 hex digits, "@v" and at least one version digit. The length test has to come first,
  // since substr throws when it starts past the end.
  if (name.size() < 19 || name.substr(16, 2) != "@v") return false;
  for (char c : name.substr(0, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view digits = name.substr(18);
  // Ten digits are enough for the largest 32-bit version, 4294967295.
  return digits.size() <= 10 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The new snapshot record of a tracked path, given the previous snapshot's record for it.
Result<FileHistoryBackup> next_record(const FileHistoryStore& store, const stdfs::path& file,
                                      const FileHistoryBackup* previous) {
  // Numbering starts at 1, and backup_for_rewind relies on that to recognise the first state
  // recorded for a file.
  if (previous == nullptr) return backup_file(store, file, 1);
  if (previous->backup_file_name) {
    auto differs = differs_from_backup(store, file, *previous);
    if (!differs) return std::move(differs).error();
    // The old record is reused with its version and time, so any number of snapshots can share one
    // copy on disk while the file stays the same.
    if (!*differs) return *previous;
  } else if (!present(file)) {
    // Absent before and still absent: the record without a copy carries over and the version does
    // not rise.
    return *previous;
  }
  // Reached when the file changed, vanished or came back. A file at version 1 that is deleted gets
  // version 2 without a copy, and version 3 with one when it reappears.
  return backup_file(store, file, previous->version + 1);
}

const FileHistorySnapshot* newest_with_id(const FileHistoryManifest& manifest, std::string_view message_id) {
  // Searched from the newest end because an id can occur more than once: take_snapshot skips a
  // repeat only when it directly follows. With A, B, A the third is found. The pointer leads into
  // `manifest`, which must outlive it.
  for (auto it = manifest.snapshots.rbegin(); it != manifest.snapshots.rend(); ++it) {
    if (it->message_id == message_id) return &*it;
  }
  return nullptr;
}

// Whether two files hold the same bytes, read side by side in blocks (a large tracked file is
// never held in memory whole) and stopping at the first difference.
Result<bool> same_bytes(const stdfs::path& a, const stdfs::path& b) {
  fs::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa.valid()) return fs::io_error("read", a, errno);
  fs::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fb.valid()) return fs::io_error("read", b, errno);
  constexpr std::size_t kBlock = 256 * 1024;
  std::vector<char> ba(kBlock), bb(kBlock);
  for (;;) {
    const ssize_t na = read_full(fa.get(), ba.data(), kBlock);
    if (na < 0) return fs::io_error("read", a, errno);
    const ssize_t nb = read_full(fb.get(), bb.data(), kBlock);
    if (nb < 0) return fs::io_error("read", b, errno);
    // read_full comes up short only at the end of a file, so unequal counts mean unequal lengths.
    // Testing them first also keeps memcmp to bytes that both reads filled.
    if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
    // Both files ended together with no difference. A file of exactly 256 KiB needs a second
    // round, where both reads give 0, to get here.
    if (na == 0) return true;
  }
}

// The file's content as UTF-8 text; none when missing, unreadable or not UTF-8.
std::optional<std::string> read_text(const stdfs::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

stdfs::path history_dir(const FileHistoryStore& store) {
  return project_dir(store.projects_root, store.working_dir_text) / (store.session_id + ".file-history");
}

Result<stdfs::path> backup_path(const FileHistoryStore& store, std::string_view name) {
  // The check comes before the name joins a path. The accepted form has no "/" and cannot be "..",
  // so the result lies directly in the backups folder.
  if (!is_backup_name(name)) {
    return Error("invalid backup file name " + text::debug_quoted(name) +
                 " in the file-history manifest; the manifest was edited or damaged");
  }
  return history_dir(store) / kBackupsDir / std::string(name);
}

std::string backup_file_name(std::string_view tracking_path, std::uint32_t version) {
  // FNV-1a in 64 bits: start from the offset basis, then for each byte xor first and multiply
  // second. The product wraps modulo 2^64, which is well defined for unsigned types.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not sign-extended into
  // the upper bits of the hash.
  for (unsigned char c : tracking_path) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // Sixteen digits and the closing NUL. The zero padding in the format keeps the length fixed,
  // which is_backup_name depends on.
  char head[17];
  std::snprintf(head, sizeof head, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(head) + "@v" + std::to_string(version);
}

Result<std::optional<FileHistoryManifest>> read_manifest(const FileHistoryStore& store) {
  auto bytes = fs::read_stored_file(history_dir(store) / kManifestName, fs::kStoredFileLimit, "a file-history manifest");
  if (!bytes) return std::move(bytes).error();
  // A missing manifest is a success holding an empty optional, so callers can tell a session
  // without history from one whose manifest cannot be read.
  if (!bytes->has_value()) return std::optional<FileHistoryManifest>();
  auto manifest = json::read_text<FileHistoryManifest>(**bytes);
  if (!manifest) return std::move(manifest).error();
  return std::optional<FileHistoryManifest>(std::move(*manifest));
}

Result<FileHistoryManifest> load_or_new_manifest(const FileHistoryStore& store) {
  auto read = read_manifest(store);
  if (read && read->has_value()) return std::move(**read);
  // Only a failed read moves the file; a missing one goes straight to the new manifest. If the
  // move fails the error is returned, so callers stop before write_manifest could replace the
  // unreadable file.
  if (!read) {
    auto moved = fs::move_aside_unreadable(history_dir(store) / kManifestName);
    if (!moved) return std::move(moved).error().context("the file-history manifest cannot be read");
  }
  FileHistoryManifest manifest;
  manifest.cwd = store.working_dir_text;
  manifest.session_id = store.session_id;
  return manifest;
}

std::string encode_manifest(const FileHistoryManifest& manifest) {
  json::OrderedValue out = json::OrderedValue::object();
  out["version"] = manifest.version;
  out["cwd"] = manifest.cwd;
  out["sessionId"] = manifest.session_id;
  json::OrderedValue tracked = json::OrderedValue::array();
  for (const auto& path : manifest.tracked_files) tracked.push_back(path);
  out["trackedFiles"] = std::move(tracked);
  json::OrderedValue snapshots = json::OrderedValue::array();
  for (const auto& s : manifest.snapshots) snapshots.push_back(to_json(s));
  out["snapshots"] = std::move(snapshots);
  out["snapshotSequence"] = manifest.snapshot_sequence;
  return json::dump_pretty(out);
}

Status write_manifest(const FileHistoryStore& store, const FileHistoryManifest& manifest) {
  return fs::write_file_atomic(history_dir(store) / kManifestName, encode_manifest(manifest),
                               {.mode = 0600, .create_parent_dirs = true, .dir_mode = 0700});
}

Result<stdfs::path> normalize_path(const stdfs::path& path) {
  stdfs::path base;
  // An absolute path leaves `base` empty, and joining onto an empty path yields the path itself,
  // so the current directory is looked up only when needed.
  if (!path.is_absolute()) {
    std::error_code ec;
    base = stdfs::current_path(ec);
    if (ec) return fs::io_error("read the current directory for", path, ec.value());
  }
  // Works on the names alone and never asks the disk, so links are not resolved and the file need
  // not exist. "/a/./b/../c" becomes "/a/c".
  std::vector<std::string> names;
  for (const stdfs::path& part : base / path) {
    const std::string& name = part.native();
    // The root is added back at the end; an empty part comes from a trailing slash.
    if (name == "/" || name.empty() || name == ".") continue;
    if (name == "..") {
      // A ".." with nothing left to remove is an error here, although the system would treat "/.."
      // as "/".
      if (names.empty()) return Error("path escapes root: " + text_of(path));
      names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  stdfs::path out = "/";
  for (const auto& n : names) out /= n;
  return out;
}

Result<std::string> tracking_path_for(const stdfs::path& working_dir, const stdfs::path& file) {
  auto dir = normalize_path(working_dir);
  if (!dir) return std::move(dir).error();
  auto target = normalize_path(file);
  if (!target) return std::move(target).error();
  auto d = dir->begin();
  auto f = target->begin();
  // Compares whole components, so "/work" is not taken as a parent of "/workspace/a". When the
  // loop ends, `f` stands at the first name below the working directory: for "/w" and
  // "/w/src/a.cpp" the rest gives "src/a.cpp".
  for (; d != dir->end(); ++d, ++f) {
    if (f == target->end() || *f != *d) {
      return Error("file " + text_of(file) + " is outside cwd " + text_of(working_dir));
    }
  }
  std::string out;
  for (; f != target->end(); ++f) {
    if (!out.empty()) out += '/';
    out += text::to_valid_utf8(f->native());
  }
  if (out.empty()) return Error("file path points at cwd, not a file");
  return out;
}

Result<stdfs::path> resolve_tracking_path(const stdfs::path& working_dir, std::string_view tracking_path) {
  const stdfs::path relative{std::string(tracking_path)};
  // Appending an absolute path with "/=" would replace the working directory instead of extending
  // it, so it is refused first.
  if (relative.is_absolute()) return Error("tracking path must be relative: " + std::string(tracking_path));
  stdfs::path out = working_dir;
  bool named = false;
  for (const stdfs::path& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // Tracking paths are read back from the manifest, so ".." is refused rather than folded; the
    // result cannot climb out of the working directory by name.
    if (name == ".." || name == "/") return Error("unsafe tracking path: " + std::string(tracking_path));
    out /= part;
    named = true;
  }
  // An empty path or "." would otherwise resolve to the working directory itself.
  if (!named) return Error("tracking path is empty");
  return out;
}

Result<FileHistoryBackup> backup_file(const FileHistoryStore& store, const stdfs::path& file, std::uint32_t version) {
  FileHistoryBackup record;
  record.version = version;
  // A missing file is a valid state, not an error: the record has a version but no copy, and a
  // rewind to it deletes the file.
  if (!present(file)) {
    record.backup_time = now_text();
    return record;
  }
  auto tracking = tracking_path_for(store.working_dir, file);
  if (!tracking) return std::move(tracking).error();
  // The name depends only on path and version, so backing up the same version again replaces that
  // copy. The record keeps the name, and later lookups do not compute it again.
  const std::string name = backup_file_name(*tracking, version);
  auto target = backup_path(store, name);
  if (!target) return std::move(target).error();
  auto bytes = fs::read_file(file);
  if (!bytes) return std::move(bytes).error();
  // The copy is on disk before the record that names it is returned, so a failed write never
  // yields a record.
  if (auto st = fs::write_file_atomic(*target, *bytes, {.mode = 0600, .create_parent_dirs = true, .dir_mode = 0700});
      !st) {
    return std::move(st).error();
  }
  record.backup_file_name = name;
  record.backup_time = now_text();
  return record;
}

Result<bool> differs_from_backup(const FileHistoryStore& store, const stdfs::path& file,
                                 const FileHistoryBackup& backup) {
  if (!backup.backup_file_name) return present(file);
  auto path = backup_path(store, *backup.backup_file_name);
  if (!path) return std::move(path).error();
  struct stat file_stat {
  }, backup_stat{};
  const bool have_file = present(file, &file_stat);
  const bool have_backup = present(*path, &backup_stat);
  // With one of the two missing they differ; with both missing they count as equal. A caller that
  // needs the copy must check for it separately, as rewind_to_snapshot does.
  if (!have_file || !have_backup) return have_file != have_backup;
  if (file_stat.st_size != backup_stat.st_size) return true;  // no need to read either
  auto same = same_bytes(file, *path);
  if (!same) return std::move(same).error();
  return !*same;
}

Status take_snapshot(const FileHistoryStore& store, std::string_view message_id) {
  auto loaded = load_or_new_manifest(store);
  if (!loaded) return std::move(loaded).error();
  FileHistoryManifest manifest = std::move(loaded).value();
  // Repeating the call for the newest prompt changes nothing and keeps the states recorded the
  // first time.
  if (!manifest.snapshots.empty() && manifest.snapshots.back().message_id == message_id) return ok_status();
  const FileHistorySnapshot* previous = manifest.snapshots.empty() ? nullptr : &manifest.snapshots.back();
  FileHistorySnapshot snapshot;
  snapshot.message_id = std::string(message_id);
  for (const std::string& tracking : manifest.tracked_files) {
    auto file = resolve_tracking_path(store.working_dir, tracking);
    // An error for one file abandons the whole snapshot. The manifest on disk stays as it was,
    // though copies already made for earlier files remain.
    if (!file) return std::move(file).error();
    const FileHistoryBackup* before = nullptr;
    if (previous != nullptr) {
      if (auto it = previous->tracked_file_backups.find(tracking); it != previous->tracked_file_backups.end()) {
        before = &it->second;
      }
    }
    auto record = next_record(store, *file, before);
    if (!record) return std::move(record).error();
    snapshot.tracked_file_backups.emplace(tracking, std::move(*record));
  }
  snapshot.timestamp = now_text();
  // `previous` and `before` point into this vector, and push_back may move its elements, so it
  // must come after their last use in the loop.
  manifest.snapshots.push_back(std::move(snapshot));
  if (manifest.snapshots.size() > kMaxSnapshots) {
    // Drops the oldest: 101 snapshots lose 101 - 100 = 1 from the front. Only records go; the
    // copies stay on disk, where later snapshots may still name them.
    manifest.snapshots.erase(
        manifest.snapshots.begin(),
        manifest.snapshots.begin() + static_cast<std::ptrdiff_t>(manifest.snapshots.size() - kMaxSnapshots));
  }
  // Keeps counting after old snapshots are dropped, and stays at the largest value instead of
  // wrapping to 0.
  if (manifest.snapshot_sequence != std::numeric_limits<std::uint64_t>::max()) ++manifest.snapshot_sequence;
  return write_manifest(store, manifest);
}

Status track_file(const FileHistoryStore& store, const stdfs::path& file, std::string_view message_id) {
  auto tracking = tracking_path_for(store.working_dir, file);
  if (!tracking) return std::move(tracking).error();
  auto loaded = load_or_new_manifest(store);
  if (!loaded) return std::move(loaded).error();
  FileHistoryManifest manifest = std::move(loaded).value();
  // Without a snapshot there is nowhere to put the record, so one is opened. `message_id` is used
  // only in this case; otherwise the record joins the newest snapshot, whatever its id.
  if (manifest.snapshots.empty()) {
    FileHistorySnapshot first;
    first.message_id = std::string(message_id);
    first.timestamp = now_text();
    manifest.snapshots.push_back(std::move(first));
  }
  FileHistorySnapshot& last = manifest.snapshots.back();
  // The state at the start of the turn is already held. Backing up again after a first change
  // would replace it with changed content.
  if (last.tracked_file_backups.contains(*tracking)) return ok_status();
  auto record = backup_file(store, file, 1);
  if (!record) return std::move(record).error();
  // From here on take_snapshot includes the path in every new snapshot.
  manifest.tracked_files.insert(*tracking);
  last.tracked_file_backups.emplace(*tracking, std::move(*record));
  return write_manifest(store, manifest);
}

bool has_snapshot(const FileHistoryStore& store, std::string_view message_id) {
  auto read = read_manifest(store);
  // A manifest that cannot be read counts as having no snapshot, and it is left in place.
  return read && read->has_value() && newest_with_id(**read, message_id) != nullptr;
}

std::optional<FileHistoryBackup> backup_for_rewind(const std::vector<FileHistorySnapshot>& snapshots,
                                                   const FileHistorySnapshot& target,
                                                   const std::string& tracking_path) {
  if (auto it = target.tracked_file_backups.find(tracking_path); it != target.tracked_file_backups.end()) {
    return it->second;
  }
  // The file was first tracked after the target snapshot, so its earliest known state stands in.
  // If tracking began in snapshot 5, a rewind to snapshot 3 uses the version 1 record found there.
  // Scanning oldest first finds it soonest.
  for (const auto& snapshot : snapshots) {
    if (auto it = snapshot.tracked_file_backups.find(tracking_path);
        it != snapshot.tracked_file_backups.end() && it->second.version == 1) {
      return it->second;
    }
  }
  return std::nullopt;
}

RewindOutcome rewind_to_snapshot(const FileHistoryStore& store, std::string_view message_id) {
  auto read = read_manifest(store);
  if (!read) return ManifestError{read.error().message()};
  if (!read->has_value()) return NoManifest{};
  const FileHistoryManifest& manifest = **read;
  FileHistoryRewindReport report;
  const FileHistorySnapshot* target = newest_with_id(manifest, message_id);
  if (target == nullptr) {
    report.error_messages.push_back("snapshot for " + std::string(message_id) + " was not found");
    return report;
  }
  for (const std::string& tracking : manifest.tracked_files) {
    // A failure is noted for its own file and the loop goes on, so one bad record does not keep
    // the others from being restored.
    auto fail = [&](std::string message) {
      report.error_messages.push_back(std::move(message));
      report.not_restored.push_back(tracking);
      ++report.failed_count;
    };
    const std::optional<FileHistoryBackup> record = backup_for_rewind(manifest.snapshots, *target, tracking);
    if (!record) {
      fail("missing backup metadata for " + tracking);
      continue;
    }
    auto file = resolve_tracking_path(store.working_dir, tracking);
    if (!file) {
      fail(file.error().message());
      continue;
    }
    const std::string shown = text_of(*file);
    if (!record->backup_file_name) {
      // Already absent, as the record wants; it is not counted as restored.
      if (!present(*file)) continue;
      std::error_code ec;
      stdfs::remove(*file, ec);
      if (ec) {
        fail("failed to delete " + shown + ": " + fs::os_error_text(ec.value()));
      } else {
        ++report.restored_count;
      }
      continue;
    }
    auto backup = backup_path(store, *record->backup_file_name);
    if (!backup) {
      fail(backup.error().message());
      continue;
    }
    // Must come before the comparison: differs_from_backup calls two missing files equal, so a
    // lost copy of a deleted file would pass as already restored.
    if (!present(*backup)) {
      fail("backup file not found: " + text_of(*backup));
      continue;
    }
    auto differs = differs_from_backup(store, *file, *record);
    if (!differs) {
      fail("failed to compare " + shown + ": " + differs.error().reason());
      continue;
    }
    // Files that already match are neither rewritten nor counted.
    if (!*differs) continue;
    // The backup is read whole before anything is touched: an unreadable one leaves the file alone.
    // It is one of the ways copying the backup back can fail, and is reported as such.
    auto bytes = fs::read_file(*backup);
    if (!bytes) {
      fail("failed to restore " + shown + ": " + bytes.error().reason());
      continue;
    }
    // The folder may have been deleted since the copy was made, so parents are created as needed.
    if (auto st = fs::write_file_atomic(*file, *bytes, {.create_parent_dirs = true}); !st) {
      fail("failed to restore " + shown + ": " + st.error().reason());
      continue;
    }
    ++report.restored_count;
  }
  return report;
}

PreviewOutcome rewind_preview(const FileHistoryStore& store, std::string_view message_id) {
  auto read = read_manifest(store);
  if (!read) return ManifestError{read.error().message()};
  if (!read->has_value()) return NoManifest{};
  const FileHistoryManifest& manifest = **read;
  const FileHistorySnapshot* target = newest_with_id(manifest, message_id);
  if (target == nullptr) return NoSuchSnapshot{};
  FileHistoryRewindPreview preview;
  for (const std::string& tracking : manifest.tracked_files) {
    const std::optional<FileHistoryBackup> record = backup_for_rewind(manifest.snapshots, *target, tracking);
    // Files that a rewind would report as failures here are left out of the preview, which has no
    // place for errors.
    if (!record) continue;
    auto file = resolve_tracking_path(store.working_dir, tracking);
    if (!file) continue;
    // None stands for a file that did not exist as well as for a copy that is missing or not text.
    std::optional<std::string> old_text;
    if (record->backup_file_name) {
      if (auto backup = backup_path(store, *record->backup_file_name)) old_text = read_text(*backup);
    }
    std::optional<std::string> current = read_text(*file);
    // Nothing to show on either side, as when both are absent or both are binary.
    if (!old_text && !current) continue;
    if (old_text && current && *old_text == *current) continue;
    const std::string before = old_text.value_or(""), after = current.value_or("");
    preview.changed_files.push_back(text_of(*file));
    // An empty file set against an absent one is listed as changed but adds no lines. Otherwise
    // whole files are counted, not a diff: 10 lines that became 12 add 10 and 12.
    if (before != after) {
      preview.snapshot_lines += line_count(before);
      preview.current_lines += line_count(after);
    }
  }
  return preview;
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // A last line without a line feed still counts: "a\nb" and "a\nb\n" both give 2, and an empty
  // text gives 0.
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

}  // namespace file_history
}  // namespace tavik::session
