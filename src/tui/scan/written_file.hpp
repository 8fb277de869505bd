#pragma once
// The workspace file a tool call just created or changed, so that it can be mentioned at once
// instead of after the next start's scan.
//
//   if (auto rel = scan::written_workspace_file(raw_output, cwd)) index.apply_batch({*rel});

#include <filesystem>
#include <optional>
#include <string>

#include "platform/json/json.hpp"

namespace tavik::tui::scan {

// For a tool result of `type` "create" or "update" with a string `filePath` (joined to `cwd` when
// relative): the file's path relative to `cwd`, '/'-separated, when both resolve and the file
// exists inside the workspace. A link that leads outside, a directory or a missing file gives none.
std::optional<std::string> written_workspace_file(const json::Value& output, const std::filesystem::path& cwd);

}  // namespace tavik::tui::scan
