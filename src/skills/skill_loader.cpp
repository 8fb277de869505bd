/*
 * Turns folders of markdown files into skills in the registry. Each root is listed, its files are
 * tested against the root's bound, read and parsed by read_skill, and the results are deduplicated
 * by canonical path, then split into those registered at once and those kept pending. The start-up
 * load builds the SkillState that the per-turn pass continues from: the pending skills, the
 * session id, the project directory, the bound and the directories already handled. The work on
 * disk blocks, so the two coroutines hand it to async::blocking.
 */
#include "skills/skill_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "config/git_toplevel.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "skills/bundled_skill_cache.hpp"
#include "platform/base/environment.hpp"

namespace tavik::skills::skill_loader {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "tavik_engine::skill_loader";

std::string lossy(const stdfs::path& p) { return text::to_valid_utf8(p.native()); }

// A skill's file comes with a repository or a plugin: a FIFO there must not hold the start, nor a
// link to a device fill the memory. One that cannot be read is left out and named in the log.
std::optional<std::string> read_utf8(const stdfs::path& path) {
  auto text = fs::read_stored_file(path, fs::kStoredFileLimit, "a skill file");
  if (!text) {
    log::warn(kTarget, "skill file left out", {{"error", text.error().message()}});
    return std::nullopt;
  }
  // Two levels to unwrap: an outer error was logged above, while an empty inner optional or text
  // that is not UTF-8 drops the file without a log line.
  if (!text->has_value() || !text::is_valid_utf8(**text)) return std::nullopt;
  return std::move(**text);
}

// Git stores symbolic links, so a checked-out repository can make a SKILL.md or a command file
// a link to the user's keys or tokens; its first line would go into the skill listing of the
// prompt and its whole text to the model on use. A project root's file is read only when its
// link chain ends inside the root's bound, the same bound the project's instruction files keep.
bool leads_inside(const stdfs::path& file, const SkillRoot& root) {
  if (!root.bound) return true;
  std::error_code ec;
  // The canonical path has its links resolved, so the comparison below sees where the file really
  // lies. It needs a canonical bound as well, which project_bound supplies where it can.
  const stdfs::path real = stdfs::canonical(file, ec);
  if (ec) return true;  // not there: the read leaves it out by itself
  auto f = real.begin();
  for (const auto& part : stdfs::path(*root.bound)) {
    if (part.empty()) continue;
    if (f == real.end() || *f != part) {
      log::debug(kTarget, "skill file leads out of the project directory; not read", {{"file", lossy(file)}});
      return false;
    }
    ++f;
  }
  return true;
}

// Follows links, so a dangling link counts as absent, and so does a path whose lookup fails.
bool exists_followed(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec) && !ec;
}

// A folder that cannot be opened gives an empty list, and an error midway keeps the entries read
// so far. The order is whatever the directory iterator yields; nothing here sorts it.
std::vector<stdfs::path> list_dir(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

// Shared by skills and commands. `label` goes to the front matter parser, and `log_warning` is
// true only for skills, so a command's effort warning is dropped in silence.
SkillFile read_skill(const std::string& name, const std::string& text, std::string_view label, bool log_warning,
                     std::uint8_t source, bool is_command, std::optional<std::string> skill_dir, std::string file) {
  auto parsed = parse_front_matter(text);
  // Reads parsed.body, so it has to run before the body is moved into build_definition below.
  auto fm = parse_skill_frontmatter(parsed.map, parsed.body, name, label);
  if (fm.effort_warning && log_warning) log::debug(kTarget, *fm.effort_warning);
  auto it = parsed.map.find("paths");
  // A missing `paths` key is passed on as a null pointer, so skill_paths is called either way.
  auto paths = skill_paths(it == parsed.map.end() ? nullptr : &it->second);
  return {
      build_definition(name, fm, std::move(parsed.body), source, is_command, std::move(skill_dir), std::move(paths)),
      std::move(file)};
}

// The result runs parallel to `files`: a path that cannot be resolved leaves an empty slot instead
// of being skipped, or every later index would point at the wrong file.
std::vector<std::optional<std::string>> canonical_paths(const std::vector<SkillFile>& files) {
  std::vector<std::optional<std::string>> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    std::error_code ec;
    auto c = stdfs::canonical(f.path, ec);
    out.push_back(ec ? std::nullopt : std::optional<std::string>(lossy(c)));
  }
  return out;
}

