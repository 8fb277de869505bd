#pragma once
// A typed `/name args` prompt whose name is a loaded skill runs that skill before the model is
// asked anything: the turn's request carries it as a skill invocation, and the prompt itself goes
// on unchanged. A name no skill has, or a text that cannot be a skill name ("/src/main.rs"),
// leaves the prompt as it is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/prompt_executor.hpp"
#include "skills/skill_registry.hpp"

namespace tavik::tui::runner {

// The name and arguments `text` would invoke, before any lookup: the text (trimmed at its end)
// begins with "/", the name runs up to the first white space and holds only ASCII letters,
// digits, "-", ":" and "_"; the arguments are the rest, trimmed, absent when empty.
std::optional<session::SkillInvocation> parse_skill_invocation(std::string_view text);

struct SkillCheck {
  bool accept = true;                                 // false: the prompt is not sent
  std::vector<session::SkillInvocation> invocations;  // what the turn runs first
  std::optional<std::string> refusal;                 // the error line when refused
};

// Looks the parsed name up in `registry` (null: no skills). A skill only the model may invoke
// refuses the prompt with a line that says to ask for it instead.
SkillCheck check_skill_invocation(const skills::SkillRegistry* registry, std::string_view text);

}  // namespace tavik::tui::runner
