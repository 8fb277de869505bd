#include "memory/memory_dirs.hpp"

#include <algorithm>

#include "session/paths.hpp"
#include "config/config_dir.hpp"
#include "config/git_toplevel.hpp"
#include "memory/path_text.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::memory {
namespace {

namespace stdfs = std::filesystem;

std::string canonical_text_or(const stdfs::path& path, std::string fallback) {
  std::error_code ec;
  auto canonical = stdfs::canonical(path, ec);
  if (ec) return fallback;
  return path_text(canonical);
}

// Where the path really leads: a link inside a memory directory that leads out of it does not
// make its target memory, and neither does one whose target does not exist yet (writing through
// it would create the file outside). None when its links cannot be followed (a loop, a link that
// cannot be read): such a path is never memory.
std::optional<stdfs::path> resolved(const stdfs::path& path) { return fs::where_path_leads(path); }

}  // namespace

RepositoryRoot repository_root_from_output(const std::optional<std::string>& output) {
  if (!output || !text::is_valid_utf8(*output)) return {};
  std::string_view trimmed = text::trim(*output);
  if (trimmed.empty()) return {};
  return {std::string(trimmed)};
}

RepositoryRoot lookup_repository_root(std::string_view cwd) {
  return repository_root_from_output(config::git_toplevel_output(stdfs::path(std::string(cwd))));
}

std::optional<stdfs::path> config_dir() { return config::resolve_config_dir(); }

std::optional<stdfs::path> user_memory_dir() {
  auto base = config_dir();
  if (!base) return std::nullopt;
  return *base / "memory" / "user";
}

std::optional<stdfs::path> repo_memory_dir(std::string_view cwd) {
  // Without a configuration directory there is nothing to key, so git is not asked.
  if (!config_dir()) return std::nullopt;
  return repo_memory_dir(cwd, lookup_repository_root(cwd));
}

std::optional<stdfs::path> repo_memory_dir(std::string_view cwd, const RepositoryRoot& root) {
  auto base = config_dir();
  if (!base) return std::nullopt;
  std::string source;
  if (root.root) {
    source = canonical_text_or(stdfs::path(*root.root), *root.root);
  } else {
    source = canonical_text_or(stdfs::path(std::string(cwd)), std::string(cwd));
  }
  return *base / "projects" / tavik::session::project_key(source) / "memory";
}

std::optional<stdfs::path> legacy_memory_dir(std::string_view cwd) {
  auto base = config_dir();
  if (!base) return std::nullopt;
  return *base / "projects" / tavik::session::project_key(cwd) / "memory";
}

std::string normalize_for_compare(const stdfs::path& path, PathCase path_case) {
  if (path_case == PathCase::Sensitive) return path_text(lexically_normalized(path));
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return lower_unicode(path_text(lexically_normalized(stdfs::path(text))));
}

std::string display_dir(const stdfs::path& path) {
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (!text.ends_with('/')) text += '/';
  return text;
}

std::vector<stdfs::path> memory_dirs(std::string_view cwd) {
  std::vector<stdfs::path> dirs;
  std::vector<std::string> forms;
  for (auto dir : {user_memory_dir(), repo_memory_dir(cwd), legacy_memory_dir(cwd)}) {
    if (!dir) continue;
    auto form = normalize_for_compare(*dir);
    if (std::find(forms.begin(), forms.end(), form) != forms.end()) continue;
    forms.push_back(std::move(form));
    dirs.push_back(std::move(*dir));
  }
  return dirs;
}

bool path_in_memory_dirs(std::string_view path, std::string_view cwd) {
  const stdfs::path given{std::string(path)};
  if (!given.is_absolute()) return false;
  const auto real = resolved(given);
  if (!real) return false;
  const stdfs::path target(normalize_for_compare(*real));
  for (const auto& dir : memory_dirs(cwd)) {
    const auto real_dir = resolved(dir);
    if (real_dir && path_within(target, stdfs::path(normalize_for_compare(*real_dir)))) return true;
  }
  return false;
}

}  // namespace tavik::memory
