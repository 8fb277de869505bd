#pragma once
// The fixed rule set the shell-command tables are judged against, and a line's outcome under it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "permissions/policy_store.hpp"
#include "permissions/shell_commands.hpp"

namespace tavik::permissions::shell_rule_table {

inline std::shared_ptr<PolicyStore> fixed_rules() {
  auto store = std::make_shared<PolicyStore>();
  for (const char* allow : {"Bash(ls:*)", "Bash(echo:*)", "Bash(cat:*)", "Bash(find:*)", "Bash(grep:*)", "Bash(make:*)",
                            "Bash(git status:*)", "Bash(git log:*)"}) {
    policy::add_rule_from_text_unflagged(*store, allow, RuleSource::ProjectSettings);
  }
  for (const char* deny : {"Bash(rm:*)", "Bash(git push:*)", "Bash(curl:*)"}) {
    policy::add_rule_from_text(*store, deny, RuleSource::ProjectSettings);
  }
  return store;
}

inline std::string outcome(const PolicyStore& store, std::string_view command,
                           std::optional<std::string_view> cwd = std::nullopt) {
  switch (policy::match_tool_call(store, "Bash", json::Value{{"command", command}}, cwd).kind) {
    case PolicyMatch::Kind::Denied:
      return "deny";
    case PolicyMatch::Kind::Allowed:
      return "allow";
    case PolicyMatch::Kind::NoMatch:
      break;
  }
  return "ask";
}

// The outcome, with a call the deny rules in force cannot judge told apart from a plain one.
inline std::string verdict(const PolicyStore& store, std::string_view command) {
  const PolicyMatch match = policy::match_tool_call(store, "Bash", json::Value{{"command", command}}, {});
  if (match.kind == PolicyMatch::Kind::Denied) return "deny";
  if (match.unjudged) return "unjudged";
  return match.kind == PolicyMatch::Kind::Allowed ? "allow" : "ask";
}

}  // namespace tavik::permissions::shell_rule_table
