#pragma once
// The first-run wizard shown before the interface when no model provider can be used: it takes
// the terminal full-screen, runs the wizard (theme, provider set-up, import, security notes),
// writes what the user chose, and gives the terminal back. The answer says whether the user still
// has no usable provider. It fires no hooks: no session exists yet.

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/base/error.hpp"

namespace tavik::tui::onboarding {

struct DriveOptions {
  std::filesystem::path config_dir;
  std::optional<std::filesystem::path> home;  // where ~/.verado and ~/.codex are looked for
  // Whether a model provider can be used now (asked at the start and again at the end).
  std::function<bool()> provider_usable;
};

// Blocks its thread for the whole run. Terminal set-up, drawing and input errors end it with the
// error (after the terminal is given back).
Result<bool> drive_onboarding_blocking(const DriveOptions& options);

}  // namespace tavik::tui::onboarding
