#pragma once
// The permission rules given in the environment (TAVIK_ALLOW_RULES, TAVIK_DENY_RULES) as values,
// so work handed to another process can carry those the user gave with it.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::permissions::project_rules {

inline constexpr std::string_view kAllowRulesVariable = "TAVIK_ALLOW_RULES";
inline constexpr std::string_view kDenyRulesVariable = "TAVIK_DENY_RULES";

// The two variables' values as they were when the work was asked for (nullopt: unset). A
// background job carries those of the command that started it: the process that runs it was
// started with an environment of its own.
struct RuleVariables {
  std::optional<std::string> allow;
  std::optional<std::string> deny;
  friend bool operator==(const RuleVariables&, const RuleVariables&) = default;
};

}  // namespace tavik::permissions::project_rules
