#include "tui/scan/ripgrep_lookup.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;

// The shipped copies live in a directory named after the architecture and the system.
#if defined(__aarch64__)
constexpr std::string_view kPlatformDir = "arm64-linux";
#else
constexpr std::string_view kPlatformDir = "x64-linux";
#endif
constexpr std::string_view kExecutable = "rg";

// A file: its metadata can be read through links and it is not a directory.
bool is_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool prefers_system(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = text::ascii_lower(text::trim(text::to_valid_utf8(*value)));
  return v.empty() || v == "0" || v == "no" || v == "off" || v == "false";
}

}  // namespace

std::string_view ripgrep_source_name(RipgrepSource source) {
  switch (source) {
    case RipgrepSource::Bundled:
      return "Bundled";
    case RipgrepSource::System:
      return "System";
    case RipgrepSource::Override:
      return "Override";
  }
  return "Bundled";
}

std::string fmt_ripgrep_not_found(const RipgrepNotFound& error) {
  std::string middle;
  if (error.tried_paths.empty()) {
    middle = "no bundled sidecar/npm payload paths were available to check";
  } else {
    middle = "bundled sidecar/npm payload paths: ";
    for (size_t i = 0; i < error.tried_paths.size(); ++i) {
      if (i) middle += ", ";
      middle += text::to_valid_utf8(error.tried_paths[i].native());
    }
  }
  // "source-build" names the users who built tavik from its sources (no packaged rg beside it).
  return "rg not found (checked TAVIK_RIPGREP_PATH override, " + middle +
         ", and PATH). File scanning can fall back to Tavik's native scanner when available; "
         "source-build users who want faster scans or rg-backed global text search should "
         "install ripgrep or set TAVIK_RIPGREP_PATH to an rg executable.";
}

RipgrepEnvironment RipgrepEnvironment::from_process() {
  RipgrepEnvironment e;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) e.executable = std::move(self);
  e.path = env::get("PATH");
  e.override_path = env::get("TAVIK_RIPGREP_PATH");
  e.use_builtin = env::get("USE_BUILTIN_RIPGREP");
  return e;
}

std::optional<fs::path> find_rg_in_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry would name a folder of the project being worked on, so an `rg`
    // planted there would be run by the file scanner as if it were the system's: only absolute
    // folders are searched.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(std::string(dir)) / std::string(kExecutable);
      if (is_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

RipgrepLookup resolve_ripgrep_path(const RipgrepEnvironment& e) {
  if (e.override_path && is_file(*e.override_path)) {
    return RipgrepLookup(RipgrepLocation{fs::path(*e.override_path), RipgrepSource::Override});
  }
  const bool system_first = prefers_system(e.use_builtin);
  if (system_first) {
    if (auto hit = find_rg_in_path(e.path)) return RipgrepLookup(RipgrepLocation{*hit, RipgrepSource::System});
  }
  RipgrepNotFound missing;
  if (e.executable && e.executable->has_parent_path()) {
    const fs::path d = e.executable->parent_path();
    const fs::path vendor = fs::path("vendor") / "ripgrep" / std::string(kPlatformDir) / std::string(kExecutable);
    missing.tried_paths.push_back(d / std::string(kExecutable));
    missing.tried_paths.push_back(d / vendor);
    if (d.has_parent_path() && d.parent_path() != d) {
      const fs::path p = d.parent_path();
      missing.tried_paths.push_back(p / vendor);
      missing.tried_paths.push_back(p / "payload" / std::string(kExecutable));
    }
  }
  for (const fs::path& candidate : missing.tried_paths) {
    if (is_file(candidate)) return RipgrepLookup(RipgrepLocation{candidate, RipgrepSource::Bundled});
  }
  if (!system_first) {
    if (auto hit = find_rg_in_path(e.path)) return RipgrepLookup(RipgrepLocation{*hit, RipgrepSource::System});
  }
  return RipgrepLookup(std::move(missing));
}

}  // namespace tavik::tui::scan
