#pragma once
// The invocation stage of a skill's prompt: template variables ("{{key}}"), then the argument
// text split into words and substituted by name ($file), by index ($0, $ARGUMENTS[1]) and whole
// ($ARGUMENTS). When no placeholder took the arguments they are appended as "ARGUMENTS: ...".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "skills/skill_registry.hpp"

namespace tavik::skills {

std::string expand_prompt(const SkillEntry& entry, const std::optional<std::string>& args,
                          const json::Value& variables);
std::string render_template_variables(std::string_view text, const json::Value& variables);
// Shell-like words: quotes group, a backslash escapes the next character.
std::vector<std::string> split_arguments(std::string_view args);

}  // namespace tavik::skills
