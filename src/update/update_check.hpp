#pragma once
// The update check: reads the `updates` preferences, asks the package registry which version the
// configured channel names, and decides whether to offer it. It installs nothing; an offered
// update comes with the npm command that would install it. Also the nine status lines shown by
// `tavik update status` and by the interface's /update.
//
// The registry is `TAVIK_UPDATE_REGISTRY_URL` (default https://registry.npmjs.org/) and the
// package `TAVIK_UPDATE_PACKAGE` (default @morvatel/tavik). One request, bounded by a deadline
// for the whole exchange, so an offline machine gets a prompt failure, never a wait.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/update_preferences.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "update/installation.hpp"
#include "update/semver.hpp"

namespace tavik::update {

// The program's own version, as `--version` prints it.
std::string_view current_version();

struct UpdateCheckInputs {
  std::filesystem::path config_dir;
  std::string registry_base_url;  // ends with "/"
  std::string package_name;
  std::string current_version;
  std::chrono::milliseconds deadline{3000};
};

// From the environment: the resolved configuration directory, the registry and the package.
UpdateCheckInputs update_check_inputs();

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  std::string package_name;
  std::string metadata_url;
  std::string install_command;  // "npm install -g <package>@<channel>", shown, never run
  UpdateDecision decision;
  std::uint64_t completed_at_ms = 0;
};

// "stable" only for exactly that (trimmed) text; everything else follows "latest".
std::string update_channel(const config::UpdatePreferences& preferences);
// The base followed by the package name with every "/" written "%2f".
std::string metadata_url(const std::string& base, const std::string& package);

async::Task<Result<UpdateCheckResult>> check_for_update(UpdateCheckInputs inputs);

// What the status lines show: the preferences as the user reads them (a blank channel is
// "latest", a version never set is "(none)") and where this copy was installed from.
struct UpdateStatusView {
  std::string channel;
  std::string skipped_version;
  std::string dismissed_version;
  DetectedInstallation installation;
  bool disabled = false;
  bool auto_install = false;
};
UpdateStatusView update_status_view(const config::UpdatePreferences& preferences,
                                    const DetectedInstallation& installation);
// The nine lines: disabled, autoInstall, installationSource, autoInstallSupported,
// autoInstallSupport, installationEvidence, channel, skippedVersion, dismissedVersion.
std::vector<std::string> format_update_status(const UpdateStatusView& view);
std::string update_status_text(const config::UpdatePreferences& preferences, const DetectedInstallation& installation);
// Why automatic installation is not offered for a source.
std::string_view auto_install_support(InstallationSource source);

}  // namespace tavik::update
