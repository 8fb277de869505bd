/*
 * Matches touched paths against skill patterns and turns file locations into skill directories and
 * command names. `split_conditional` holds back skills that have patterns, and
 * `activate_for_paths` can then move them out of that pending list, by way of `matches_paths` and
 * the glob matcher. Command files take another route: `select_command_files` picks what counts in
 * each directory, and `command_name` builds a name with the path helpers and `namespace_for_dir`.
 * Nothing is remembered between calls, so the caller holds the pending skills and the activated
 * names.
 */
#include "skills/discovery.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace tavik::skills {
namespace {

// A backslash counts only when the path has no '/' at all: "a/b\c" is split after "a".
std::size_t last_separator(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) return slash;
  return path.rfind('\\');
}

// A path with no separator comes back whole, here and from `file_name`.
std::string_view dir_part(std::string_view path) {
  auto sep = last_separator(path);
  return sep == std::string_view::npos ? path : path.substr(0, sep);
}

std::string_view file_name(std::string_view path) {
  auto sep = last_separator(path);
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// Walks pattern and path together. A single star is remembered and lengthened on a later mismatch;
// only the latest one needs retrying. A double star may cross '/', so it recurses over each
// possible end instead.
bool glob_from(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0;
  std::optional<std::size_t> star_p, star_s;
  while (true) {
    bool mismatch = false;
    if (pi + 1 < p.size() && p[pi] == '*' && p[pi + 1] == '*') {
      std::size_t rest = pi + 2;
      if (rest < p.size() && p[rest] == '/') ++rest;
      for (std::size_t k = si; k <= s.size(); ++k) {
        if (glob_from(p.substr(rest), s.substr(k))) return true;
      }
      mismatch = true;
    } else if (si == s.size()) {
      // With the path used up, the pattern still matches if only stars are left, since a star may
      // take nothing.
      if (std::all_of(p.begin() + static_cast<std::ptrdiff_t>(pi), p.end(), [](char c) { return c == '*'; })) {
        return true;
      }
      mismatch = true;
    }
    if (!mismatch && pi < p.size() && p[pi] == '*') {
      star_p = pi;
      star_s = si;
      ++pi;
      continue;
    }
    if (!mismatch && pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
      continue;
    }
    // Mismatch: the latest single star takes one more byte, unless that byte is '/'.
    if (!star_p || *star_s >= s.size() || s[*star_s] == '/') return false;
    ++*star_s;
    si = *star_s;
    pi = *star_p + 1;
  }
}

}  // namespace

namespace discovery {

bool glob_match(std::string_view pattern, std::string_view path) { return glob_from(pattern, path); }

bool matches_paths(const std::vector<std::string>& patterns, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    // Paths are relative to the project, so an empty one or one beginning with ".." is passed
    // over.
    if (path.empty() || (path.size() >= 2 && path.starts_with(".."))) continue;
    for (const auto& pattern : patterns) {
      if (glob_match(pattern, path)) return true;
      if (pattern.find_first_of("*?") == std::string::npos && path.starts_with(pattern + "/")) return true;
    }
  }
  return false;
}

// Goes upwards from the file's directory, so the deepest directory comes first. For "/w/p/a/b/f.c"
// in "/w/p" it gives the skill directories of "/w/p/a/b" and "/w/p/a"; the project itself lacks
// the trailing '/' of the prefix and ends the walk.
std::vector<std::string> nested_skill_dirs(std::string_view file_path, std::string_view project_dir) {
  std::string_view project = project_dir;
  while (project.ends_with('/')) project.remove_suffix(1);
  const std::string prefix = std::string(project) + "/";
  auto parent = [](std::string_view p) -> std::string_view {
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return p;
    if (slash == 0) return p.substr(0, 1);
    return p.substr(0, slash);
  };
  std::vector<std::string> out;
  std::string_view current = parent(file_path);
  while (current.starts_with(prefix)) {
    out.push_back(std::string(current) + "/.tavik/skills");
    auto next = parent(current);
    // The parent of "/" is "/" again; without this stop a project at the root would loop forever.
    if (next == current) break;
    current = next;
  }
  return out;
}

