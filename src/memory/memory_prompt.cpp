#include "memory/memory_prompt.hpp"

#include <algorithm>
#include <cstdio>

#include "memory/memory_dirs.hpp"
#include "memory/memory_instructions.hpp"
#include "memory/path_text.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::memory {
namespace {

namespace stdfs = std::filesystem;

// A project's memory files come with it: a FIFO or a device there must not hold the prompt.
std::optional<std::string> read_text(const stdfs::path& path) {
  auto bytes = fs::read_stored_file_required(path, fs::kStoredFileLimit, "a memory file");
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Folders under the configuration directory are the user's alone (`owner_only`); a project's
// own memory folders are made as any folder of the project is.
void ensure_dir(const stdfs::path& dir, bool owner_only) {
  if (auto st = owner_only ? fs::create_private_dirs(dir) : fs::create_dir_all(dir); !st) {
    // Diagnostics of this component go to standard error, one line, and never stop the prompt.
    std::fprintf(stderr, "[tavik-memory] ensureMemoryDirExists failed for %s: %s\n", path_text(dir).c_str(),
                 st.error().message().c_str());
  }
}

std::uint64_t token_estimate(std::string_view s) { return (s.size() + 3) / 4; }

std::vector<std::string_view> split_at_lf(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      break;
    }
    pieces.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return pieces;
}

std::string fit_to_budget(std::string_view h, std::uint64_t token_budget) {
  const std::size_t allowance = static_cast<std::size_t>(token_budget) * 4;
  std::vector<std::string_view> kept;
  std::size_t running = 0;
  std::size_t omitted = 0;
  for (std::string_view line : split_at_lf(h)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_end(line);
    const std::size_t cost = kept.empty() ? line.size() : running + 1 + line.size();
    if (cost > allowance) {
      if (!text::trim(line).empty()) ++omitted;
      continue;
    }
    kept.push_back(line);
    running = cost;
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined.append(kept[i]);
  }
  std::string out(text::trim(joined));
  if (!out.empty()) out += "\n\n";
  out += "> NOTE: " + std::to_string(omitted) +
         " MEMORY.md index entries omitted by prompt budget; use Read on MEMORY.md or linked files if needed.";
  return out;
}

std::string shown_index(const std::string& index_text, const prompt::MemoryPromptOptions& options) {
  std::string t = prompt::truncate_memory_index(index_text).text;
  if (!options.token_budget_enabled) return t;
  std::string_view h = text::trim(t);
  if (token_estimate(h) <= options.token_budget) return std::string(h);
  return fit_to_budget(h, options.token_budget);
}

}  // namespace

