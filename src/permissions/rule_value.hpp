#pragma once
// The text form of a permission rule: `Tool` or `Tool(content)`, as people write it in the
// project settings and in TAVIK_ALLOW_RULES / TAVIK_DENY_RULES, and as an "allow always" answer
// stores it.
//
// Parsing never fails: a text that is not well formed (unbalanced or escaped parentheses, text
// after the closing one, an empty tool part) becomes a rule whose tool name is the whole text,
// which names no real tool and so matches nothing. `Tool()` and `Tool(*)` mean the whole tool
// (no content). Inside the parentheses `\(`, `\)` and `\\` stand for `(`, `)` and `\`.
// Legacy tool names are rewritten: Task -> Agent, KillShell -> TaskStop, AgentOutputTool and
// BashOutputTool -> TaskOutput (exact case); other spellings are left to the matcher.

#include <string>
#include <string_view>

#include "permissions/permission.hpp"

namespace tavik::permissions::rule_value {

PermissionRuleValue parse_rule(std::string_view text);

// `tool_name` alone when there is no (or empty) content, else `tool_name(escaped content)`.
// parse_rule(format_rule(v)) == v for every value parse_rule can produce.
std::string format_rule(const PermissionRuleValue& value);

// `\` -> `\\`, then `(` -> `\(`, then `)` -> `\)`.
std::string escape_rule_content(std::string_view content);
// `\(` -> `(`, then `\)` -> `)`, then `\\` -> `\`; each pass left to right without overlaps.
std::string unescape_rule_content(std::string_view content);

std::string normalize_legacy_tool_name(std::string_view name);

}  // namespace tavik::permissions::rule_value
