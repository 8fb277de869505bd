#include "memory/instructions.hpp"

#include <algorithm>
#include <cstdlib>

#include "config/git_toplevel.hpp"

#include "memory/memory_dirs.hpp"
#include "memory/memory_prompt.hpp"
#include "memory/path_text.hpp"
#include "platform/base/environment.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::memory::instructions {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "tavik_memory::instructions";

std::string_view label_of(InstructionScope scope) {
  switch (scope) {
    case InstructionScope::User:
      return "user's global instructions";
    case InstructionScope::Project:
      return "project instructions";
    case InstructionScope::Local:
      return "local/private instructions";
  }
  return "project instructions";
}

bool strictly_inside(const stdfs::path& path, const stdfs::path& dir) {
  return path_within(path, dir) && lexically_normalized(path) != lexically_normalized(dir);
}

// What a project or local file may include, and where such a file itself may lead: anything in
// the git work tree that holds the file's directory (a subdirectory's TAVIK.md may include the
// repository's shared notes), else only that directory and what lies below it. The bound stops a
// checked-out repository, or a folder that is not one, from pulling the user's other files
// (through `..` or a link) into the prompt sent to the provider; git stores symbolic links, so
// a TAVIK.md or a rule can itself be a link to a key or a token file. Git is asked only once a
// file is there to load, and only as often as work trees nest around the working directory.
class IncludeBounds {
 public:
  explicit IncludeBounds(stdfs::path cwd) : cwd_(std::move(cwd)) {}

  stdfs::path root_for(const stdfs::path& dir) {
    const stdfs::path real = canonical_or_normal(dir);
    for (std::size_t i = 0;; ++i) {
      if (i == tops_.size() && !probe_outward()) return dir;
      if (path_within(real, tops_[i])) return tops_[i];
    }
  }

 private:
  // Finds the next work tree outward, innermost first: the working directory's own repository,
  // then one that holds that repository's top directory, and so on. Asked only when a file lies
  // outside every top found so far, so a prompt built for a file in the working directory's own
  // repository asks git once. False when there is none further out.
  bool probe_outward() {
    if (exhausted_) return false;
    const stdfs::path probe = tops_.empty() ? cwd_ : tops_.back().parent_path();
    const auto answer = repository_root_from_output(config::git_toplevel_output(probe));
    const std::optional<stdfs::path> top =
        answer.root ? std::optional<stdfs::path>(canonical_or_normal(stdfs::path(*answer.root))) : std::nullopt;
    // Each step must widen, or a repository git reports again would loop for ever.
    if (!top || (!tops_.empty() && !strictly_inside(tops_.back(), *top))) {
      exhausted_ = true;
      return false;
    }
    tops_.push_back(*top);
    if (!top->has_parent_path() || top->parent_path() == *top) exhausted_ = true;
    return true;
  }

  stdfs::path cwd_;
  std::vector<stdfs::path> tops_;
  bool exhausted_ = false;
};

bool present(const stdfs::path& file) {
  std::error_code ec;
  return stdfs::exists(file, ec);
}

}  // namespace

std::vector<stdfs::path> project_chain(const stdfs::path& cwd, const std::optional<stdfs::path>& config) {
  std::vector<stdfs::path> chain;
  const stdfs::path start = lexically_normalized(cwd);
  for (stdfs::path d = start;; d = d.parent_path()) {
    chain.push_back(d);
    if (!d.has_parent_path() || d.parent_path() == d) break;
  }
  std::reverse(chain.begin(), chain.end());
  if (!config) return chain;
  const stdfs::path conf = lexically_normalized(*config);
  std::vector<stdfs::path> kept;
  if (path_within(start, conf)) {
    for (auto& d : chain) {
      if (strictly_inside(d, conf)) kept.push_back(d);
    }
  } else if (conf.has_parent_path() && path_within(start, conf.parent_path())) {
    for (auto& d : chain) {
      if (strictly_inside(d, conf.parent_path())) kept.push_back(d);
    }
  } else {
    for (auto& d : chain) {
      if (!path_within(d, conf)) kept.push_back(d);
    }
  }
  return kept;
}

std::vector<InstructionFile> load_instruction_files(const stdfs::path& cwd) {
  const auto config = config_dir();
  InstructionLoad load;
  if (config) {
    instruction_files::load_with_includes(*config / "TAVIK.md", InstructionScope::User, std::nullopt, config,
                                          std::nullopt, load);
  }
  IncludeBounds bounds(cwd);
  enum class Kind { Instructions, Rule };
  const auto load_project_file = [&](const stdfs::path& file, InstructionScope scope, const stdfs::path& dir,
                                     Kind kind = Kind::Instructions) {
    if (!present(file)) return;
    const stdfs::path root = bounds.root_for(dir);
    // Checked before a byte is read (a rule's front matter included): the file, or the link
    // chain it is, must end inside the same bound its includes keep to.
    if (!path_within(canonical_or_normal(file), canonical_or_normal(root))) {
      log::debug(kTarget, "instruction file leads out of the project directory; not read",
                 {{"file", path_text(file)}});
      return;
    }
    if (kind == Kind::Rule && !instruction_files::is_unconditional(file)) return;
    instruction_files::load_with_includes(file, scope, std::nullopt, config, root, load);
  };
  for (const auto& dir : project_chain(cwd, config)) {
    load_project_file(dir / "TAVIK.md", InstructionScope::Project, dir);
    load_project_file(dir / ".tavik" / "TAVIK.md", InstructionScope::Project, dir);
    std::vector<stdfs::path> rules;
    instruction_files::collect_rule_files(dir / ".tavik" / "rules", rules);
    std::sort(rules.begin(), rules.end());
    for (const auto& rule : rules) load_project_file(rule, InstructionScope::Project, dir, Kind::Rule);
  }
  load_project_file(cwd / "TAVIK.local.md", InstructionScope::Local, cwd);
  return std::move(load.files);
}

std::optional<std::string> instructions_section(const stdfs::path& cwd) {
  std::string out;
  for (const auto& file : load_instruction_files(cwd)) {
    const std::string_view content = text::trim(file.content);
    if (content.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += "Contents of " + file.path + " (" + std::string(label_of(file.scope)) + "):\n\n" + std::string(content);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool auto_memory_enabled(const stdfs::path& cwd) {
  if (auto disable = tavik::env::utf8("TAVIK_DISABLE_AUTO_MEMORY")) return parse_bool_env_value(*disable) != true;
  if (auto simple = tavik::env::utf8("TAVIK_SIMPLE"); simple && parse_bool_env_value(*simple) == true) return false;
  std::vector<stdfs::path> files = {cwd / ".tavik" / "settings.local.json", cwd / ".tavik" / "settings.json"};
  // With no usable TAVIK_CONFIG_DIR or HOME there is no user settings file: the
  // directory the path would fall back to is relative, so whatever stray settings.json sits where
  // the process happened to start would decide.
  const auto usable = [](const char* name) {
    auto v = tavik::env::utf8(name);
    return v && !text::trim(*v).empty();
  };
  if (usable("TAVIK_CONFIG_DIR") || usable("HOME")) {
    if (auto config = config_dir()) files.push_back(*config / "settings.json");
  }
  for (const auto& f : files) {
    if (auto v = read_auto_memory_enabled(f)) return *v;
  }
  return true;
}

}  // namespace tavik::memory::instructions
