// Programs of other languages, awk, make and gdb: inline programs and programs from a stream are
// unjudged while a deny rule is in force.

#include <gtest/gtest.h>

#include "rule_table.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;
using shell_rule_table::fixed_rules;
using shell_rule_table::outcome;

// Lines that hand code to a shell or an interpreter where the deny rule cannot see it. With
// `Bash(rm:*)` in force each is either denied outright (the code was found on the line) or
// unjudged (asked about, or refused in a mode that asks nobody); none may pass as a plain NoMatch.
TEST(ShellInterpreters, CodeHandedOverOutOfSightIsNeverTakenForHarmless) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // awk and make.
      {"awk system", "awk 'BEGIN{system(\"rm m\")}'", "unjudged"},
      {"awk pipe to sh", "awk 'BEGIN{print \"rm m\" | \"sh\"}'", "unjudged"},
      {"gawk system", "gawk 'BEGIN{system(\"rm m\")}'", "unjudged"},
      {"awk program from stdin", "awk -f /dev/stdin <<< 'BEGIN{system(\"rm m\")}'", "unjudged"},
      {"awk program from a variable", "awk \"$P\"", "unjudged"},
      {"make -f /dev/stdin", "make -f /dev/stdin <<< $'x:\n\trm m'", "unjudged"},
      {"make -f -", "make -f - x <<< 'x: ; rm m'", "unjudged"},
      {"make --file=", "make --file=/dev/stdin x", "unjudged"},
      {"make -f attached", "make -f/dev/stdin x", "unjudged"},
      {"make -sf", "make -sf /dev/stdin x", "unjudged"},
      {"make --eval", "make --eval='x: ; rm m' x", "unjudged"},
      // The shell make runs every recipe through, given on its command line or in MAKEFLAGS.
      {"make SHELL=", "make SHELL=/bin/rm x", "deny"},
      {"make SHELL:= with arguments", "make SHELL:='rm m' x", "deny"},
      {"make SHELL= a file of the project", "make SHELL=./sh x", "unjudged"},
      {"make .SHELLFLAGS=", "make .SHELLFLAGS='-c rm m;' x", "unjudged"},
      {"make SHELL= of a variable", "make SHELL=\"$S\" x", "unjudged"},
      {"MAKEFLAGS with SHELL=", "MAKEFLAGS='SHELL=/bin/rm' make x", "deny"},
      {"MAKEFLAGS with --eval", "MAKEFLAGS='-s --eval=x:;rm' make x", "unjudged"},
      {"MAKEFLAGS letters", "MAKEFLAGS=sE make x", "unjudged"},
      // Interpreters reading their program from a stream or a variable.
      {"python here-string", "python3 <<< 'import os; os.system(\"rm m\")'", "unjudged"},
      {"python -", "python3 - <<< 'import os'", "unjudged"},
      {"python /dev/stdin", "python3 /dev/stdin <<< 'import os'", "unjudged"},
      {"python -c of a substitution", "python3 -c \"$(cat)\" <<< 'import os'", "unjudged"},
      {"perl from a pipe", "echo 'system(\"rm m\")' | perl", "unjudged"},
      {"node -e of a variable", "node -e \"$CODE\"", "unjudged"},
      {"php -f /dev/stdin", "php -f /dev/stdin <<< '<?php'", "unjudged"},
      // A makefile, named or found, and a program file run code out of sight, as a script file does.
      {"named makefile", "make -f build.mk all", "unjudged"},
      {"make with jobs", "make -j4 test", "unjudged"},
      {"make with a system shell", "make SHELL=/bin/bash test", "unjudged"},
      {"make with jobs from MAKEFLAGS", "MAKEFLAGS=-j4 make test", "unjudged"},
      {"python script", "python3 tool.py <<< 'rm m'", "unjudged"},
      // What stays plain: a version, data on standard input, inline code that is on the line.
      {"make version", "make --version", "allow"},
      {"python version", "python3 --version", "ask"},
      {"awk program", "awk '{print $1}' f.txt", "ask"},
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
  // Without a deny rule in force a makefile costs nothing: an allow rule for make covers make.
  auto allow_only = std::make_shared<PolicyStore>();
  policy::add_rule_from_text_unflagged(*allow_only, "Bash(make:*)", RuleSource::ProjectSettings);
  for (const char* line : {"make -j4 test", "make -f build.mk all"}) {
    EXPECT_EQ(shell_rule_table::outcome(*allow_only, line), "allow") << line;
  }
}

