#pragma once
// Keeping a file that cannot be read out of harm's way before whatever replaces it is written:
// `<name>` becomes `<name>.unreadable-<ms since the epoch>` in the same folder, so what it held
// can still be recovered by hand.

#include <filesystem>
#include <optional>

#include "platform/base/error.hpp"

namespace tavik::fs {

// Renames `path` (a link is moved itself, not followed) and returns where it went; nothing when
// there was no file. The error names the file.
Result<std::optional<std::filesystem::path>> move_aside_unreadable(const std::filesystem::path& path);

}  // namespace tavik::fs
