/*
 * Moves a session by renaming up to three paths named after its id, with the transcript deciding
 * whether there is anything to move. The checks come before the first change, so a refused id or a
 * transcript on both sides leaves both folders as they were.
 */
#include "session/session_relocate.hpp"

#include <array>
#include <string>

#include "platform/fs/files.hpp"
#include "session/paths.hpp"

namespace tavik::session {

Status relocate_session(const std::filesystem::path& projects_root, std::string_view from_dir, std::string_view to_dir,
                        std::string_view session_id) {
  if (!is_valid_id(session_id)) return invalid_id_error("session id", session_id);
  const std::filesystem::path from = project_dir(projects_root, from_dir);
  const std::filesystem::path to = project_dir(projects_root, to_dir);
  // With equal folders, the two checks below would find the same transcript twice and report a
  // duplicate.
  if (from == to) return ok_status();
  const std::string id(session_id);
  std::error_code ec;
  if (!std::filesystem::exists(from / (id + ".jsonl"), ec)) return ok_status();
  if (std::filesystem::exists(to / (id + ".jsonl"), ec)) {
    return Error("session " + id + " is stored both in " + fs::path_display(from) + " and in " + fs::path_display(to) +
                 "; remove the copy that is not wanted");
  }
  // Must come before the renames, which do not create a missing destination folder.
  if (auto made = ensure_transcript_path(projects_root, to_dir, session_id); !made) return std::move(made).error();
  // The transcript goes last: a move that fails part way leaves the session found where it was.
  const std::array<std::string, 3> names = {id + ".meta.json", id + ".file-history", id + ".jsonl"};
  for (const auto& name : names) {
    // After a move that stopped half way, a second call skips what has already gone and carries on
    // with the rest.
    if (!std::filesystem::exists(from / name, ec)) continue;
    if (std::filesystem::exists(to / name, ec)) continue;
    std::filesystem::rename(from / name, to / name, ec);
    if (ec) {
      return Error("could not move " + fs::path_display(from / name) + " to " + fs::path_display(to) + ": " +
                   ec.message());
    }
  }
  return ok_status();
}

}  // namespace tavik::session
