#pragma once
// The per-user configuration directory: TAVIK_CONFIG_DIR when set to non-empty UTF-8 text (white
// space alone counts as a path), else `.tavik` in the user's home. Every place that names the directory calls this; nothing is
// cached, so a change of the variable or of the disk is seen by the next call.
//
// Users of the earlier product are moved over once: when `.tavik` does not exist but `.keshro`
// does, the legacy tree is copied (never moved: the legacy directory stays as it was). The copy
// is staged beside the target and renamed into place only when complete, so a failed copy never
// leaves a half-filled `.tavik` that later starts would take for the real one; the failure is
// logged, that call gets the legacy directory, and the next start tries again.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::config {

inline constexpr std::string_view kConfigDirName = ".tavik";
inline constexpr std::string_view kLegacyConfigDirName = ".keshro";
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kCredentialsFileName = ".credentials.json";
inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kAgentsFileName = "agents.json";

// TAVIK_CONFIG_DIR, unchanged, when it is set, valid UTF-8 and not empty; an empty value counts as
// unset. A value of white space alone is taken as the path like any other. Every reader of the
// variable asks this.
std::optional<std::filesystem::path> configured_config_dir();

// Never fails: migration problems are logged and a usable path is still returned. An existing
// directory of ours that other users can enter or read is restricted to 0700 (a warning says so).
std::filesystem::path resolve_config_dir();

// The user's home directory: HOME when set and not empty, else the password database's entry;
// nullopt when neither gives one.
std::optional<std::filesystem::path> home_directory();

// Copies the tree under `source` into `target` (created with missing parents, owner-only; files
// keep only their owner's permission bits).
// Directories recurse; files and symbolic links are copied as files (a link's target is copied),
// replacing files already there; a dangling link is recreated as a link. The first error ends
// the copy and is returned.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tavik::config