// The loader's source numbers: 0 a project root, 1 a user root, 6 a plugin.
constexpr std::uint8_t kProjectSource = 0;
constexpr std::uint8_t kUserSource = 1;
constexpr std::uint8_t kPluginSource = 6;

// The plugin flag is tested first because plugin roots carry user = false and would otherwise be
// taken for project roots.
std::uint8_t definition_source(const SkillRoot& root) {
  if (root.plugin) return kPluginSource;
  return root.user ? kUserSource : kProjectSource;
}

// Translates the loader's numbers into those of SkillEntry::source, where project and built-in are
// placed differently: a project's 0 becomes 2, a user's 1 stays 1 and a plugin's 6 stays 6.
// Numbers past the table are returned unchanged.
std::uint8_t entry_source(std::uint8_t definition_source) {
  static constexpr std::uint8_t kMap[] = {2, 1, 3, 4, 5, 0, 6};
  return definition_source < 7 ? kMap[definition_source] : definition_source;
}

}  // namespace

// Empty when HOME is unset or not valid UTF-8; skill_roots then simply goes without the roots
// under the home directory.
std::optional<std::string> home_join(std::string_view first, std::string_view second) {
  // HOME alone names the home directory on Linux; a Windows profile variable is not consulted.
  std::optional<std::string> home = env::get("HOME");
  if (!home || !text::is_valid_utf8(*home)) return std::nullopt;
  return lossy(stdfs::path(*home) / std::string(first) / std::string(second));
}

std::string project_bound(std::string_view project_dir) {
  const stdfs::path dir{std::string(project_dir)};
  stdfs::path bound = dir;
  // The output of git is trimmed because a line end left on it would become part of the path.
  // Without a usable answer the project directory itself stays the bound.
  if (auto top = config::git_toplevel_output(dir); top && text::is_valid_utf8(*top) && !text::trim(*top).empty()) {
    bound = stdfs::path(std::string(text::trim(*top)));
  }
  std::error_code ec;
  auto real = stdfs::canonical(bound, ec);
  // If the directory cannot be resolved, the fallback only tidies the path as text and leaves
  // links in it unresolved.
  return ec ? lossy(bound.lexically_normal()) : lossy(real);
}

std::vector<SkillRoot> skill_roots(std::string_view config_dir, std::string_view project_dir) {
  // A backslash is a byte of a folder's name here, never a separator: the roots lie under the
  // folders as named, or a project whose path holds one would load none of its skills.
  const std::string c(config_dir);
  const std::string p(project_dir);
  std::vector<SkillRoot> roots;
  // The outer loop puts the skills roots ahead of the commands roots, and within each pass the
  // user's roots precede the project's. This order becomes the order of loading, so moving a line
  // here changes which of two equal names wins.
  for (bool commands : {false, true}) {
    const char* leaf = commands ? "commands" : "skills";
    roots.push_back({c + "/" + leaf, true, commands});
    for (const char* compat : {".verado", ".codex"}) {
      if (auto h = home_join(compat, leaf)) roots.push_back({*h, true, commands});
    }
    for (const char* dot : {".tavik", ".verado", ".codex"}) {
      roots.push_back({p + "/" + dot + "/" + leaf, false, commands});
    }
  }
  return roots;
}