// Programs of another language given on the line, sed's and the editors' command execution, and
// wrappers that run their arguments. With `Bash(rm:*)` in force a wrapped command is judged by the
// rule; a program whose calls are out of sight is unjudged. Without a deny rule an inline program
// costs nothing: it is not a line that cannot be taken apart.
TEST(ShellInterpreters, InlineProgramsAreUnjudgedAndWrappedCommandsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // Interpreters with their program inline.
      {"perl -e", "perl -e 'system(\"rm m\")'", "unjudged"},
      {"perl -E", "perl -E 'system(\"rm m\")'", "unjudged"},
      {"perl -ne cluster", "perl -ne 'print' f", "unjudged"},
      {"python3 -c", "python3 -c 'import os; os.system(\"rm m\")'", "unjudged"},
      {"python -c attached", "python -c'import os'", "unjudged"},
      {"python3.11 -c after -u", "python3.11 -u -c 'import os'", "unjudged"},
      {"ruby -e", "ruby -e 'system(\"rm m\")'", "unjudged"},
      {"node -e", "node -e 'require(\"child_process\").execSync(\"rm m\")'", "unjudged"},
      {"node --eval", "node --eval 'require(\"fs\").rmSync(\"m\")'", "unjudged"},
      {"node --eval=", "node --eval='1'", "unjudged"},
      {"node -p", "node -p 'process.exit(0)'", "unjudged"},
      {"php -r", "php -r 'system(\"rm m\");'", "unjudged"},
      {"lua -e", "lua -e 'os.execute(\"rm m\")'", "unjudged"},
      {"luajit -e", "luajit -e 'os.execute(\"rm m\")'", "unjudged"},
      {"tclsh from a here-string", "tclsh <<< 'exec rm m'", "unjudged"},
      {"expect -c", "expect -c 'spawn rm m'", "unjudged"},
      {"deno eval", "deno eval 'Deno.removeSync(\"m\")'", "unjudged"},
      {"interpreter by path", "/usr/bin/python3 -c 'import os'", "unjudged"},
      {"interpreter behind a wrapper", "nohup perl -e 'unlink \"m\"'", "unjudged"},
      // Editors and debuggers running their commands.
      {"gdb -ex", "gdb -batch -ex 'shell rm m'", "unjudged"},
      // Wrappers that run their arguments: the command they run is judged.
      {"gdb --args", "gdb -batch -ex run --args rm m", "deny"},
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

  // No deny rule for the tool: an inline program is no line that cannot be taken apart, and an
  // allow rule for its interpreter covers it.
  auto allow_only = std::make_shared<PolicyStore>();
  policy::add_rule_from_text_unflagged(*allow_only, "Bash(python3:*)", RuleSource::ProjectSettings);
  const json::Value inline_python{{"command", "python3 -c 'print(1)'"}};
  const PolicyMatch plain = policy::match_tool_call(*allow_only, "Bash", inline_python, {});
  EXPECT_EQ(plain.kind, Kind::Allowed);
  EXPECT_FALSE(plain.unjudged);
  const shell_commands::CommandAnalysis analysed = shell_commands::analyse("python3 -c 'print(1)'");
  EXPECT_TRUE(analysed.confident);
  EXPECT_TRUE(analysed.inline_program);
  // With a deny rule added, the same allowed line is put to a person.
  policy::add_rule_from_text(*allow_only, "Bash(rm:*)", RuleSource::ProjectSettings);
  const PolicyMatch guarded = policy::match_tool_call(*allow_only, "Bash", inline_python, {});
  EXPECT_TRUE(guarded.unjudged);
}

}  // namespace
}  // namespace tavik::permissions
