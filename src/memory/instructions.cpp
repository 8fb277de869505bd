#include "memory/instructions.hpp"

#include <algorithm>
#include <cstdlib>

#include "memory/memory_dirs.hpp"
#include "memory/memory_prompt.hpp"
#include "memory/path_text.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::memory::instructions {
namespace {

namespace stdfs = std::filesystem;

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
  for (const auto& dir : project_chain(cwd, config)) {
    instruction_files::load_with_includes(dir / "TAVIK.md", InstructionScope::Project, std::nullopt, config, dir, load);
    instruction_files::load_with_includes(dir / ".tavik" / "TAVIK.md", InstructionScope::Project, std::nullopt, config,
                                          dir, load);
    std::vector<stdfs::path> rules;
    instruction_files::collect_rule_files(dir / ".tavik" / "rules", rules);
    std::sort(rules.begin(), rules.end());
    for (const auto& rule : rules) {
      if (instruction_files::is_unconditional(rule)) {
        instruction_files::load_with_includes(rule, InstructionScope::Project, std::nullopt, config, dir, load);
      }
    }
  }
  instruction_files::load_with_includes(cwd / "TAVIK.local.md", InstructionScope::Local, std::nullopt, config, cwd,
                                        load);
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
  // With no usable TAVIK_CONFIG_DIR, USERPROFILE or HOME there is no user settings file: the
  // directory the path would fall back to is relative, so whatever stray settings.json sits where
  // the process happened to start would decide.
  const auto usable = [](const char* name) {
    auto v = tavik::env::utf8(name);
    return v && !text::trim(*v).empty();
  };
  if (usable("TAVIK_CONFIG_DIR") || usable("USERPROFILE") || usable("HOME")) {
    if (auto config = config_dir()) files.push_back(*config / "settings.json");
  }
  for (const auto& f : files) {
    if (auto v = read_auto_memory_enabled(f)) return *v;
  }
  return true;
}

}  // namespace tavik::memory::instructions
