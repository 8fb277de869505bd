// sed, ed, ex and vim: the commands they run through a shell, and where they read them from.

#include <gtest/gtest.h>

#include "rule_table.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;
using shell_rule_table::fixed_rules;
using shell_rule_table::outcome;

// Programs of another language given on the line, sed's and the editors' command execution, and
// wrappers that run their arguments. With `Bash(rm:*)` in force a wrapped command is judged by the
// rule; a program whose calls are out of sight is unjudged. Without a deny rule an inline program
// costs nothing: it is not a line that cannot be taken apart.
TEST(ShellEditors, InlineProgramsAreUnjudgedAndWrappedCommandsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // Editors and debuggers running their commands.
      {"vim -c", "vim -c '!rm m' -c q f", "unjudged"},
      {"vim +cmd", "vim '+!rm m' f", "unjudged"},
      {"emacs --eval", "emacs --batch --eval '(delete-file \"m\")'", "unjudged"},
      // sed's command execution.
      {"sed e command", "sed -n '1e rm m' f", "unjudged"},
      {"sed e command alone", "sed 'e rm m' f", "unjudged"},
      {"sed s///e", "sed 's/.*/rm m/e' f", "unjudged"},
      {"sed s with e among flags", "sed -E 's|x|rm m|ge' f", "unjudged"},
      {"sed -e script", "sed -e 's/a/b/' -e '2e rm m' f", "unjudged"},
      {"sed --expression=", "sed --expression='1e rm m' f", "unjudged"},
      {"sed -ne attached", "sed -ne'1e rm m' f", "unjudged"},
      {"sed in a block", "sed '/x/{e rm m\n}' f", "unjudged"},
      {"sed after an address range", "sed '1,/end/ e rm m' f", "unjudged"},
      {"sed after a negated address", "sed '$!e rm m' f", "unjudged"},
      {"sed script from stdin", "sed -f /dev/stdin f <<< '1e rm m'", "unjudged"},
      {"sed script from a variable", "sed \"$S\" f", "unjudged"},
      {"gsed", "gsed '1e rm m' f", "unjudged"},
      // sed that runs nothing.
      {"sed substitution", "sed 's/e/E/g' f", "ask"},
      {"sed with e in the pattern", "sed -n '/e/p' f", "ask"},
      {"sed with e in the replacement", "sed 's/x/e/' f", "ask"},
      {"sed other delimiter", "sed 's#/e#e#' f", "ask"},
      {"sed transliteration", "sed 'y/abc/efg/' f", "ask"},
      {"sed append text", "sed '1a echo rm m' f", "ask"},
      {"sed insert, change and delete", "sed -e '1i head' -e '$d' -e '2c line' f", "ask"},
      {"sed label and branch", "sed ':a;N;$!ba;s/\\n/ /g' f", "ask"},
      {"sed in place", "sed -i.bak 's/x/y/' f", "ask"},
      {"sed in place, suffix with an e", "sed -i.elf 's/x/y/' f", "ask"},
      {"sed write file names", "sed -n 'w out.txt' f", "ask"},
      {"sed --sandbox", "sed --sandbox '1e rm m' f", "ask"},
      {"sed named script file", "sed -f edit.sed f", "unjudged"},
      {"sed named script file, sandboxed", "sed --sandbox -f edit.sed f", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) {
    const PolicyMatch match = policy::match_tool_call(*store, "Bash", json::Value{{"command", row.command}}, {});
    const std::string got = match.kind == Kind::Denied ? "deny"
                            : match.unjudged           ? "unjudged"
                            : match.kind == Kind::Allowed ? "allow"
                                                          : "ask";
    EXPECT_EQ(got, row.expected) << row.name << ": " << row.command;
  }
}

// Programs that run a command they are given: as their arguments, in an option's value, on their
// standard input or in a file. With `Bash(rm:*)` in force a command that can be read from the line
// is judged by the rule like a direct one; one that cannot is unjudged; the programs' other uses
// stay plain.
TEST(ShellEditors, ProgramsThatRunCommandsAreUnwrappedOrUnjudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // ed, ex and vim read commands from standard input.
      {"ed from a pipe", "printf '!rm m\\nq\\n' | ed -s", "unjudged"},
      {"ed from a here-string", "ed -s f <<< '!rm m'", "unjudged"},
      {"ex from a pipe", "printf '!rm m\\n' | ex -s f", "unjudged"},
      {"vim fed keys", "printf ':!rm m\\n' | vim f", "unjudged"},
      {"vim in Ex mode", "vim -e -s f < cmds", "unjudged"},
      {"vim keys from a file", "vim -s keys.txt f", "unjudged"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) {
    const PolicyMatch match = policy::match_tool_call(*store, "Bash", json::Value{{"command", row.command}}, {});
    const std::string got = match.kind == Kind::Denied ? "deny"
                            : match.unjudged           ? "unjudged"
                            : match.kind == Kind::Allowed ? "allow"
                                                          : "ask";
    EXPECT_EQ(got, row.expected) << row.name << ": " << row.command;
  }
}

}  // namespace
}  // namespace tavik::permissions
