// What a line is made of: lists, pipelines, substitutions, quoting, here-documents and line
// continuations, and what makes a line impossible to take apart.

#include <gtest/gtest.h>

#include "rule_table.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;
using shell_rule_table::fixed_rules;
using shell_rule_table::outcome;

TEST(ShellLexer, EverySimpleCommandOfALineIsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // Separators.
      {"semicolon", "ls; rm x", "deny"},
      {"semicolon without blanks", "ls;rm x", "deny"},
      {"background", "ls & rm x", "deny"},
      {"pipe", "ls | rm -rf x", "deny"},
      {"pipe with stderr", "ls |& rm x", "deny"},
      {"and", "ls&&rm x", "deny"},
      {"or", "ls || rm x", "deny"},
      {"line feed", "ls\nrm x", "deny"},
      {"subshell", "(rm x)", "deny"},
      {"group", "{ rm x; }", "deny"},
      {"if", "if true; then rm x; fi", "deny"},
      {"loop body", "for f in *; do rm \"$f\"; done", "deny"},
      {"redirection before the program", "> out rm x", "deny"},
      {"every command allowed through and", "ls -la && git status && grep x", "allow"},
      {"every command allowed, but a pipe and a list", "ls -la && git status | grep x; echo done", "ask"},
      {"one command not allowed", "ls && whoami", "ask"},
      // Substitutions.
      {"dollar paren", "echo $(rm x)", "deny"},
      {"back quotes", "echo `rm x`", "deny"},
      {"inside double quotes", "echo \"$(rm x)\"", "deny"},
      {"back quotes inside double quotes", "echo \"`rm x`\"", "deny"},
      {"nested", "echo $(echo $(rm x))", "deny"},
      {"input process substitution", "cat <(rm x)", "deny"},
      {"output process substitution", "ls > >(rm x)", "deny"},
      {"parameter default", "echo ${x:-$(rm y)}", "deny"},
      {"allowed substitution", "echo $(ls)", "ask"},
      {"substitution not allowed", "echo $(whoami)", "ask"},
      // Quoting that hides nothing.
      {"quoted separator", "echo \"a; rm x\"", "allow"},
      {"single-quoted program name", "echo 'rm x'", "allow"},
      {"escaped separator", "echo a\\;rm x", "allow"},
      {"quoted and", "git status -- 'a && rm b'", "allow"},
      {"argument named rm", "echo rm", "allow"},
      {"quoted program", "'rm' x", "deny"},
      {"program split by quotes", "r\"m\" x", "deny"},
      // Here-documents.
      {"here-document body is data", "cat <<EOF\nrm x\nEOF", "ask"},
      {"substitution in a here-document", "cat <<EOF\n$(rm x)\nEOF", "deny"},
      {"quoted delimiter keeps the body literal", "cat <<'EOF'\n$(rm x)\nEOF", "ask"},
      {"command after a here-document", "cat <<EOF\nhi\nEOF\nrm x", "deny"},
      {"tab-stripped here-document", "cat <<-EOF\n\thi\n\tEOF\nls", "ask"},
      {"here-string", "cat <<< hi", "ask"},
      // Line continuations.
      {"continued arguments", "ls \\\n  -la", "allow"},
      {"continuation inside the program", "r\\\nm x", "deny"},
      {"continuation before an operator", "ls \\\n&& rm x", "deny"},
      // Lines that cannot be taken apart with confidence are asked about.
      {"program from a variable", "$CMD x", "ask"},
      {"program from a substitution", "$(echo ls) x", "ask"},
      {"program glob", "/bin/l? x", "ask"},
      {"output to a file", "ls > out.txt", "ask"},
      {"appending to a file", "echo x >> ~/.bashrc", "ask"},
      {"discarded output", "ls > /dev/null 2>&1", "ask"},
      {"descriptor duplication", "ls 2>&1 | grep x", "ask"},
      {"input from a file", "grep x < in.txt", "ask"},
      {"unterminated quote", "echo 'unterminated", "ask"},
      {"unbalanced parenthesis", "ls )", "ask"},
      {"function definition", "f() { ls; }; f", "ask"},
      {"empty", "   ", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) EXPECT_EQ(outcome(*store, row.command), row.expected) << row.name << ": " << row.command;
  // An allow rule judges plain words joined by `&&` only, so these are asked about; still, each is
  // taken apart with confidence, which is what a deny rule and a mode that runs commands unasked
  // go by.
  for (const char* line : {"ls -la && git status | grep x; echo done", "echo $(ls)", "cat <<EOF\nrm x\nEOF",
                           "cat <<'EOF'\n$(rm x)\nEOF", "cat <<-EOF\n\thi\n\tEOF\nls", "cat <<< hi",
                           "ls > /dev/null 2>&1", "ls 2>&1 | grep x", "grep x < in.txt"}) {
    EXPECT_TRUE(shell_commands::analyse(line).confident) << line;
  }
}

// Lines that hand code to a shell or an interpreter where the deny rule cannot see it. With
// `Bash(rm:*)` in force each is either denied outright (the code was found on the line) or
// unjudged (asked about, or refused in a mode that asks nobody); none may pass as a plain NoMatch.
TEST(ShellLexer, CodeHandedOverOutOfSightIsNeverTakenForHarmless) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // What stays plain: named files other than scripts, data on standard input, inline code that
      // is on the line.
      {"data to cat", "cat <<< 'rm m'", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) {
    const PolicyMatch match = policy::match_tool_call(*store, "Bash", json::Value{{"command", row.command}}, {});
    const std::string got = match.kind == Kind::Denied ? "deny"
                            : match.unjudged           ? "unjudged"
                            : match.kind == Kind::Allowed ? "allow"
                                                          : "ask";
    EXPECT_EQ(got, row.expected) << row.name << ": " << row.command;
    if (match.unjudged) EXPECT_EQ(policy::rule_display(match.unjudged->deny_rule), "Bash(rm:*)") << row.name;
  }
}

}  // namespace
}  // namespace tavik::permissions