std::vector<SkillRoot> plugin_skill_roots(const std::vector<plugins::LocalPlugin>& plugins) {
  std::vector<SkillRoot> roots;
  for (bool commands : {false, true}) {
    for (const plugins::LocalPlugin& plugin : plugins) {
      // The fields are positional: user is false, then the commands flag, then plugin is true. The
      // bound stays empty, so leads_inside accepts these files without a check.
      roots.push_back({lossy(plugins::plugin_folder(plugin, commands ? "commands" : "skills")), false,
                       commands, true});
    }
  }
  return roots;
}

// One skill per subfolder: /r/deploy/SKILL.md becomes the skill "deploy" with /r/deploy as its
// skill_dir. Loose files in the root and subfolders without a readable SKILL.md are passed over.
std::vector<SkillFile> load_skill_dir(const SkillRoot& root) {
  std::vector<SkillFile> out;
  for (const auto& entry : list_dir(root.path)) {
    std::error_code ec;
    if (!stdfs::is_directory(entry, ec) || ec) continue;
    const stdfs::path skill_md = entry / "SKILL.md";
    if (!leads_inside(skill_md, root)) continue;
    auto text = read_utf8(skill_md);
    if (!text) continue;
    out.push_back(read_skill(lossy(entry.filename()), *text, "Skill", true, definition_source(root), false, lossy(entry),
                             lossy(skill_md)));
  }
  return out;
}

// Works in two steps: first it gathers candidates without reading them, then select_command_files
// picks from the whole list, and only the picked files are checked against the bound and read.
std::vector<SkillFile> load_commands_dir(const SkillRoot& root) {
  std::vector<CommandFile> found;
  for (const auto& entry : list_dir(root.path)) {
    std::error_code ec;
    auto status = stdfs::status(entry, ec);
    if (ec) continue;
    // A subfolder counts only through a SKILL.md directly in it; other files in it are not looked
    // at.
    if (stdfs::is_directory(status)) {
      if (exists_followed(entry / "SKILL.md"))
        found.push_back({root.path, lossy(entry / "SKILL.md")});
      continue;
    }
    const std::string name = entry.filename().native();
    const auto dot = name.rfind('.');
    // The extension must be exactly "md" after a non-empty stem: "deploy.md" is taken, while ".md"
    // (dot at index 0), "deploy.MD" and "deploy" are not.
    if (name != ".." && dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "md") {
      found.push_back({root.path, lossy(entry)});
    }
  }
  std::vector<SkillFile> out;
  for (const auto& file : skill_namespace::select_command_files(found)) {
    if (!leads_inside(file.path, root)) continue;
    auto text = read_utf8(file.path);
    if (!text) continue;
    const std::string name = skill_namespace::command_name(file.path, file.root);
    const stdfs::path fp(file.path);
    std::optional<std::string> dir;
    if (fp.has_parent_path()) dir = lossy(fp.parent_path());
    out.push_back(read_skill(name, *text, "Custom", false, definition_source(root), true, dir, file.path));
  }
  return out;
}

// Copies a definition into the form the registry keeps. The session id is worked into the content
// here, at registration, whereas template variables and arguments wait until the skill is invoked.
// A missing display name falls back to the name.
void register_skill(const SkillDefinition& d, std::string_view session_id, SkillRegistry& registry) {
  SkillEntry e;
  e.name = d.name;
  e.display_name = d.fm.display_name.value_or(d.name);
  e.description = d.fm.description;
  e.when_to_use = d.fm.when_to_use;
  e.content = substitute_variables(d, session_id);
  e.allowed_tools = d.fm.allowed_tools;
  e.arguments = d.fm.arguments;
  e.argument_hint = d.fm.argument_hint;
  e.skill_dir = d.skill_dir;
  e.user_invocable = d.fm.user_invocable;
  e.disable_model_invocation = d.fm.disable_model_invocation;
  e.source = entry_source(d.source);
  registry.insert_skill(std::move(e));
}

