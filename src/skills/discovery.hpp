#pragma once
// The rules the skill loaders apply to what they find on disk, all pure: how a conditional
// skill's `paths` pattern matches a touched path, which skill directories may lie between a
// touched file and the project, which skills a set of paths activates, which of several
// skills read from one file survives, which files of a commands directory count and what
// name each gets (nested directories form namespaces joined with ':').

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skills/skill_definition.hpp"

namespace tavik::skills {

struct SkillFile {
  SkillDefinition definition;
  std::string path;  // the SKILL.md (or command file) it was read from
};

struct CommandFile {
  std::string root;
  std::string path;
};

namespace discovery {

bool glob_match(std::string_view pattern, std::string_view path);
bool matches_paths(const std::vector<std::string>& patterns, const std::vector<std::string>& paths);
std::vector<std::string> nested_skill_dirs(std::string_view file_path, std::string_view project_dir);
// unconditional, conditional
std::pair<std::vector<SkillDefinition>, std::vector<SkillDefinition>> split_conditional(
    std::vector<SkillDefinition> skills, const std::vector<std::string>& activated);
std::vector<SkillDefinition> activate_for_paths(std::vector<SkillDefinition>& pending,
                                                const std::vector<std::string>& relative_paths);
std::pair<std::vector<SkillDefinition>, std::size_t> dedupe_by_canonical_path(
    const std::vector<SkillFile>& files, const std::vector<std::optional<std::string>>& canonical);

}  // namespace discovery

namespace skill_namespace {

std::string namespace_for_dir(std::string_view dir, std::string_view root);
std::string command_name(std::string_view path, std::string_view root);
std::vector<CommandFile> select_command_files(const std::vector<CommandFile>& files);

}  // namespace skill_namespace
}  // namespace tavik::skills