std::pair<std::vector<SkillDefinition>, std::vector<SkillDefinition>> split_conditional(
    std::vector<SkillDefinition> skills, const std::vector<std::string>& activated) {
  std::vector<SkillDefinition> unconditional, conditional;
  for (auto& s : skills) {
    // An empty pattern list counts as no condition.
    const bool has_paths = s.paths && !s.paths->empty();
    if (has_paths && std::find(activated.begin(), activated.end(), s.name) == activated.end()) {
      conditional.push_back(std::move(s));
    } else {
      unconditional.push_back(std::move(s));
    }
  }
  return {std::move(unconditional), std::move(conditional)};
}

// Activated skills leave `pending`, so a second call can't return them again. Both lists keep
// their order.
std::vector<SkillDefinition> activate_for_paths(std::vector<SkillDefinition>& pending,
                                                const std::vector<std::string>& relative_paths) {
  std::vector<SkillDefinition> activated, kept;
  for (auto& s : pending) {
    if (s.paths && !s.paths->empty() && matches_paths(*s.paths, relative_paths)) {
      activated.push_back(std::move(s));
    } else {
      kept.push_back(std::move(s));
    }
  }
  pending = std::move(kept);
  return activated;
}

// `canonical` runs parallel to `files` by index. The first file with a given canonical path wins,
// so the order of `files` sets precedence; the second result counts the dropped ones.
std::pair<std::vector<SkillDefinition>, std::size_t> dedupe_by_canonical_path(
    const std::vector<SkillFile>& files, const std::vector<std::optional<std::string>>& canonical) {
  std::vector<std::string> kept_paths;
  std::vector<SkillDefinition> kept;
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Without a canonical path there is nothing to compare, so the skill is kept.
    if (i >= canonical.size() || !canonical[i]) {
      kept.push_back(files[i].definition);
      continue;
    }
    if (std::find(kept_paths.begin(), kept_paths.end(), *canonical[i]) != kept_paths.end()) {
      ++dropped;
      continue;
    }
    kept_paths.push_back(*canonical[i]);
    kept.push_back(files[i].definition);
  }
  return {std::move(kept), dropped};
}

}  // namespace discovery

namespace skill_namespace {

std::string namespace_for_dir(std::string_view dir, std::string_view root) {
  while (root.ends_with('/')) root.remove_suffix(1);
  // The size test comes first because it makes the index valid. The '/' test keeps "/cx/a" from
  // counting as inside "/c".
  if (dir.size() <= root.size() || !dir.starts_with(root) || dir[root.size()] != '/') return "";
  std::string rest(dir.substr(root.size() + 1));
  std::replace(rest.begin(), rest.end(), '/', ':');
  return rest;
}

// With root "/c", "/c/a/fix.md" becomes "a:fix". A SKILL.md takes its directory's name instead, so
// "/c/a/git/SKILL.md" becomes "a:git".
std::string command_name(std::string_view path, std::string_view root) {
  const std::string_view name = file_name(path);
  std::string base;
  std::string ns;
  if (text::ascii_iequals(name, "SKILL.md")) {
    const std::string_view skill_dir = dir_part(path);
    base = std::string(file_name(skill_dir));
    ns = namespace_for_dir(dir_part(skill_dir), root);
  } else {
    base = std::string(name.size() > 2 && name.ends_with(".md") ? name.substr(0, name.size() - 3) : name);
    ns = namespace_for_dir(dir_part(path), root);
  }
  return ns.empty() ? base : ns + ":" + base;
}

std::vector<CommandFile> select_command_files(const std::vector<CommandFile>& files) {
  // These views point into the paths of `files`, which must stay unchanged while the groups are in
  // use.
  std::vector<std::string_view> groups;
  for (const auto& f : files) {
    auto d = dir_part(f.path);
    if (std::find(groups.begin(), groups.end(), d) == groups.end()) groups.push_back(d);
  }
  std::vector<CommandFile> out;
  for (auto group : groups) {
    const CommandFile* skill = nullptr;
    for (const auto& f : files) {
      if (dir_part(f.path) == group && text::ascii_iequals(file_name(f.path), "SKILL.md")) {
        skill = &f;
        break;
      }
    }
    // A SKILL.md stands for its whole directory, and the other files beside it are left out.
    if (skill) {
      out.push_back(*skill);
      continue;
    }
    for (const auto& f : files) {
      if (dir_part(f.path) == group) out.push_back(f);
    }
  }
  return out;
}

}  // namespace skill_namespace
}  // namespace tavik::skills
