#pragma once
// The small metadata file beside a session's transcript (<session>.meta.json): the session's
// title and its mode ("coordinator" or "normal"). The file is optional; a session without one has
// no stored title and no stored mode.
//
// Written form: pretty JSON with two-space indentation, "title" before "mode", a key only when
// its field is set, no newline after the closing brace ("{}" with neither). Read form: a JSON
// object whose "title" and "mode" are each a string or null, other keys ignored; a key given
// twice, another type or text after the object makes the whole file unreadable, which reads as
// nothing stored. A mode or title write first moves such a file aside
// (`<name>.unreadable-<ms>`, logged) so that what it held is not lost by the rewrite.
//
// The file is replaced whole through a temporary file, so a crash mid-write leaves the old
// content rather than a torn file. Mode and title writes are read-modify-write without a lock:
// two writers racing on one session can lose one update, and keys other than the two are dropped.
//
// An invalid session id is refused before a path is built: readers give nothing, writers an
// invalid-input error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::session {

struct SessionMetaFile {
  std::optional<std::string> title;
  std::optional<std::string> mode;  // any text on disk; only "coordinator" and "normal" are modes

  friend bool operator==(const SessionMetaFile&, const SessionMetaFile&) = default;
};

// The file's bytes for `meta`.
std::string encode_session_meta(const SessionMetaFile& meta);
// The record in `text`, or nothing when it is not an acceptable metadata file.
std::optional<SessionMetaFile> decode_session_meta(std::string_view text);

std::optional<SessionMetaFile> read_session_meta(const std::filesystem::path& projects_root,
                                                 std::string_view working_dir, std::string_view session_id);

// The stored mode when it is exactly "coordinator" or "normal"; nothing otherwise.
std::optional<std::string> read_session_mode(const std::filesystem::path& projects_root, std::string_view working_dir,
                                             std::string_view session_id);

// Creates the project folder when missing and replaces the file.
Status write_session_meta(const std::filesystem::path& projects_root, std::string_view working_dir,
                          std::string_view session_id, const SessionMetaFile& meta);

// Replaces the mode and keeps the title. Any mode other than "coordinator" or "normal" fails with
// "session mode must be coordinator or normal" and leaves the file alone.
Status write_session_mode(const std::filesystem::path& projects_root, std::string_view working_dir,
                          std::string_view session_id, std::string_view mode);

// Replaces the title (any text, the empty one included) and keeps the mode.
Status write_session_title(const std::filesystem::path& projects_root, std::string_view working_dir,
                           std::string_view session_id, std::string_view title);

}  // namespace tavik::session