// The built-ins are registered before anything from disk so that a file of the same name can
// replace them. The returned state is not yet shared with another thread, so it is filled without
// taking its mutex.
SharedSkillState load_skills_blocking(const SkillLoaderInput& input, SkillRegistry& registry) {
  bundled_skill_cache::register_builtin_skills(registry);
  std::set<std::string> known;
  std::vector<SkillFile> files;
  // The plugins' folders come first, so a skill or command the user or the project defines under
  // the same name is registered later and wins.
  std::vector<SkillRoot> roots = plugin_skill_roots(input.plugins);
  for (auto& root : skill_roots(input.config_dir, input.project_dir)) roots.push_back(std::move(root));
  std::optional<std::string> bound;
  for (auto& root : roots) {
    // Only project roots that exist get a bound, and it is worked out at most once, so git is not
    // run when the project has no such folder. The bound then stays empty, which
    // discover_skills_blocking uses as its sign to ask later.
    if (root.user || root.plugin || !exists_followed(root.path)) continue;
    if (!bound) bound = project_bound(input.project_dir);
    root.bound = bound;
  }
  for (const auto& root : roots) {
    if (!exists_followed(root.path)) continue;
    auto loaded = root.commands ? load_commands_dir(root) : load_skill_dir(root);
    // Recorded even when the root yields nothing, so the per-turn pass does not load it again.
    known.insert(root.path);
    for (auto& f : loaded) files.push_back(std::move(f));
  }
  // One file can be reached through two roots, for example when one folder is a link to the other;
  // comparing canonical paths reveals that.
  auto [survivors, dropped] = discovery::dedupe_by_canonical_path(files, canonical_paths(files));
  (void)dropped;
  auto [unconditional, conditional] = discovery::split_conditional(std::move(survivors), {});
  for (const auto& d : unconditional) register_skill(d, input.session_id, registry);
  log::debug(kTarget, "skill loader: startup complete",
             {{"unconditional", std::to_string(unconditional.size())},
              {"conditional", std::to_string(conditional.size())},
              {"dirs", std::to_string(known.size())}});
  auto state = std::make_shared<SkillState>();
  state->pending = std::move(conditional);
  state->session_id = input.session_id;
  state->project_dir = input.project_dir;
  state->bound = std::move(bound);
  state->known_dirs = std::move(known);
  return state;
}

// Input and registry are taken by value and captured by value, so both stay alive until the
// blocking job is done, whatever the caller does with its own copies.
async::Task<SharedSkillState> load_skills(SkillLoaderInput input, std::shared_ptr<SkillRegistry> registry) {
  co_return co_await async::blocking([input, registry]() { return load_skills_blocking(input, *registry); });
}

