#pragma once
// `config.json` as a whole JSON document: read, change a member, write back whole.
// Unknown members survive a rewrite unchanged. The file holds credentials-adjacent settings, so
// the directory is created owner-only and the file is written 0600 through a temporary file that
// is synced and renamed over the target: a crash leaves the old or the new file, never a torn one.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"

namespace tavik::config {

// The document of `<dir>/config.json`: an empty object when the file does not exist; an error
// ("failed to read config at ..." / "failed to parse config at ...: ...") otherwise.
Result<nlohmann::json> read_config_document(const std::filesystem::path& dir);

// Writes `doc` pretty-printed (two-space indentation, keys sorted) to `<dir>/config.json`.
Status write_config_document(const std::filesystem::path& dir, const nlohmann::json& doc);

}  // namespace tavik::config
