#include "permissions/rule_value.hpp"

#include <array>
#include <optional>
#include <utility>

namespace tavik::permissions::rule_value {
namespace {

// Whether the character at `pos` is preceded by an odd run of backslashes (and so escaped).
bool escaped_at(std::string_view text, std::size_t pos) {
  std::size_t run = 0;
  while (pos > run && text[pos - run - 1] == '\\') ++run;
  return run % 2 == 1;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string escape_rule_content(std::string_view content) {
  return replace_all(replace_all(replace_all(content, "\\", "\\\\"), "(", "\\("), ")", "\\)");
}

std::string unescape_rule_content(std::string_view content) {
  return replace_all(replace_all(replace_all(content, "\\(", "("), "\\)", ")"), "\\\\", "\\");
}

std::string normalize_legacy_tool_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLegacy{{
      {"Task", "Agent"},
      {"KillShell", "TaskStop"},
      {"AgentOutputTool", "TaskOutput"},
      {"BashOutputTool", "TaskOutput"},
  }};
  for (const auto& [legacy, current] : kLegacy) {
    if (name == legacy) return std::string(current);
  }
  return std::string(name);
}

PermissionRuleValue parse_rule(std::string_view text) {
  auto whole = [&] { return PermissionRuleValue{normalize_legacy_tool_name(text), std::nullopt}; };

  std::optional<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(' && !escaped_at(text, i)) {
      open = i;
      break;
    }
  }
  if (!open) return whole();

  // Content only when the text ends with an unescaped ')' that comes after the '(' and the tool
  // part before the '(' is not empty. An escaped final ')' means the last unescaped one (if any)
  // is not the final character, so the answer is the same as not finding one.
  const std::size_t last = text.size() - 1;
  if (text[last] != ')' || escaped_at(text, last) || *open == 0 || *open >= last) return whole();

  const std::string_view tool = text.substr(0, *open);
  const std::string_view inner = text.substr(*open + 1, last - *open - 1);
  if (inner.empty() || inner == "*") return PermissionRuleValue{normalize_legacy_tool_name(tool), std::nullopt};
  return PermissionRuleValue{normalize_legacy_tool_name(tool), unescape_rule_content(inner)};
}

std::string format_rule(const PermissionRuleValue& value) {
  if (!value.rule_content || value.rule_content->empty()) return value.tool_name;
  std::string out = value.tool_name;
  out += '(';
  out += escape_rule_content(*value.rule_content);
  out += ')';
  return out;
}

}  // namespace tavik::permissions::rule_value
