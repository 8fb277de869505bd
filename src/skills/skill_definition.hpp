#pragma once
// A skill file: SKILL.md (or a Markdown command file) with a front-matter block and a body.
//
//   ---
//   name: Deploy
//   description: Ship the current branch
//   allowed-tools: Read, Bash(git:*)
//   arguments: env target
//   paths: src/**
//   ---
//   Deploy $env to ${VERADO_SKILL_DIR}/targets/$target ...
//
// The reader is line based and never fails: malformed lines are skipped, a file without a
// closed block is all body, a value of the wrong kind counts as absent. `SkillDefinition` is one
// skill as the loaders hold it before it is registered.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik::skills {

struct FrontMatterValue {
  enum class Kind { Null, String, Bool, Integer, List, Map } kind = Kind::Null;
  std::string text;
  bool boolean = false;
  std::int64_t integer = 0;
  std::vector<std::string> list;
  std::map<std::string, FrontMatterValue> map;  // scalar values only
};
using FrontMatterMap = std::map<std::string, FrontMatterValue>;

enum class SkillShell { Bash, Powershell };
struct SkillEffort {
  std::optional<std::string> level;  // low, medium, high, xhigh
  std::optional<int> number;         // 1 to 10
  friend bool operator==(const SkillEffort&, const SkillEffort&) = default;
};

struct SkillFrontMatter {
  std::string description;
  bool has_description = false;
  std::vector<std::string> allowed_tools;
  std::vector<std::string> arguments;
  std::optional<std::string> display_name;
  std::optional<std::string> argument_hint;
  std::optional<std::string> when_to_use;
  std::optional<std::string> version;
  std::optional<std::string> model;
  std::optional<std::string> agent;
  std::optional<SkillEffort> effort;
  std::optional<std::string> effort_warning;
  std::optional<std::map<std::string, FrontMatterValue>> hooks;
  bool disable_model_invocation = false;
  bool user_invocable = true;
  bool context_fork = false;
  std::optional<SkillShell> shell;
};

struct SkillDefinition {
  std::string name;
  SkillFrontMatter fm;  // effort_warning not used after loading
  std::string body;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> skill_dir;
  bool is_command = false;
  std::uint8_t source = 0;  // 1 user root, 0 project root
};

struct ParsedSkillFile {
  FrontMatterMap map;
  std::string body;
};

ParsedSkillFile parse_front_matter(std::string_view text);
FrontMatterValue parse_scalar(std::string_view text);
SkillFrontMatter parse_skill_frontmatter(const FrontMatterMap& map, std::string_view body, std::string_view name,
                                         std::string_view default_label);
std::optional<std::vector<std::string>> skill_paths(const FrontMatterValue* value);
std::string default_description(std::string_view body, std::string_view default_label);
SkillDefinition build_definition(std::string name, const SkillFrontMatter& fm, std::string body, std::uint8_t source,
                                 bool is_command, std::optional<std::string> skill_dir,
                                 std::optional<std::vector<std::string>> paths);

// The registration-stage body: "Base directory for this skill: <dir>\n\n" + body, with
// ${VERADO_SKILL_DIR} and ${VERADO_SESSION_ID} filled.
std::string substitute_variables(const SkillDefinition& definition, std::string_view session_id);

}  // namespace tavik::skills
