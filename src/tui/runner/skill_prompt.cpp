/*
 * Parses a typed line purely as text, then looks up only a name that parsed. A null registry, a
 * text that does not parse and an unknown name all return the default check, accepted with no
 * invocations, so only a found skill changes what happens to the prompt.
 */
#include "tui/runner/skill_prompt.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::runner {
namespace {

bool skill_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

}  // namespace

std::optional<session::SkillInvocation> parse_skill_invocation(std::string_view text) {
  const std::string_view t = text::trim_end(text);
  if (!t.starts_with('/')) return std::nullopt;
  std::size_t end = 1;
  std::size_t rest = t.size();
  while (end < t.size()) {
    // Steps by decoded scalar, not by byte, so a multi-byte white space also ends the name and is
    // skipped whole. For "/fix  a b", end stops at 4 and rest is 5, giving "fix" and, once
    // trimmed, "a b".
    const text::DecodedScalar d = text::decode_at(t, end);
    if (text::is_white_space(d.scalar)) {
      rest = end + d.length;
      break;
    }
    end += d.length;
  }
  const std::string_view name = t.substr(1, end - 1);
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (!skill_name_char(c)) return std::nullopt;
  }
  session::SkillInvocation invocation{std::string(name), std::nullopt};
  if (rest < t.size()) {
    const std::string_view args = text::trim(t.substr(rest));
    if (!args.empty()) invocation.args = std::string(args);
  }
  return invocation;
}

SkillCheck check_skill_invocation(const skills::SkillRegistry* registry, std::string_view text) {
  SkillCheck check;
  if (registry == nullptr) return check;
  auto invocation = parse_skill_invocation(text);
  if (!invocation) return check;
  const auto skill = registry->find_skill(invocation->name);
  if (!skill) return check;
  if (!skill->user_invocable) {
    check.accept = false;
    check.refusal = "This skill can only be invoked by the model, not directly by users. Ask Tavik to use the \"" +
                    invocation->name + "\" skill for you.";
    return check;
  }
  check.invocations.push_back(std::move(*invocation));
  return check;
}

}  // namespace tavik::tui::runner
