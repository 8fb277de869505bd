/*
 * Reads a JSON result describing a created or updated file and returns that file's index path, or
 * nothing when a field or the file on disk does not qualify.
 */
#include "tui/scan/written_file.hpp"

#include <system_error>

#include "tui/scan/line_split.hpp"
#include "tui/scan/scan_update.hpp"

namespace tavik::tui::scan {

namespace fs = std::filesystem;

std::optional<std::string> written_workspace_file(const json::Value& output, const fs::path& cwd) {
  if (!output.is_object()) return std::nullopt;
  const auto type = output.find("type");
  if (type == output.end() || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind != "create" && kind != "update") return std::nullopt;
  const auto file = output.find("filePath");
  if (file == output.end() || !file->is_string() || file->get_ref<const std::string&>().empty()) return std::nullopt;
  if (cwd.empty()) return std::nullopt;

  fs::path path(file->get_ref<const std::string&>());
  if (path.is_relative()) path = cwd / path;
  std::error_code ec;
  // Both sides are resolved through symlinks before they are compared, so a link inside the
  // workspace that leads to a file elsewhere gives nothing.
  const fs::path root = fs::canonical(cwd, ec);
  if (ec) return std::nullopt;
  // canonical fails for a path that does not exist, so a file deleted since it was written gives
  // nothing.
  const fs::path target = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(target, ec) || ec) return std::nullopt;
  if (target == root || !path_within(root, target)) return std::nullopt;
  std::string rel = relative_path_text(root, target);
  if (rel.empty() || rel == ".") return std::nullopt;
  return rel;
}

}  // namespace tavik::tui::scan