namespace prompt {

TruncatedMemoryIndex truncate_memory_index(std::string_view input) {
  TruncatedMemoryIndex r;
  const std::string_view t = text::trim(input);
  const auto pieces = split_at_lf(t);
  r.line_count = pieces.size();
  r.byte_count = t.size();
  r.lines_over_limit = r.line_count > kIndexLineLimit;
  r.bytes_over_limit = r.byte_count > kIndexByteLimit;
  if (!r.lines_over_limit && !r.bytes_over_limit) {
    r.text = std::string(t);
    return r;
  }
  std::string s;
  if (!r.lines_over_limit) {
    s = std::string(t);
  } else {
    for (std::size_t i = 0; i < kIndexLineLimit; ++i) {
      if (i) s += '\n';
      s.append(pieces[i]);
    }
  }
  if (s.size() > kIndexByteLimit) {
    const auto nl = std::string_view(s).substr(0, kIndexByteLimit).rfind('\n');
    s.resize(nl != std::string_view::npos ? nl : text::floor_char_boundary(s, kIndexByteLimit));
  }
  std::string reason;
  if (r.lines_over_limit && r.bytes_over_limit) {
    reason = std::to_string(r.line_count) + " lines and " + std::to_string(r.byte_count) + " bytes";
  } else if (r.lines_over_limit) {
    reason = std::to_string(r.line_count) + " lines (limit: 200)";
  } else {
    reason = std::to_string(r.byte_count) + " bytes (limit: 25000) — index entries are too long";
  }
  s += "\n\n> WARNING: MEMORY.md is " + reason +
       ". Only part of it was loaded. Keep index entries to one line under ~200 chars; move detail into topic files.";
  r.text = std::move(s);
  return r;
}

std::string render_memory_section(const std::vector<MemoryScopeSection>& scopes, const MemoryPromptOptions& options) {
  auto dir_of = [&](std::string_view label) -> std::string {
    for (const auto& s : scopes) {
      if (s.label == label) return display_dir(s.dir);
    }
    return "<unavailable>";
  };
  std::vector<std::string> lines =
      memory_system_prompt(dir_of("user-scope"), dir_of("repo-scope"), options.coordinator_mode,
                           options.write_edit_available, options.save_memory_available);
  for (const auto& scope : scopes) {
    lines.emplace_back("");
    lines.push_back("## MEMORY.md — " + scope.label + (scope.read_only ? " (read-only legacy compatibility)" : ""));
    lines.emplace_back("");
    lines.push_back("Path: `" + display_dir(scope.dir) + "`");
    lines.emplace_back("");
    if (scope.index_text && !text::is_blank(*scope.index_text)) {
      lines.push_back(shown_index(*scope.index_text, options));
    } else {
      lines.emplace_back(
          "This MEMORY.md is currently empty. When you save new memories in this scope, they will appear here.");
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::string> memory_prompt_section(std::string_view cwd, const MemoryPromptOptions& options) {
  if (!config_dir()) return std::nullopt;
  return memory_prompt_section(cwd, options, lookup_repository_root(cwd));
}

std::optional<std::string> memory_prompt_section(std::string_view cwd, const MemoryPromptOptions& options,
                                                 const RepositoryRoot& root) {
  auto user = user_memory_dir();
  auto repo = repo_memory_dir(cwd, root);
  auto legacy = legacy_memory_dir(cwd);
  if (!user || !repo || !legacy) return std::nullopt;
  ensure_dir(*user, true);
  ensure_dir(*repo, true);
  std::vector<MemoryScopeSection> scopes;
  scopes.push_back({*user, read_text(*user / "MEMORY.md"), "user-scope", false});
  scopes.push_back({*repo, read_text(*repo / "MEMORY.md"), "repo-scope", false});
  if (display_dir(*legacy) != display_dir(*repo)) {
    auto legacy_index = read_text(*legacy / "MEMORY.md");
    if (legacy_index && !text::is_blank(*legacy_index)) {
      scopes.push_back({*legacy, std::move(legacy_index), "legacy cwd-scope", true});
    }
  }
  return render_memory_section(scopes, options);
}

std::vector<LoadedMemoryIndex> load_memory_indexes(std::string_view cwd, bool token_budget_enabled,
                                                   std::uint64_t token_budget) {
  if (!config_dir()) return {};
  return load_memory_indexes(cwd, token_budget_enabled, token_budget, lookup_repository_root(cwd));
}

std::vector<LoadedMemoryIndex> load_memory_indexes(std::string_view cwd, bool token_budget_enabled,
                                                   std::uint64_t token_budget, const RepositoryRoot& root) {
  std::vector<LoadedMemoryIndex> out;
  std::vector<std::string> taken;
  for (auto dir : {user_memory_dir(), repo_memory_dir(cwd, root), legacy_memory_dir(cwd)}) {
    if (!dir) continue;
    auto form = display_dir(*dir);
    if (std::find(taken.begin(), taken.end(), form) != taken.end()) continue;
    taken.push_back(std::move(form));
    auto path = *dir / "MEMORY.md";
    auto text = read_text(path);
    if (!text) continue;
    auto cut = truncate_memory_index(*text);
    bool partial = cut.lines_over_limit || cut.bytes_over_limit;
    if (token_budget_enabled && token_estimate(text::trim(cut.text)) > token_budget) partial = true;
    out.push_back({std::move(path), std::move(*text), partial});
  }
  return out;
}

}  // namespace prompt

std::optional<bool> parse_bool_env_value(std::string_view value) {
  std::string v(text::trim(value));
  if (v.empty()) return std::nullopt;
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  return std::nullopt;
}

std::optional<bool> read_auto_memory_enabled(const stdfs::path& settings_file) {
  auto text = fs::read_settings_file(settings_file);
  if (!text || !*text) return std::nullopt;
  auto value = json::parse(**text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("autoMemoryEnabled");
  if (it == value->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

namespace agent_memory {

namespace {

// An agent type may be any text its file gives (a repository's files included), and it names one
// folder directly inside the memory root. The bytes that would make the name leave that folder,
// stand for another path, or be unreadable in the path the prompt shows the agent (a slash, a
// backslash, a control character, a name of only "." or "..") are written as %XX; every other
// name, among them every name that could have a memory folder before, keeps its folder.
std::string memory_folder_name(std::string_view agent_type) {
  std::string folder;
  for (const char c : agent_type) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ':') {
      folder += '-';
    } else if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      folder += '%';
      folder += kHex[byte >> 4];
      folder += kHex[byte & 0xf];
    } else {
      folder += c;
    }
  }
  if (folder == "." || folder == "..") {
    std::string dots;
    for (std::size_t i = 0; i < folder.size(); ++i) dots += "%2E";
    folder = dots;
  }
  return folder;
}

// Where a path leads, a dangling link followed too: creating what lies beyond it would create it
// where the link points. None when a link cannot be read or links loop.
std::optional<stdfs::path> resolve_links(const stdfs::path& path) {
  auto real = fs::where_path_leads(path);
  if (!real) return std::nullopt;
  return lexically_normalized(*real);
}

// A project's agent memory folder comes with the checkout, and git stores symbolic links: a
// link in `.tavik/agent-memory/<agent>` would have folders made where it points and the agent
// told to write its memory there, and a MEMORY.md that is a link to the user's keys would go
// into the agent's prompt. Such a path is used only when where it leads lies inside the working
// directory, or inside the git work tree holding it (git is asked only when the first test
// fails); the same bound instruction files keep to.
bool stays_in_project(const stdfs::path& path, const stdfs::path& cwd) {
  const auto real = resolve_links(path);
  if (!real) return false;
  if (path_within(*real, canonical_or_normal(cwd))) return true;
  const RepositoryRoot root = lookup_repository_root(path_text(cwd));
  return root.root && path_within(*real, canonical_or_normal(stdfs::path(*root.root)));
}

}  // namespace

stdfs::path agent_memory_dir(std::string_view agent_type, AgentMemoryScope scope, const stdfs::path& cwd) {
  const std::string folder = memory_folder_name(agent_type);
  switch (scope) {
    case AgentMemoryScope::User: {
      auto base = config_dir();
      return (base ? *base : stdfs::path(".")) / "agent-memory" / folder;
    }
    case AgentMemoryScope::Project:
      return cwd / ".tavik" / "agent-memory" / folder;
    case AgentMemoryScope::Local:
      return cwd / ".tavik" / "agent-memory-local" / folder;
  }
  return cwd;
}

std::string render_agent_memory_section(std::string_view dir, const std::optional<std::string>& index_text) {
  prompt::MemoryPromptOptions options;
  options.token_budget_enabled = false;
  options.write_edit_available = true;
  return prompt::render_memory_section({{stdfs::path(std::string(dir)), index_text, "repo-scope", false}}, options);
}

std::optional<std::string> agent_memory_prompt(std::string_view agent_type, AgentMemoryScope scope,
                                               const stdfs::path& cwd) {
  constexpr std::string_view kTarget = "tavik_memory::agent_memory";
  const stdfs::path dir = agent_memory_dir(agent_type, scope, cwd);
  const bool user = scope == AgentMemoryScope::User;
  // Checked before anything is created: a folder that leads out of the project gets no memory
  // at all, since the section would tell the agent to write there.
  if (!user && !stays_in_project(dir, cwd)) {
    log::debug(kTarget, "agent memory folder leads out of the project directory; no agent memory",
               {{"dir", path_text(dir)}});
    return std::nullopt;
  }
  ensure_dir(dir, user);
  std::string dir_text = path_text(dir);
  std::replace(dir_text.begin(), dir_text.end(), '\\', '/');
  const stdfs::path index = dir / "MEMORY.md";
  bool read = true;
  if (!user && !stays_in_project(index, cwd)) {
    log::debug(kTarget, "agent memory index leads out of the project directory; not read",
               {{"file", path_text(index)}});
    read = false;
  }
  std::string section = render_agent_memory_section(dir_text, read ? read_text(index) : std::nullopt);
  const std::string from = "# auto memory";
  const std::string to = "# Persistent Agent Memory";
  for (std::size_t at = section.find(from); at != std::string::npos; at = section.find(from, at + to.size())) {
    section.replace(at, from.size(), to);
  }
  const std::string_view guidance =
      scope == AgentMemoryScope::User
          ? "- Since this memory is user-scope, keep learnings general since they apply across all projects"
      : scope == AgentMemoryScope::Project
          ? "- Since this memory is project-scope and shared with your team via version control, tailor your "
            "memories to this project"
          : "- Since this memory is local-scope (not checked into version control), tailor your memories to this "
            "project and machine";
  const auto rule = section.find("- When to use or update tasks instead of memory");
  const auto nl = rule == std::string::npos ? std::string::npos : section.find('\n', rule);
  if (nl != std::string::npos) {
    section.insert(nl + 1, "\n" + std::string(guidance) + "\n");
  } else {
    section += "\n" + std::string(guidance);
  }
  return section;
}

}  // namespace agent_memory
}  // namespace tavik::memory
