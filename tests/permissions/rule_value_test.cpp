#include <gtest/gtest.h>

#include "permissions/rule_value.hpp"

namespace tavik::permissions {
namespace {

using rule_value::format_rule;
using rule_value::parse_rule;

TEST(RuleValue, ParsesToolAndContent) {
  struct Case {
    const char* text;
    const char* tool;
    std::optional<std::string> content;
  };
  const Case cases[] = {
      {"Bash", "Bash", std::nullopt},
      {"Bash(npm run:*)", "Bash", "npm run:*"},
      {"Bash()", "Bash", std::nullopt},
      {"Bash(*)", "Bash", std::nullopt},
      {"Bash(echo \\(x\\))", "Bash", "echo (x)"},
      {"Bash(git commit -m 'fix \\(1\\)')", "Bash", "git commit -m 'fix (1)'"},
      {"Bash(a\\\\)", "Bash", "a\\"},
      {"Read(src/**)", "Read", "src/**"},
      // Not well formed: the whole text is the tool name.
      {"Bash(ls", "Bash(ls", std::nullopt},
      {"(ls)", "(ls)", std::nullopt},
      {"\\(Bash)", "\\(Bash)", std::nullopt},
      {"Bash(a)b", "Bash(a)b", std::nullopt},
      {"Bash(ls\\)", "Bash(ls\\)", std::nullopt},
      {"", "", std::nullopt},
      // A blank before the parenthesis stays in the tool name.
      {"Bash (ls)", "Bash ", "ls"},
      // Legacy names.
      {"Task(reviewer)", "Agent", "reviewer"},
      {"KillShell", "TaskStop", std::nullopt},
      {"AgentOutputTool", "TaskOutput", std::nullopt},
      {"BashOutputTool", "TaskOutput", std::nullopt},
      {"task(reviewer)", "task", "reviewer"},
  };
  for (const auto& c : cases) {
    PermissionRuleValue v = parse_rule(c.text);
    EXPECT_EQ(v.tool_name, c.tool) << c.text;
    EXPECT_EQ(v.rule_content, c.content) << c.text;
  }
}

TEST(RuleValue, FormatRoundTripsThroughParse) {
  const PermissionRuleValue values[] = {
      {"Bash", "echo (x)"},      {"Bash", "a\\(b\\)c\\"}, {"Bash", "printf '%s\\n' ')' '('"},
      {"Write", "/work/app/**"}, {"Read", std::nullopt},
  };
  for (const auto& v : values) {
    const std::string text = format_rule(v);
    EXPECT_EQ(parse_rule(text), v) << text;
  }
  EXPECT_EQ(format_rule({"Bash", "echo (x)"}), "Bash(echo \\(x\\))");
  EXPECT_EQ(format_rule({"Bash", ""}), "Bash");
}

}  // namespace
}  // namespace tavik::permissions
