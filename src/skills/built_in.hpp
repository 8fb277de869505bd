#pragma once
// The eight skills every session has without a file on disk: simplify, batch, stuck, remember,
// skillify, imagegen, loop and install. Each is a SKILL.md text compiled into the program (CR LF
// line ends) and parsed with a small reader of its own at every call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::skills {

struct BuiltinSkill {
  std::string name;
  std::string description;
  std::vector<std::string> allowed_tools;
  std::string body;
  std::optional<std::string> argument_hint;
  std::optional<std::string> when_to_use;
  bool user_invocable = true;
  bool disable_model_invocation = false;
};

namespace built_in {

std::vector<BuiltinSkill> builtin_skills();
BuiltinSkill parse_builtin(std::string_view text);
std::optional<std::string> front_matter_value(std::string_view block, std::string_view key);

}  // namespace built_in
}  // namespace tavik::skills