// Other tools, input that is not an object and a key that is missing or not a string give nothing,
// so the caller just has no path to report.
std::optional<std::string> path_from_tool_input(std::string_view tool, const json::Value& input) {
  const char* key = nullptr;
  if (tool == "Read" || tool == "Edit" || tool == "Write") key = "file_path";
  if (tool == "Glob" || tool == "Grep") key = "path";
  if (!key || !input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> relative_to(std::string_view path, std::string_view dir) {
  // Compared byte for byte: "/w/a\b" is no file of a folder "/w/a".
  const std::string p(path);
  std::string d(dir);
  while (d.ends_with('/')) d.pop_back();
  // The path must be longer than the folder plus its slash, and that slash must follow directly:
  // with "/w/a/", "/w/a/b" gives "b", while "/w/ab" and "/w/a/" give nothing. The folder "/" is
  // trimmed to an empty string and still works: "/x" gives "x".
  if (p.size() <= d.size() + 1 || !p.starts_with(d) || p[d.size()] != '/') return std::nullopt;
  return p.substr(d.size() + 1);
}

// For "/w/a/.tavik/skills" it returns "/w/a/.verado/skills" and "/w/a/.codex/skills"; a folder
// without that ending has no siblings.
std::vector<std::string> sibling_skill_dirs(std::string_view dir) {
  constexpr std::string_view kTail = "/.tavik/skills";
  if (!dir.ends_with(kTail)) return {};
  const std::string base(dir.substr(0, dir.size() - kTail.size()));
  return {base + "/.verado/skills", base + "/.codex/skills"};
}

// Runs in three stages: activate pending skills under the lock, look for new folders on disk
// without it, then load each one and lock again only to register and record. The values copied in
// the first stage are what the second works with.
bool discover_skills_blocking(const std::vector<std::string>& touched, SkillState& state, SkillRegistry& registry) {
  if (touched.empty()) return false;
  bool registered = false;
  std::string project_dir, session_id;
  std::optional<std::string> bound;
  std::set<std::string> known;
  {
    std::lock_guard lock(state.mutex);
    std::vector<std::string> relative;
    for (const auto& t : touched) {
      // Patterns are matched against paths relative to the project, so a touched file outside it
      // cannot activate a pending skill.
      if (auto r = relative_to(t, state.project_dir)) relative.push_back(*r);
    }
    for (auto& d : discovery::activate_for_paths(state.pending, relative)) {
      register_skill(d, state.session_id, registry);
      state.activated_names.push_back(d.name);
      registered = true;
    }
    project_dir = state.project_dir;
    session_id = state.session_id;
    known = state.known_dirs;
    bound = state.bound;
  }
  std::vector<std::string> found;
  const std::string& project = project_dir;
  // Keeps `found` free of known folders and repeats, since several touched files often share the
  // same parent folders.
  auto consider = [&](const std::string& dir) {
    if (known.count(dir) || std::find(found.begin(), found.end(), dir) != found.end()) return;
    if (exists_followed(dir)) found.push_back(dir);
  };
  for (const auto& t : touched) {
    for (const auto& candidate : discovery::nested_skill_dirs(t, project)) {
      // A known candidate skips its siblings too. An unknown one has them considered even if it
      // does not exist itself, so a folder holding only .codex/skills is still found.
      if (known.count(candidate)) continue;
      consider(candidate);
      for (const auto& sibling : sibling_skill_dirs(candidate)) consider(sibling);
    }
  }
  // Git is asked only once a nested directory turned up and the start found none of its own.
  if (!found.empty() && !bound) {
    bound = project_bound(project_dir);
    std::lock_guard lock(state.mutex);
    state.bound = bound;
  }
  for (const auto& dir : found) {
    // Loaded as a project's skills root: the three flags are false, and the bound keeps links from
    // leading out of the project.
    auto files = load_skill_dir(SkillRoot{dir, false, false, false, bound});
    if (files.empty()) continue;
    auto [survivors, dropped] = discovery::dedupe_by_canonical_path(files, canonical_paths(files));
    (void)dropped;
    auto [unconditional, conditional] = discovery::split_conditional(std::move(survivors), {});
    std::lock_guard lock(state.mutex);
    for (const auto& d : unconditional) {
      register_skill(d, state.session_id, registry);
      registered = true;
    }
    // Skills with path patterns join the pending list after this call's activation has run, so
    // they can be activated from the next call onwards.
    for (auto& d : conditional) state.pending.push_back(std::move(d));
    state.known_dirs.insert(dir);
  }
  if (!found.empty()) {
    std::lock_guard lock(state.mutex);
    // Adds the folders that held no usable skill, which the loop skipped, so they are not read
    // again each turn. Candidates that do not exist are not recorded and are tested anew, so a
    // folder created later is still picked up.
    state.known_dirs.insert(found.begin(), found.end());
  }
  return registered;
}

async::Task<bool> discover_skills(std::vector<std::string> touched, SharedSkillState state,
                                  std::shared_ptr<SkillRegistry> registry) {
  if (touched.empty() || !state || !registry) co_return false;
  // The shared pointers are captured by value, so state and registry outlive the job even if the
  // session lets go of them first.
  co_return co_await async::blocking([touched = std::move(touched), state, registry]() {
    return discover_skills_blocking(touched, *state, *registry);
  });
}

}  // namespace tavik::skills::skill_loader
