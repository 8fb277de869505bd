#include "tools-shell/git_bash.hpp"

#include <vector>

#include "platform/text/text.hpp"

namespace tavik::tools_shell {

namespace {

constexpr char kSeparator = '\\';

// The parent of a Windows path ("C:\Git\cmd\git.exe" -> "C:\Git\cmd"); nothing for a path with
// no directory part.
std::optional<std::string> parent_directory(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view parent = path.substr(0, cut);
  // The parent of "C:\x" is the drive root "C:\", which keeps its separator.
  if (parent.size() == 2 && parent[1] == ':') return std::string(path.substr(0, cut + 1));
  if (parent.empty()) return std::string(path.substr(0, 1));
  return std::string(parent);
}

std::string joined(std::string base, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += kSeparator;
    base += part;
  }
  return base;
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace

std::string find_git_bash(const GitBashProbes& probes) {
  if (auto named = probes.env(kGitBashPathVariable); named && probes.exists(*named)) return *named;
  if (auto found = probes.where_git()) {
    std::string decoded = text::to_valid_utf8(*found);
    for (std::string_view line : output_lines(decoded)) {
      auto dir = parent_directory(text::trim(line));
      if (!dir) continue;
      // git.exe sits in cmd\ of the installation, or in mingw64\bin\ one level further down.
      std::string beside = joined(*dir, {"..", "bin", "bash.exe"});
      if (probes.exists(beside)) return beside;
      std::string below = joined(*dir, {"..", "..", "bin", "bash.exe"});
      if (probes.exists(below)) return below;
    }
  }
  for (const char* standard :
       {"C:\\Program Files\\Git\\bin\\bash.exe", "C:\\Program Files (x86)\\Git\\bin\\bash.exe"}) {
    if (probes.exists(standard)) return standard;
  }
  if (probes.sh_starts()) return "sh";
  return {};
}

const std::string& GitBashPath::get() {
  std::call_once(once_, [this] { path_ = find_git_bash(probes_); });
  return path_;
}

}  // namespace tavik::tools_shell
