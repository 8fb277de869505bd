/*
 * Renames an existing entry to a time-stamped name beside it and returns the new path, so the old
 * name becomes free while the content is kept.
 */
#include "platform/fs/move_aside.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include "platform/fs/files.hpp"

namespace tavik::fs {

Result<std::optional<std::filesystem::path>> move_aside_unreadable(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link is moved too.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::optional<std::filesystem::path>();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::path aside = path;
  // At 5000 ms "a.json" becomes "a.json.unreadable-5000"; a clock before 1970 gives 0.
  aside += ".unreadable-" + std::to_string(ms < 0 ? 0 : ms);
  std::filesystem::rename(path, aside, ec);
  if (ec) return Error("failed to move unreadable " + path_display(path) + " aside: " + ec.message());
  return std::optional<std::filesystem::path>(std::move(aside));
}

}  // namespace tavik::fs
