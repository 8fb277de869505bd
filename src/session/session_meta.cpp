#include "session/session_meta.hpp"

#include "session/paths.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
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

SessionMetaFile read_or_empty(const std::filesystem::path& projects_root, std::string_view working_dir,
                              std::string_view session_id) {
  return read_session_meta(projects_root, working_dir, session_id).value_or(SessionMetaFile{});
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
  SessionMetaFile meta = read_or_empty(projects_root, working_dir, session_id);
  meta.mode = std::string(mode);
  return write_session_meta(projects_root, working_dir, session_id, meta);
}

Status write_session_title(const std::filesystem::path& projects_root, std::string_view working_dir,
                           std::string_view session_id, std::string_view title) {
  SessionMetaFile meta = read_or_empty(projects_root, working_dir, session_id);
  meta.title = std::string(title);
  return write_session_meta(projects_root, working_dir, session_id, meta);
}

}  // namespace tavik::session
