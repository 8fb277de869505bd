#pragma once
// How the running program was installed, read from its executable's path alone: inside the
// published npm package (globally or in a project), a build inside the development workspace, or
// a standalone executable named like the program. No file is opened; the evidence line says
// which rule decided. Every source is notify-only: nothing installs itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace tavik::update {

enum class InstallationSource : std::uint8_t { NpmGlobal, NpmLocal, Native, PackageManager, Development, Unknown };

// "npm-global", "npm-local", "native", "package-manager", "development", "unknown".
std::string_view installation_source_name(InstallationSource source);
// Exactly those six texts (case matters); otherwise "unknown installation type `<text>`".
Result<InstallationSource> parse_installation_source(std::string_view text);

struct DetectedInstallation {
  InstallationSource installation_source = InstallationSource::Unknown;
  std::string evidence;
  friend bool operator==(const DetectedInstallation&, const DetectedInstallation&) = default;
};

struct InstallationRoots {
  std::vector<std::filesystem::path> development_roots;
  std::vector<std::filesystem::path> npm_global_prefixes;
};

DetectedInstallation detect_installation_source(const std::filesystem::path& executable_path,
                                                const InstallationRoots& roots);

// "tavik", "tavik.js" or "tavik.exe" as the last component (case matters).
bool is_tavik_executable_name(const std::filesystem::path& path);
// The directory and file names of the path that are valid UTF-8, in order (no root, ".", "..").
std::vector<std::string> utf8_path_components(const std::filesystem::path& path);
// Whether `path` starts with every component of `root`; never for an empty root.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root);
// "tavik-<os>-<arch>" with os one of win32, linux, darwin and arch one of x64, arm64, ia32, arm.
bool is_platform_package_name(std::string_view name);

// The inputs of the running program: its executable's path, the workspace it was built from and
// the npm prefixes named by PREFIX and APPDATA.
DetectedInstallation detect_install_location();

}  // namespace tavik::update
