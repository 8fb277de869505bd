#pragma once
// Moving a stored session from one working directory's project folder to another's, for a
// session whose directory goes away while the conversation is meant to go on elsewhere (a
// background job's worktree removed because its run changed nothing).

#include <filesystem>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::session {

// Moves the session's transcript, metadata file and file-history folder from the project folder
// of `from_dir` to that of `to_dir` (created private when missing). Nothing is overwritten: a
// transcript already at the destination fails with an error naming both places and moves
// nothing. A file the session never wrote is skipped. The active-session lock stays where its
// holder took it. The same project folder for both (or nothing stored) is a success that moves
// nothing.
Status relocate_session(const std::filesystem::path& projects_root, std::string_view from_dir, std::string_view to_dir,
                        std::string_view session_id);

}  // namespace tavik::session
