#pragma once
// The scan's last fallback when neither git nor ripgrep lists the workspace: a walk of the root
// with the ignore files honoured (.ignore, .gitignore, the repository's exclude file, git's global
// excludes file), hidden names and the skipped names left out, and the relative paths of regular
// files sent in batches of 512 as they are found.
//
// Links: a link to a regular file is reported under the link's own path, as ripgrep's listing
// reports it. A link that leads nowhere, or round in a loop, and a directory that cannot be read
// end the walk with the error: what was sent stays sent, the batch being filled is lost. A link
// to a directory is not descended into (the shared walker never follows links).

#include <cstddef>
#include <filesystem>
#include <variant>

#include "tui/scan/scan_update.hpp"
#include "tui/scan/scanner_command.hpp"
#include "walk/git_paths.hpp"

namespace tavik::tui::scan {

// Blocks; run it on the blocking pool. Never more than `max_files` paths go out.
ScanStepResult walk_native_blocking(const std::filesystem::path& root, const ScanSender& sender, std::size_t max_files,
                                    const walk::GitEnvironment& git_env);

}  // namespace tavik::tui::scan
