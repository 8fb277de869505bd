#pragma once
// The per-user configuration directory: TAVIK_CONFIG_DIR when set (and valid, non-empty text),
// else `.tavik` in the user's home. Every place that names the directory calls this.

#include <filesystem>

namespace tavik::config {

std::filesystem::path resolve_config_dir();

}  // namespace tavik::config
