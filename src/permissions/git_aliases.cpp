/*
 * Answers what a git alias name stands for, from configuration files that are read on the first
 * question. The files are parsed line by line into one shared map, in an order that lets a later
 * file overwrite an earlier value, so the sequence of reads decides which definition wins. An
 * include section met along the way raises a flag in the same state. A name missing from the map
 * counts as known to have no alias only while that flag is down.
 */
#include "permissions/git_aliases.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::permissions::git_aliases {
namespace {

// Folds ASCII letters only, whatever the locale. Stored names and asked names both pass through
// here, so `CO` finds an alias written as `co`.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Aliases {
  std::map<std::string, std::string> values;  // lower-cased name -> value
  // Once raised by one file it stays raised for the whole set, since all files fill the same
  // object.
  bool includes = false;
};

// A value as git reads it: quotes joined, escapes decoded, comments cut, outer blanks trimmed.
std::string config_value(std::string_view raw) {
  // For ` "a b"  ; note` the first blank is skipped, the quoted text brings `kept` to 3, the two
  // blanks after it grow `out` to 5, `;` ends the scan and the resize leaves `a b`.
  std::string out;
  bool quoted = false;
  std::size_t kept = 0;  // length of `out` up to its last quoted or non-blank byte
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      // A quote also preserves the unquoted blanks before it: `a ""` keeps its space.
      kept = out.size();
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) break;
    if (c == '\\' && i + 1 < raw.size()) {
      const char n = raw[++i];
      // An escape other than n, t or b stands for the byte itself, so `\"` adds a quote without
      // toggling `quoted`.
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'b' ? '\b' : n;
      kept = out.size();
      continue;
    }
    if (out.empty() && !quoted && (c == ' ' || c == '\t')) continue;
    out += c;
    if (quoted || (c != ' ' && c != '\t')) kept = out.size();
  }
  out.resize(kept);
  return out;
}

void read_alias_file(const std::filesystem::path& file, Aliases& into) {
  auto text = fs::read_file_if_exists(file);
  // A file that is absent or cannot be read adds nothing, and the values of earlier files stand.
  if (!text || !text->has_value()) return;
  std::string_view rest = **text;
  bool in_alias = false;
  std::string pending;  // a line continued with a trailing backslash
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    // The carriage return goes first, so that a continuation backslash is also recognised in a
    // file with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\\') {
      pending.append(line.substr(0, line.size() - 1));
      continue;
    }
    std::string joined = pending + std::string(line);
    pending.clear();
    std::string_view l = text::trim(joined);
    if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    if (l.front() == '[') {
      const std::size_t close = l.find(']');
      std::string section =
          lowered(text::trim(l.substr(1, close == std::string_view::npos ? l.size() - 1 : close - 1)));
      // The prefix test also catches conditional sections, such as `[includeIf "..."]`, which is
      // lower case by now.
      if (section.starts_with("include")) into.includes = true;
      // Set anew at each header, so a following section ends the alias section. The whole header
      // text must match, which leaves out a header with a subsection.
      in_alias = section == "alias";
      // `[alias] x = y` on one line
      if (close != std::string_view::npos) l = text::trim(l.substr(close + 1));
      if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    }
    if (!in_alias) continue;
    const std::size_t eq = l.find('=');
    // The split is at the first `=`, so later ones stay in the value.
    const std::string name = lowered(text::trim(l.substr(0, eq)));
    if (name.empty()) continue;
    // A name without `=` gets the value `true`. Assignment overwrites, so the last definition wins
    // within a file as well as across files.
    into.values[name] = eq == std::string_view::npos ? std::string("true") : config_value(l.substr(eq + 1));
  }
}

// The repository's own config files seen from `dir`, in reading order.
std::vector<std::filesystem::path> repository_files(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::path d = dir; !d.empty(); d = d.parent_path()) {
    const std::filesystem::path dot_git = d / ".git";
    std::filesystem::path git_dir;
    if (std::filesystem::is_directory(dot_git, ec)) {
      git_dir = dot_git;
    } else if (std::filesystem::is_regular_file(dot_git, ec)) {
      auto text = fs::read_file_if_exists(dot_git);
      // An unreadable `.git` file, or one without the `gitdir:` mark, ends the search with no
      // files instead of trying the parent folders.
      if (!text || !text->has_value()) return {};
      std::string_view t = text::trim(**text);
      if (!t.starts_with("gitdir:")) return {};
      std::filesystem::path named(std::string(text::trim(t.substr(7))));
      // A relative path is taken from the folder that holds the `.git` file, not from `dir`.
      git_dir = named.is_absolute() ? named : d / named;
    }
    if (!git_dir.empty()) {
      std::filesystem::path common = git_dir;
      if (auto c = fs::read_file_if_exists(git_dir / "commondir"); c && c->has_value()) {
        std::filesystem::path named(std::string(text::trim(**c)));
        // With `../..` in `/r/.git/worktrees/w/commondir`, the shared config resolves to
        // `/r/.git/config`.
        common = named.is_absolute() ? named : git_dir / named;
      }
      // The worktree's own file comes last, so it overrides the common one.
      return {common / "config", git_dir / "config.worktree"};
    }
    // The parent of the root is the root itself, so without this check the loop would not end.
    if (d == d.parent_path()) break;
  }
  return {};
}

}  // namespace

shell_commands::GitAliasLookup lookup(Sources sources) {
  struct State {
    std::once_flag once;
    Aliases aliases;
  };
  // Copies of the returned function share this state, so the files are read once for all of them.
  auto state = std::make_shared<State>();
  return [state, sources = std::move(sources)](std::string_view name) {
    // Concurrent first callers wait here until the read is done. After that the map is only read,
    // so lookups need no lock, and later edits to the files are not noticed.
    std::call_once(state->once, [&] {
      read_alias_file(sources.system_file, state->aliases);
      // The XDG folder replaces `.config` under home; the two are not both read.
      if (sources.xdg_config_home) {
        read_alias_file(*sources.xdg_config_home / "git" / "config", state->aliases);
      } else if (sources.home) {
        read_alias_file(*sources.home / ".config" / "git" / "config", state->aliases);
      }
      if (sources.home) read_alias_file(*sources.home / ".gitconfig", state->aliases);
      for (const auto& file : repository_files(sources.working_dir)) read_alias_file(file, state->aliases);
    });
    shell_commands::GitAliasAnswer answer;
    auto it = state->aliases.values.find(lowered(name));
    if (it != state->aliases.values.end()) {
      answer.value = it->second;
    } else {
      answer.known = !state->aliases.includes;
    }
    return answer;
  };
}

Sources sources_from_environment(std::filesystem::path working_dir) {
  Sources sources;
  sources.working_dir = std::move(working_dir);
  // A variable that yields no value leaves its field absent, and `lookup` then skips the files
  // that depend on it.
  if (auto home = env::non_empty("HOME")) sources.home = std::filesystem::path(*home);
  if (auto xdg = env::non_empty("XDG_CONFIG_HOME")) sources.xdg_config_home = std::filesystem::path(*xdg);
  return sources;
}

}  // namespace tavik::permissions::git_aliases
