#include "config/config_document.hpp"

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"

namespace tavik::config {

Result<nlohmann::json> read_config_document(const std::filesystem::path& dir) {
  std::filesystem::path path = dir / "config.json";
  auto text = fs::read_file_if_exists(path);
  if (!text) return std::move(text).error().context("failed to read config at " + fs::path_display(path));
  if (!text->has_value()) return nlohmann::json::object();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(**text);
  } catch (const nlohmann::json::exception& e) {
    return Error("failed to parse config at " + fs::path_display(path) + ": " + e.what());
  }
  if (!doc.is_object()) {
    return Error("failed to parse config at " + fs::path_display(path) +
                 ": expected a JSON object at the top level");
  }
  return doc;
}

Status write_config_document(const std::filesystem::path& dir, const nlohmann::json& doc) {
  if (auto st = fs::create_dir_all(dir, 0700); !st) {
    return std::move(st).error().context("failed to create config dir " + fs::path_display(dir));
  }
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  fs::WriteOptions options;
  options.mode = 0600;
  return fs::write_file_atomic(dir / "config.json", text, options);
}

}  // namespace tavik::config
