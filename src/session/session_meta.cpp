#include "session/session_meta.hpp"

#include "session/paths.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/move_aside.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::session {

// Found by argument-dependent lookup from the record reader, so it lives beside the record.
json::ReadStatus read_json(const json::Node& n, SessionMetaFile& out) {
  return json::Record(n, "struct SessionMetaFile").defaulted("title", out.title).defaulted("mode", out.mode).finish();
}

namespace {

bool is_session_mode(std::string_view mode) { return mode == "coordinator" || mode == "normal"; }

// The record a mode or title write starts from. A file that is there but does not read (torn,
// hand-edited, not UTF-8, not a regular file) is moved aside first: the write would otherwise
// replace it with a file holding only the one new field, and whatever it held would be lost. When
// it cannot be moved, nothing is written.
Result<SessionMetaFile> read_for_update(const std::filesystem::path& projects_root, std::string_view working_dir,
                                        std::string_view session_id) {
  if (!is_valid_id(session_id)) return invalid_id_error("session id", session_id);
  const std::filesystem::path path = session_meta_path(projects_root, working_dir, session_id);
  auto bytes = fs::read_stored_file(path, fs::kStoredFileLimit, "a session's metadata");
  if (bytes && !bytes->has_value()) return SessionMetaFile{};
  if (bytes) {
    if (auto meta = decode_session_meta(**bytes)) return std::move(*meta);
  }
  auto moved = fs::move_aside_unreadable(path);
  if (!moved) return std::move(moved).error().context("the session's metadata file cannot be read");
  if (moved->has_value()) {
    log::warn("tavik::session", "unreadable session metadata moved aside",
              {{"path", fs::path_display(path)}, {"moved_to", fs::path_display(**moved)}});
  }
  return SessionMetaFile{};
}

}  // namespace

std::string encode_session_meta(const SessionMetaFile& meta) {
  json::OrderedValue object = json::OrderedValue::object();
  json::set_if(object, "title", meta.title);
  json::set_if(object, "mode", meta.mode);
  return json::dump_pretty(object);
}

std::optional<SessionMetaFile> decode_session_meta(std::string_view text) {
  // The positional (array) form the record reader also takes is not a metadata file.
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  auto meta = json::read_text<SessionMetaFile>(text);
  if (!meta) return std::nullopt;
  return std::move(meta).value();
}

std::optional<SessionMetaFile> read_session_meta(const std::filesystem::path& projects_root,
                                                 std::string_view working_dir, std::string_view session_id) {
  if (!is_valid_id(session_id)) return std::nullopt;
  // A session's metadata may carry its permission mode: a file that cannot be read whole (a FIFO,
  // a device, one over the limit) gives none, so the session starts in the default mode, and is
  // named in the log.
  const std::filesystem::path path = session_meta_path(projects_root, working_dir, session_id);
  auto bytes = fs::read_stored_file(path, fs::kStoredFileLimit, "a session's metadata");
  if (!bytes) {
    log::warn("tavik::session", "session metadata not read", {{"error", bytes.error().message()}});
    return std::nullopt;
  }
  if (!bytes->has_value()) return std::nullopt;
  return decode_session_meta(**bytes);
}

std::optional<std::string> read_session_mode(const std::filesystem::path& projects_root, std::string_view working_dir,
                                             std::string_view session_id) {
  auto meta = read_session_meta(projects_root, working_dir, session_id);
  if (!meta || !meta->mode || !is_session_mode(*meta->mode)) return std::nullopt;
  return std::move(meta->mode);
}

Status write_session_meta(const std::filesystem::path& projects_root, std::string_view working_dir,
                          std::string_view session_id, const SessionMetaFile& meta) {
  if (!is_valid_id(session_id)) return invalid_id_error("session id", session_id);
  // Same privacy as the transcript beside it.
  if (auto st = fs::create_dir_all(project_dir(projects_root, working_dir), 0700); !st) return st;
  // Under the configuration directory everything is the user's alone, whatever the umask.
  return fs::write_file_atomic(session_meta_path(projects_root, working_dir, session_id), encode_session_meta(meta),
                               {.mode = 0600});
}

Status write_session_mode(const std::filesystem::path& projects_root, std::string_view working_dir,
                          std::string_view session_id, std::string_view mode) {
  if (!is_session_mode(mode)) return Error("session mode must be coordinator or normal");
  auto meta = read_for_update(projects_root, working_dir, session_id);
  if (!meta) return std::move(meta).error();
  meta->mode = std::string(mode);
  return write_session_meta(projects_root, working_dir, session_id, *meta);
}

Status write_session_title(const std::filesystem::path& projects_root, std::string_view working_dir,
                           std::string_view session_id, std::string_view title) {
  auto meta = read_for_update(projects_root, working_dir, session_id);
  if (!meta) return std::move(meta).error();
  meta->title = std::string(title);
  return write_session_meta(projects_root, working_dir, session_id, *meta);
}

}  // namespace tavik::session
