#pragma once
// The user's single-value preferences in config.json: theme, onboarding flag, fast mode,
// sub-agents, the coordinator's worktree switch and where generated images go.
//
// Readers never fail: an unreadable file, an absent key or a value of the wrong type gives the
// key's default. Writers read the whole document first and never write after a failed read, so a
// damaged file is never overwritten; every other key survives a write unchanged. Nothing is
// cached: each call reads the file again. The overloads without a directory resolve it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace tavik::config {

// `theme` when it is text (as stored, not trimmed).
std::optional<std::string> read_theme(const std::filesystem::path& config_dir);
std::optional<std::string> read_theme();
// Sets `theme`; failures are logged ("failed to read config for theme save" /
// "failed to write theme to config").
void persist_theme(const std::string& theme);

// True only when `hasCompletedOnboarding` is the boolean true.
bool read_onboarding_completed(const std::filesystem::path& config_dir);
bool read_onboarding_completed();
// Sets `hasCompletedOnboarding` to true; failures are logged.
void persist_onboarding_completion();

// Fast mode: `serviceTier` "fast" (ASCII case ignored, exactly four bytes) or `features.fastMode`
// true.
bool read_service_tier(const std::filesystem::path& config_dir);
bool read_service_tier();
// On: `serviceTier` "fast" and `features.fastMode` true. Off: both removed, and `features` too
// when nothing is left in it; a `features` value that is not an object is discarded either way.
Status write_service_tier(const std::filesystem::path& config_dir, bool fast);
Status write_service_tier(bool fast);

// `subAgentsEnabled` when it is a boolean, else true.
bool read_sub_agents_enabled(const std::filesystem::path& config_dir);
bool read_sub_agents_enabled();
Status write_sub_agents_enabled(const std::filesystem::path& config_dir, bool enabled);
// write_sub_agents_enabled on the resolved directory; a failure is logged
// ("failed to persist sub_agents flag").
void persist_sub_agents_flag(bool enabled);

// `coordinator.useWorktree` / `coordinator.use_worktree`, else the same keys at top level; a
// camel-case member hides the snake-case one of its object even when it is not a boolean.
bool read_coordinator_use_worktree(const std::filesystem::path& config_dir);
bool read_coordinator_use_worktree();

// Where generated images are written: `generatedImagesDir` (or, only when that is absent,
// `generated_images_dir`), trimmed, with "~", "{cwd}", "{home}" and "{config}" expanded and a
// relative result taken against `cwd`; "generated_images" in the configuration directory
// otherwise. The directory is not created.
std::filesystem::path generated_images_dir(const std::filesystem::path& config_dir, const std::filesystem::path& cwd);
std::filesystem::path generated_images_dir(const std::filesystem::path& cwd);

// Each path as text, invalid UTF-8 replaced by U+FFFD, order kept.
std::vector<std::string> paths_to_strings(const std::vector<std::filesystem::path>& paths);

}  // namespace tavik::config
