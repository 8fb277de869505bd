#include "update/installation.hpp"

#include <array>
#include <cstdlib>

#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::update {
namespace {

constexpr std::array<std::string_view, 6> kSourceNames = {"npm-global",      "npm-local",   "native",
                                                          "package-manager", "development", "unknown"};

bool is_program_file_name(std::string_view name) {
  return name == "tavik" || name == "tavik.js" || name == "tavik.exe";
}

// Where the first `pattern.size()` consecutive components starting at some index match.
template <class... Tests>
std::optional<std::size_t> find_run(const std::vector<std::string>& c, Tests... tests) {
  constexpr std::size_t n = sizeof...(Tests);
  for (std::size_t i = 0; i + n <= c.size(); ++i) {
    std::size_t k = 0;
    const bool hit = (... && tests(c[i + k++]));
    if (hit) return i;
  }
  return std::nullopt;
}

bool under_any(const std::filesystem::path& p, const std::vector<std::filesystem::path>& roots) {
  for (const auto& r : roots) {
    if (path_is_under(p, r)) return true;
  }
  return false;
}

}  // namespace

std::string_view installation_source_name(InstallationSource source) {
  return kSourceNames[static_cast<std::size_t>(source)];
}

Result<InstallationSource> parse_installation_source(std::string_view text) {
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    if (kSourceNames[i] == text) return static_cast<InstallationSource>(i);
  }
  return Error("unknown installation type `" + std::string(text) + "`");
}

bool is_tavik_executable_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && text::is_valid_utf8(name) && is_program_file_name(name);
}

std::vector<std::string> utf8_path_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == ".." || !text::is_valid_utf8(s)) continue;
    out.push_back(s);
  }
  return out;
}

bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  if (root.empty()) return false;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator of the root is no component of its own.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || p->native() != r->native()) return false;
  }
  return true;
}

bool is_platform_package_name(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t dash = name.find('-', from);
    parts.push_back(name.substr(from, dash == std::string_view::npos ? name.npos : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  if (parts.size() != 3 || parts[0] != "tavik") return false;
  const bool os = parts[1] == "win32" || parts[1] == "linux" || parts[1] == "darwin";
  const bool arch = parts[2] == "x64" || parts[2] == "arm64" || parts[2] == "ia32" || parts[2] == "arm";
  return os && arch;
}

DetectedInstallation detect_installation_source(const std::filesystem::path& executable_path,
                                                const InstallationRoots& roots) {
  const std::string shown = fs::path_display(executable_path);
  const std::vector<std::string> c = utf8_path_components(executable_path);
  if (!is_tavik_executable_name(executable_path)) {
    return {InstallationSource::Unknown, "no positive Tavik installation-source evidence for executable path: " + shown};
  }
  auto is = [](std::string_view want) { return [want](const std::string& s) { return s == want; }; };
  auto is_build = [](const std::string& s) { return s == "debug" || s == "release"; };
  if (find_run(c, is("target"), is_build) && under_any(executable_path, roots.development_roots)) {
    return {InstallationSource::Development,
            "executable path is under a workspace target/debug or target/release directory: " + shown};
  }
  auto is_program = [](const std::string& s) { return is_program_file_name(s); };
  auto is_package = [](const std::string& s) { return s == "tavik" || is_platform_package_name(s); };
  auto is_platform = [](const std::string& s) { return is_platform_package_name(s); };
  std::optional<std::string> package;
  if (auto at = find_run(c, is("node_modules"), is("@morvatel"), is_package, is("bin"), is_program)) {
    package = "@morvatel/" + c[*at + 2];
  } else if (auto at2 = find_run(c, is("node_modules"), is_platform, is("bin"), is_program)) {
    package = c[*at2 + 1];
  }
  if (package) {
    const InstallationSource source = under_any(executable_path, roots.npm_global_prefixes)
                                          ? InstallationSource::NpmGlobal
                                          : InstallationSource::NpmLocal;
    return {source, "executable path is inside verified npm Tavik package " + *package + ": " + shown};
  }
  return {InstallationSource::Native, "standalone Tavik-named executable without verified npm/dev metadata: " + shown};
}

namespace {

std::optional<std::filesystem::path> prefix_from_env(const char* name, const char* child) {
  const std::optional<std::string> value = env::get(name);
  if (!value) return std::nullopt;
  const std::string_view v(*value);
  if (!text::is_valid_utf8(v) || text::trim(v).empty()) return std::nullopt;
  return std::filesystem::path(std::string(v)) / child;
}

}  // namespace

DetectedInstallation detect_install_location() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return {InstallationSource::Unknown, "failed to resolve current executable path: " + ec.message()};
  }
  InstallationRoots roots;
  // The workspace this binary was built from: two levels above the command line's sources.
  const std::filesystem::path cli_dir = std::filesystem::path(TAVIK_SOURCE_ROOT) / "src" / "cli";
  if (cli_dir.has_parent_path() && cli_dir.parent_path().has_parent_path())
    roots.development_roots.push_back(cli_dir.parent_path().parent_path());
  if (auto p = prefix_from_env("PREFIX", "lib")) roots.npm_global_prefixes.push_back(*p);
  if (auto p = prefix_from_env("APPDATA", "npm")) roots.npm_global_prefixes.push_back(*p);
  return detect_installation_source(exe, roots);
}

}  // namespace tavik::update
