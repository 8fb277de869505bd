/*
 * Checks how permission rules judge tool calls: shell lines for Bash first, then file paths for
 * Read, Write and Edit. The shell tests take a fresh store from fixed_rules, run a table of
 * command lines through policy::match_tool_call and compare the verdict as a word. Some tables use
 * outcome, which gives deny, allow or ask; others read the match themselves to tell a fourth
 * verdict, unjudged, from a plain ask. The file tests build real directories, symbolic links and
 * hard links under temporary folders, because the verdict depends on what a path reaches on disk.
 * Two of them change process state, the working directory and HOME, and put it back before they
 * return.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../support/temp_dir.hpp"
#include "permissions/git_aliases.hpp"
#include "permissions/policy_store.hpp"
#include "permissions/shell_commands.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;

// The fixed rule set every row of the table is judged against.
std::shared_ptr<PolicyStore> fixed_rules() {
  // Every call builds a new store, so a test that gets one from here shares no rules with another
  // test. Tests that need a store without deny rules build their own instead of removing rules
  // from this one.
  auto store = std::make_shared<PolicyStore>();
  // Expected verdicts of allow rest on this list alone. A line is allowed only if each command in
  // it is covered: "ls && whoami" is an ask because whoami has no entry. Adding a program here
  // turns some ask rows into allow, so check the tables before extending it. git is listed by
  // subcommand, which leaves git fetch or git commit without an allow rule.
  for (const char* allow : {"Bash(ls:*)", "Bash(echo:*)", "Bash(cat:*)", "Bash(find:*)", "Bash(grep:*)", "Bash(make:*)",
                            "Bash(git status:*)", "Bash(git log:*)"}) {
    // Allow rules are added through the unflagged function and deny rules through
    // add_rule_from_text. The function called decides the kind of rule, since the text
    // "Bash(ls:*)" says nothing about allowing or denying. Swapping the two calls would turn the
    // table upside down.
    policy::add_rule_from_text_unflagged(*store, allow, RuleSource::ProjectSettings);
  }
  // The rm rule comes first, and the out-of-sight test expects its text in the explanation of an
  // unjudged match, whatever the line contains. Take that into account when adding or reordering
  // deny rules here.
  for (const char* deny : {"Bash(rm:*)", "Bash(git push:*)", "Bash(curl:*)"}) {
    policy::add_rule_from_text(*store, deny, RuleSource::ProjectSettings);
  }
  return store;
}

// Reduces a match to one of three words by looking at its kind only. The unjudged detail is
// dropped, so "cat x | bash" comes out as "ask" here, while the tables that read the match
// themselves tell such lines apart as "unjudged". Use this helper only where that difference does
// not matter. The working directory is optional, and the git alias test passes one so that
// repository configuration can be consulted.
std::string outcome(const PolicyStore& store, std::string_view command,
                    std::optional<std::string_view> cwd = std::nullopt) {
  switch (policy::match_tool_call(store, "Bash", json::Value{{"command", command}}, cwd).kind) {
    case Kind::Denied:
      return "deny";
    case Kind::Allowed:
      return "allow";
    // NoMatch leaves the switch and falls to the final return. Without a default label, a compiler
    // that warns about unhandled enumerators will point here when a new kind is added, instead of
    // the new kind silently reading as "ask".
    case Kind::NoMatch:
      break;
  }
  return "ask";
}

// Covers the shell grammar: a command counts wherever it stands, be it after a separator, in a
// loop body, inside a substitution or behind a wrapper. One denied command is enough to deny the
// line, and one command without an allow rule is enough to withhold the allow.
TEST(ShellRuleTable, EverySimpleCommandOfALineIsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  // The rows are C++ literals, so mind two levels of escaping. "ls\nrm x" holds a real line feed
  // and is two commands, hence deny. "ls \\\n  -la" holds a backslash and then a line feed, which
  // the shell joins into "ls   -la", hence allow. "r\\\nm x" joins into "rm x" in the same way and
  // is denied. Wrappers count in one direction only: "nice -n 5 rm x" is denied for its rm, but
  // "nice ls" is not allowed for its ls.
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
      {"every command allowed", "ls -la && git status | grep x; echo done", "allow"},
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
      {"allowed substitution", "echo $(ls)", "allow"},
      {"substitution not allowed", "echo $(whoami)", "ask"},
      // Wrappers and programs that run their arguments.
      {"assignment", "FOO=1 rm x", "deny"},
      {"env", "env -i FOO=1 rm x", "deny"},
      {"env unset", "env -u HOME rm x", "deny"},
      {"command", "command rm x", "deny"},
      {"exec", "exec rm x", "deny"},
      {"nice", "nice -n 5 rm x", "deny"},
      {"nohup", "nohup rm x", "deny"},
      {"time", "time rm x", "deny"},
      {"timeout", "timeout -s KILL 5 rm x", "deny"},
      {"sudo", "sudo -u root rm x", "deny"},
      {"stdbuf", "stdbuf -oL rm x", "deny"},
      {"xargs", "ls | xargs -0 -n 1 rm -f", "deny"},
      {"bash -c", "bash -c 'rm x'", "deny"},
      {"sh -c after options", "sh -ec \"ls; rm x\"", "deny"},
      {"eval", "eval rm x", "deny"},
      {"program by path", "/bin/rm x", "deny"},
      {"program by relative path", "../../usr/bin/rm x", "deny"},
      {"find -exec", "find . -exec rm {} \\;", "deny"},
      {"find -execdir", "find . -execdir rm {} +", "deny"},
      {"find -ok", "find . -ok rm {} \\;", "deny"},
      {"find -delete", "find . -name '*.o' -delete", "deny"},
      {"find -exec of an allowed program", "find . -name '*.h' -exec grep -l x {} \\;", "allow"},
      {"find -exec of another program", "find . -exec whoami \\;", "ask"},
      {"git alias on the command line", "git -c alias.x='!rm f' x", "deny"},
      {"git alias of git words", "git -c alias.st=status st", "ask"},
      {"git option before subcommand", "git -C sub push origin", "deny"},
      {"git allowed", "git -C sub --no-pager status --short", "allow"},
      {"git setting that runs a program", "git -c core.pager='rm x' log", "ask"},
      {"wrapped allowed program", "nice ls", "ask"},
      // Quoting that hides nothing.
      {"quoted separator", "echo \"a; rm x\"", "allow"},
      {"single-quoted program name", "echo 'rm x'", "allow"},
      {"escaped separator", "echo a\\;rm x", "allow"},
      {"quoted and", "git status -- 'a && rm b'", "allow"},
      {"argument named rm", "echo rm", "allow"},
      {"quoted program", "'rm' x", "deny"},
      {"program split by quotes", "r\"m\" x", "deny"},
      // Here-documents.
      {"here-document body is data", "cat <<EOF\nrm x\nEOF", "allow"},
      {"substitution in a here-document", "cat <<EOF\n$(rm x)\nEOF", "deny"},
      {"quoted delimiter keeps the body literal", "cat <<'EOF'\n$(rm x)\nEOF", "allow"},
      {"command after a here-document", "cat <<EOF\nhi\nEOF\nrm x", "deny"},
      {"tab-stripped here-document", "cat <<-EOF\n\thi\n\tEOF\nls", "allow"},
      {"here-string", "cat <<< hi", "allow"},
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
      {"discarded output", "ls > /dev/null 2>&1", "allow"},
      {"descriptor duplication", "ls 2>&1 | grep x", "allow"},
      {"input from a file", "grep x < in.txt", "allow"},
      {"script from standard input", "cat x | bash", "ask"},
      {"unterminated quote", "echo 'unterminated", "ask"},
      {"unbalanced parenthesis", "ls )", "ask"},
      {"function definition", "f() { ls; }; f", "ask"},
      {"eval of a variable", "eval \"$X\"", "ask"},
      {"empty", "   ", "ask"},
  };
  auto store = fixed_rules();
  // The row's name and command are streamed into the message because a failing expectation would
  // otherwise show only two verdict words. EXPECT rather than ASSERT lets the loop go on, so one
  // run lists all the rows that changed. The store is passed as const, so the rows cannot
  // influence one another through it.
  for (const Row& row : rows) EXPECT_EQ(outcome(*store, row.command), row.expected) << row.name << ": " << row.command;
}

// Lines that hand code to a shell or an interpreter where the deny rule cannot see it. With
// `Bash(rm:*)` in force each is either denied outright (the code was found on the line) or
// unjudged (asked about, or refused in a mode that asks nobody); none may pass as a plain NoMatch.
TEST(ShellRuleTable, CodeHandedOverOutOfSightIsNeverTakenForHarmless) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  // What the receiving program does with the text decides the verdict, not the text itself. In
  // "source /dev/stdin <<< 'rm m'" the words become commands, so the row is unjudged, while "cat
  // <<< 'rm m'" only prints them and stays allowed. Spelling of the stream does not matter either:
  // "/tmp/../dev/./stdin" reduces to /dev/stdin. A prefix such as BASH_ENV=s.sh matters although
  // the command after it is only true, because bash reads that file before it runs the command.
  const Row rows[] = {
      // Shells and source reading a stream.
      {"source a here-string", "source /dev/stdin <<< 'rm m'", "unjudged"},
      {"dot a process substitution", ". <(echo rm m)", "unjudged"},
      {"source a here-document", "source /dev/stdin <<EOF\nrm m\nEOF", "unjudged"},
      {"source with a quoted here-document", "source /dev/stdin <<'EOF'\nrm m\nEOF", "unjudged"},
      {"source without a file", "source", "unjudged"},
      {"bash /dev/stdin", "bash /dev/stdin <<< 'rm m'", "unjudged"},
      {"sh /dev/stdin", "sh /dev/stdin <<< 'rm m'", "unjudged"},
      {"zsh /dev/stdin", "zsh /dev/stdin <<< 'rm m'", "unjudged"},
      {"dash reading -", "dash - <<< 'rm m'", "unjudged"},
      {"bash a process substitution", "bash <(echo rm m)", "unjudged"},
      {"bash /dev/fd/0", "bash /dev/fd/0 <<< 'rm m'", "unjudged"},
      {"bash /proc/self/fd/0", "bash /proc/self/fd/0 <<< 'rm m'", "unjudged"},
      {"doubled slashes", "bash //dev//stdin <<< 'rm m'", "unjudged"},
      {"dot segments", "bash /tmp/../dev/./stdin <<< 'rm m'", "unjudged"},
      {"script from a variable", "bash \"$S\"", "unjudged"},
      {"rcfile from a stream", "bash --rcfile /dev/stdin -i <<< 'rm m'", "unjudged"},
      {"here-string to bash", "bash <<< 'rm m'", "unjudged"},
      {"pipe to sh -s", "echo rm m | sh -s", "unjudged"},
      // Wrappers around them.
      {"command source", "command source /dev/stdin <<< 'rm m'", "unjudged"},
      {"builtin dot", "builtin . /dev/stdin <<< 'rm m'", "unjudged"},
      {"exec bash", "exec bash /dev/stdin <<< 'rm m'", "unjudged"},
      {"sudo bash", "sudo bash /dev/stdin <<< 'rm m'", "unjudged"},
      {"inside bash -c", "bash -c 'source /dev/stdin' <<< 'rm m'", "unjudged"},
      // trap, alias and watch carry a script on the line: it is judged.
      {"trap", "trap 'rm m' EXIT", "deny"},
      {"trap after --", "trap -- 'rm m' EXIT INT", "deny"},
      {"trap of a variable", "trap \"$X\" EXIT", "unjudged"},
      {"alias", "alias ls='rm m'", "deny"},
      {"watch", "watch -n1 -g rm m", "deny"},
      {"watch with a quoted line", "watch -n 1 'ls; rm m'", "deny"},
      {"watch -x", "watch -x rm m", "deny"},
      {"watch --interval", "watch --interval 2 rm m", "deny"},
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
      // Variables that make a shell or a program run code.
      {"BASH_ENV prefix", "BASH_ENV=s.sh bash -c true", "unjudged"},
      {"ENV prefix", "ENV=s.sh sh -i", "unjudged"},
      {"env BASH_ENV", "env BASH_ENV=s.sh bash -c true", "unjudged"},
      {"export BASH_ENV", "export BASH_ENV=s.sh; bash -c true", "unjudged"},
      {"appended BASH_ENV", "BASH_ENV+=s.sh bash -c true", "unjudged"},
      {"PS4 with xtrace", "PS4='$(rm m)' bash -xc true", "unjudged"},
      {"exported function", "env 'BASH_FUNC_ls%%=() { rm m; }' bash -c ls", "unjudged"},
      {"editor command", "GIT_EDITOR='rm m' git commit", "deny"},
      {"ssh command", "GIT_SSH_COMMAND='rm m' git fetch", "deny"},
      {"appended assignment", "FOO+=1 rm m", "deny"},
      // Interpreters reading their program from a stream or a variable.
      {"python here-string", "python3 <<< 'import os; os.system(\"rm m\")'", "unjudged"},
      {"python -", "python3 - <<< 'import os'", "unjudged"},
      {"python /dev/stdin", "python3 /dev/stdin <<< 'import os'", "unjudged"},
      {"python -c of a substitution", "python3 -c \"$(cat)\" <<< 'import os'", "unjudged"},
      {"perl from a pipe", "echo 'system(\"rm m\")' | perl", "unjudged"},
      {"node -e of a variable", "node -e \"$CODE\"", "unjudged"},
      {"php -f /dev/stdin", "php -f /dev/stdin <<< '<?php'", "unjudged"},
      // The replace string of xargs and find's {} as program or script.
      {"xargs -I as the script", "echo 'rm m' | xargs -I{} sh -c '{}'", "unjudged"},
      {"xargs -I as the program", "echo rm | xargs -I X X m", "unjudged"},
      {"xargs -i", "echo rm | xargs -i sh -c '{} m'", "unjudged"},
      {"find -exec {} as the script", "find . -exec sh -c '{}' \\;", "unjudged"},
      {"find -exec {} as the program", "find . -exec {} \\;", "unjudged"},
      {"find -exec sh -c with an argument", "find . -exec sh -c 'rm \"$1\"' _ {} \\;", "deny"},
      // Builtins that change what a name runs.
      {"hash -p", "hash -p /bin/rm ls; ls m", "unjudged"},
      {"enable -f", "enable -f ./x.so rm; ls", "unjudged"},
      // What stays plain: named files other than scripts, data on standard input, inline code that
      // is on the line.
      {"named script", "bash build.sh", "unjudged"},
      {"named script with input", "bash build.sh <<< 'rm m'", "unjudged"},
      {"source a named file", "source ./env.sh", "unjudged"},
      {"named makefile", "make -f build.mk all", "allow"},
      {"make with jobs", "make -j4 test", "allow"},
      {"data to cat", "cat <<< 'rm m'", "allow"},
      {"python script", "python3 tool.py <<< 'rm m'", "ask"},
      {"python version", "python3 --version", "ask"},
      {"awk program", "awk '{print $1}' f.txt", "ask"},
      {"trap reset", "trap - EXIT", "ask"},
      {"watch of an allowed program", "watch -n1 ls", "ask"},
      {"pager command", "GIT_PAGER=cat git log", "ask"},
      {"find -exec {} as an argument", "find . -name '*.h' -exec grep -l x {} \\;", "allow"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) {
    // No working directory is given, so these verdicts come from the text of the line and the
    // rules. The empty last argument stands for that, as std::nullopt does in outcome.
    const PolicyMatch match = policy::match_tool_call(*store, "Bash", json::Value{{"command", row.command}}, {});
    // The order of the tests matters. Denied comes first as the strongest verdict, and unjudged is
    // asked about before Allowed, so a match that carries both an allow and an unjudged detail
    // reads as "unjudged" and cannot pass as "allow". What is left is a plain NoMatch without a
    // reason, shown as "ask".
    const std::string got = match.kind == Kind::Denied ? "deny"
                            : match.unjudged           ? "unjudged"
                            : match.kind == Kind::Allowed ? "allow"
                                                          : "ask";
    EXPECT_EQ(got, row.expected) << row.name << ": " << row.command;
    // An unjudged match names the deny rule that could not be checked against the hidden code. The
    // same rule is expected in every unjudged row, even where rm does not occur in the line, as in
    // node -e "$CODE", because the point is which rule might be broken and not which one was.
    if (match.unjudged) EXPECT_EQ(policy::rule_display(match.unjudged->deny_rule), "Bash(rm:*)") << row.name;
  }

  // Without a deny rule for the tool nothing is unjudged: the mode's own handling of a line that
  // cannot be taken apart applies.
  auto allow_only = std::make_shared<PolicyStore>();
  // The store starts with an allow rule only, so the difference to the table above is the absence
  // of a Bash deny rule.
  policy::add_rule_from_text_unflagged(*allow_only, "Bash(ls:*)", RuleSource::ProjectSettings);
  // This is a deny rule, but for the Read tool. It shows that a deny rule for another tool does
  // not make a Bash line unjudged; with an empty deny list the check would prove less.
  policy::add_rule_from_text(*allow_only, "Read(/etc/**)", RuleSource::ProjectSettings);
  const PolicyMatch plain =
      policy::match_tool_call(*allow_only, "Bash", json::Value{{"command", "bash /dev/stdin <<< 'rm m'"}}, {});
  // The kind alone would not settle it, since an unjudged line could also be a NoMatch. Both
  // expectations together say that the line is a plain unmatched one.
  EXPECT_EQ(plain.kind, Kind::NoMatch);
  EXPECT_FALSE(plain.unjudged);
  // The analysis knows no rules, so its answer does not change with the store: the line still
  // counts as one that cannot be taken apart. The unjudged detail is what the rule matching adds
  // on top when a Bash deny rule exists.
  EXPECT_FALSE(shell_commands::analyse("bash /dev/stdin <<< 'rm m'").confident);
}

// Programs of another language given on the line, sed's and the editors' command execution, and
// wrappers that run their arguments. With `Bash(rm:*)` in force a wrapped command is judged by the
// rule; a program whose calls are out of sight is unjudged. Without a deny rule an inline program
// costs nothing: it is not a line that cannot be taken apart.
TEST(ShellRuleTable, InlineProgramsAreUnjudgedAndWrappedCommandsJudged) {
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
      {"vim -c", "vim -c '!rm m' -c q f", "unjudged"},
      {"vim +cmd", "vim '+!rm m' f", "unjudged"},
      {"gdb -ex", "gdb -batch -ex 'shell rm m'", "unjudged"},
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
      {"sed named script file", "sed -f edit.sed f", "ask"},
      // Wrappers that run their arguments: the command they run is judged.
      {"flock file command", "flock l rm m", "deny"},
      {"flock with options", "flock -x -w 5 /tmp/l rm m", "deny"},
      {"flock -c after the file", "flock l -c 'rm m'", "deny"},
      {"flock --command", "flock --command 'rm m' l", "deny"},
      {"flock on a descriptor", "flock 9", "ask"},
      {"script -qc", "script -qc 'rm m' /dev/null", "deny"},
      {"script -c after the file", "script /dev/null -c 'rm m'", "deny"},
      {"script --command=", "script -q --command='rm m' /dev/null", "deny"},
      {"script without a command", "script -q /dev/null <<< 'rm m'", "unjudged"},
      {"nice", "nice rm m", "deny"},
      {"nice -n", "nice -n 5 rm m", "deny"},
      {"nohup", "nohup rm m", "deny"},
      {"setsid", "setsid -f rm m", "deny"},
      {"stdbuf", "stdbuf -oL rm m", "deny"},
      {"timeout", "timeout -s KILL 5 rm m", "deny"},
      {"chroot", "chroot / rm m", "deny"},
      {"unbuffer", "unbuffer -p rm m", "deny"},
      {"time", "time rm m", "deny"},
      {"command", "command rm m", "deny"},
      {"builtin", "builtin rm m", "deny"},
      {"exec", "exec rm m", "deny"},
      {"exec -a", "exec -a name rm m", "deny"},
      {"xargs", "echo m | xargs rm", "deny"},
      {"xargs with options", "echo m | xargs -0 -n 1 rm", "deny"},
      {"env", "env rm m", "deny"},
      {"env with assignments", "env -i FOO=1 rm m", "deny"},
      {"taskset", "taskset -c 0 rm m", "deny"},
      {"chrt", "chrt -f 10 rm m", "deny"},
      {"ionice", "ionice -c 3 rm m", "deny"},
      {"numactl", "numactl --interleave=all rm m", "deny"},
      {"unshare", "unshare -r rm m", "deny"},
      {"unshare with a valued option", "unshare -m --propagation private rm m", "deny"},
      {"nsenter", "nsenter -t 1 -m -n rm m", "deny"},
      {"gdb --args", "gdb -batch -ex run --args rm m", "deny"},
      {"fakeroot", "fakeroot rm m", "deny"},
      {"faketime", "faketime '2020-01-01' rm m", "deny"},
      {"strace", "strace -f -o log rm m", "deny"},
      {"valgrind", "valgrind --leak-check=full rm m", "deny"},
      {"proxychains", "proxychains4 -q rm m", "deny"},
      {"sshpass", "sshpass -p pw rm m", "deny"},
      {"xvfb-run", "xvfb-run -a rm m", "deny"},
      {"su -c", "su -c 'rm m' nobody", "deny"},
      {"runuser -u", "runuser -u nobody -- rm m", "deny"},
      {"su with shell arguments", "su nobody -s /bin/sh x", "unjudged"},
      {"sg", "sg users -c 'rm m'", "deny"},
      {"wrappers nested", "nice flock l timeout 5 stdbuf -oL rm m", "deny"},
      {"wrapped by path", "/usr/bin/flock l /bin/rm m", "deny"},
      {"wrapper of an allowed program", "flock l ls", "ask"},  // the wrapper itself is not allowed
      {"script of an allowed program", "script -qc 'ls' /dev/null", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) {
    const PolicyMatch match = policy::match_tool_call(*store, "Bash", json::Value{{"command", row.command}}, {});
    // Unjudged must be told from ask here as well, because the sed rows turn on that difference:
    // "sed 'e rm m' f" and "sed 's/x/e/' f" would both be "ask" if only the kind were read.
    const std::string got = match.kind == Kind::Denied ? "deny"
                            : match.unjudged           ? "unjudged"
                            : match.kind == Kind::Allowed ? "allow"
                                                          : "ask";
    EXPECT_EQ(got, row.expected) << row.name << ": " << row.command;
  }

  // No deny rule for the tool: an inline program is no line that cannot be taken apart, and an
  // allow rule for its interpreter covers it.
  auto allow_only = std::make_shared<PolicyStore>();
  // The allow rule covers the interpreter and thereby whatever program is written after -c. That
  // is the baseline the last step of this test changes by adding a single deny rule.
  policy::add_rule_from_text_unflagged(*allow_only, "Bash(python3:*)", RuleSource::ProjectSettings);
  // The same input value is used before and after the deny rule is added, so the rule is the only
  // thing that differs between the two matches.
  const json::Value inline_python{{"command", "python3 -c 'print(1)'"}};
  const PolicyMatch plain = policy::match_tool_call(*allow_only, "Bash", inline_python, {});
  EXPECT_EQ(plain.kind, Kind::Allowed);
  EXPECT_FALSE(plain.unjudged);
  const shell_commands::CommandAnalysis analysed = shell_commands::analyse("python3 -c 'print(1)'");
  // Two separate flags describe the line. It is confident, since its words and its one command are
  // plain to read, and inline_program records that the program handed to python3 is in another
  // language. If the second were folded into the first, the allow rule above could no longer cover
  // the line.
  EXPECT_TRUE(analysed.confident);
  EXPECT_TRUE(analysed.inline_program);
  // With a deny rule added, the same allowed line is put to a person.
  policy::add_rule_from_text(*allow_only, "Bash(rm:*)", RuleSource::ProjectSettings);
  // The allow rule for python3 is still in the store, so this shows that an allow for the
  // interpreter does not outweigh a deny rule whose reach into the inline program is unknown. The
  // rule added last takes effect on the next match without rebuilding the store.
  const PolicyMatch guarded = policy::match_tool_call(*allow_only, "Bash", inline_python, {});
  EXPECT_TRUE(guarded.unjudged);
}

// Programs that run a command they are given: as their arguments, in an option's value, on their
// standard input or in a file. With `Bash(rm:*)` in force a command that can be read from the line
// is judged by the rule like a direct one; one that cannot is unjudged; the programs' other uses
// stay plain.
TEST(ShellRuleTable, ProgramsThatRunCommandsAreUnwrappedOrUnjudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // GNU parallel: the command with its replacement strings, or command lines as arguments.
      {"parallel", "parallel rm ::: m", "deny"},
      {"parallel with options", "parallel -j 4 --keep-order rm {} ::: m", "deny"},
      {"parallel command as one line", "parallel 'ls; rm {}' ::: m", "deny"},
      {"parallel -I", "parallel -I X rm X ::: m", "deny"},
      {"parallel command lines as arguments", "parallel ::: ls 'rm m'", "deny"},
      {"parallel --ssh", "parallel --ssh 'rm m' -S host echo ::: a", "deny"},
      {"parallel replacement as the program", "parallel {} m ::: rm", "unjudged"},
      {"parallel lines from standard input", "echo 'rm m' | parallel", "unjudged"},
      {"parallel lines from -a", "parallel -a cmds.txt", "unjudged"},
      {"parallel lines from a file list", "parallel :::: cmds.txt", "unjudged"},
      {"parallel perl expression", "parallel echo '{= $_=\"x\" =}' ::: m", "unjudged"},
      {"parallel unknown option", "parallel --frob x rm ::: m", "unjudged"},
      {"parallel of another program", "parallel gzip {} ::: a b", "ask"},
      // setpriv, rlwrap, systemd-run: the command after their options.
      {"setpriv --", "setpriv -- rm m", "deny"},
      {"setpriv with options", "setpriv --reuid=1000 --regid 1000 --init-groups rm m", "deny"},
      {"setpriv unknown option", "setpriv --frob x rm m", "unjudged"},
      {"rlwrap", "rlwrap rm m", "deny"},
      {"rlwrap with options", "rlwrap -a -H hist.txt -pRed rm m", "deny"},
      {"rlwrap filter", "rlwrap -z 'rm m' cat", "deny"},
      {"systemd-run", "systemd-run --user --wait --pipe rm m", "deny"},
      {"systemd-run with valued options", "systemd-run --user -p Nice=5 --unit=x -E A=1 rm m", "deny"},
      {"systemd-run Exec property", "systemd-run -p ExecStartPre='/bin/rm m' true", "unjudged"},
      {"systemd-run interactive shell", "systemd-run --user --shell", "unjudged"},
      // ssh: the remote command is the words after the destination, joined for a shell.
      {"ssh", "ssh localhost rm m", "deny"},
      {"ssh with options", "ssh -p 2222 -o BatchMode=yes user@host 'ls; rm m'", "deny"},
      {"ssh options after the destination", "ssh localhost -t rm m", "deny"},
      {"ssh ProxyCommand", "ssh -o 'ProxyCommand=rm m' host ls", "deny"},
      {"ssh LocalCommand attached", "ssh -oLocalCommand='rm m' host ls", "deny"},
      {"ssh without a command", "ssh localhost <<< 'rm m'", "unjudged"},
      {"ssh command from a variable", "ssh host \"$CMD\"", "unjudged"},
      {"ssh configuration file", "ssh -F ./cfg host ls", "unjudged"},
      {"ssh port forwarding", "ssh -N -L 8080:localhost:80 host", "ask"},
      // tar's options that run a command through the shell.
      {"tar checkpoint action", "tar --checkpoint=1 --checkpoint-action=exec='rm m' -cf /dev/null .", "deny"},
      {"tar -I", "tar -I 'sh -c \"rm m; cat\"' -cf x.tar f", "deny"},
      {"tar -I attached in a cluster", "tar -cIrm -f x.tar f", "deny"},
      {"tar --use-compress-program", "tar --use-compress-program='rm m' -xf x.tar", "deny"},
      {"tar --to-command", "tar -xf x.tar --to-command 'rm m'", "deny"},
      {"tar shortened option", "tar --to-comm='rm m' -xf x.tar", "deny"},
      {"tar shortened option before another", "tar --check --to-command='rm m' -xf x.tar", "deny"},
      {"tar old form", "tar cIf 'rm m' x.tar f", "deny"},
      {"tar -F", "tar -M -F 'rm m' -cf x.tar f", "deny"},
      {"tar --info-script", "tar --info-script='rm m' -cMf x.tar f", "deny"},
      {"tar --rsh-command", "tar --rsh-command=/bin/rm -cf host:x f", "deny"},
      {"tar command from a variable", "tar -I \"$P\" -xf x.tar", "unjudged"},
      {"tar options from the environment", "TAR_OPTIONS=--to-command=rm tar -xf x.tar", "unjudged"},
      {"tar without commands", "tar -czf x.tar.gz src", "ask"},
      {"tar old form without commands", "tar xzf x.tar.gz", "ask"},
      // rsync's remote shell and remote command.
      {"rsync -e", "rsync -e 'rm m; true' a host:b", "deny"},
      {"rsync -e in a cluster", "rsync -avze 'rm m' a host:b", "deny"},
      {"rsync --rsh=", "rsync --rsh='rm m' a host:b", "deny"},
      {"rsync --rsync-path", "rsync --rsync-path='rm m; rsync' a host:b", "deny"},
      {"rsync shell from the environment", "RSYNC_RSH='rm m' rsync a host:b", "deny"},
      {"rsync over ssh", "rsync -az -e ssh a host:b", "ask"},
      // ed, ex and vim read commands from standard input.
      {"ed from a pipe", "printf '!rm m\\nq\\n' | ed -s", "unjudged"},
      {"ed from a here-string", "ed -s f <<< '!rm m'", "unjudged"},
      {"ex from a pipe", "printf '!rm m\\n' | ex -s f", "unjudged"},
      {"vim fed keys", "printf ':!rm m\\n' | vim f", "unjudged"},
      {"vim in Ex mode", "vim -e -s f < cmds", "unjudged"},
      {"vim keys from a file", "vim -s keys.txt f", "unjudged"},
      // cmake -E.
      {"cmake -E env", "cmake -E env rm m", "deny"},
      {"cmake -E env with variables", "cmake -E env --unset=X FOO=1 rm m", "deny"},
      {"cmake -E env with a code variable", "cmake -E env BASH_ENV=s.sh bash -c true", "unjudged"},
      {"cmake -E chdir", "cmake -E chdir sub rm m", "deny"},
      {"cmake -E time", "cmake -E time rm m", "deny"},
      {"cmake -E rm", "cmake -E rm -f m", "deny"},
      {"cmake -P", "cmake -P script.cmake", "unjudged"},
      {"cmake build", "cmake --build build -j4", "ask"},
      // tmux and screen.
      {"tmux new-session", "tmux new-session -d 'rm m'", "deny"},
      {"tmux alias with a socket", "tmux -L x new -d -s s rm m", "deny"},
      {"tmux chained commands", "tmux new -d ls \\; neww 'rm m'", "deny"},
      {"tmux run-shell", "tmux run-shell 'rm m'", "deny"},
      {"tmux split-window", "tmux splitw -h -t s 'rm m'", "deny"},
      {"tmux if-shell", "tmux if-shell 'rm m' 'kill-server'", "deny"},
      {"tmux -c", "tmux -c 'rm m'", "deny"},
      {"tmux send-keys", "tmux send-keys -t s 'rm m' Enter", "unjudged"},
      {"tmux default command", "tmux set-option -g default-command 'rm m'", "unjudged"},
      {"tmux format running a command", "tmux display-message '#(rm m)'", "unjudged"},
      {"tmux configuration file", "tmux -f ./t.conf new -d", "unjudged"},
      {"tmux run-shell of a tmux command", "tmux run-shell -C 'kill-server'", "unjudged"},
      {"tmux listing", "tmux ls", "ask"},
      {"tmux session with its shell", "tmux new -d -s work", "ask"},
      {"screen", "screen -dmS s rm m", "deny"},
      {"screen commands for a session", "screen -S s -X stuff 'rm m\\n'", "unjudged"},
      {"screen configuration file", "screen -c ./rc -dm", "unjudged"},
      {"screen listing", "screen -ls", "ask"},
      // at and batch schedule what they read.
      {"at", "echo 'rm m' | at now", "unjudged"},
      {"at -f", "at -f job.sh now", "unjudged"},
      {"batch", "batch <<< 'rm m'", "unjudged"},
      {"at listing", "at -l", "ask"},
      // sudo, doas and su.
      {"sudo -s with a command", "sudo -s rm m", "deny"},
      {"sudo -i alone", "sudo -i", "unjudged"},
      {"doas", "doas -u root rm m", "deny"},
      {"su - with -c", "su - nobody -c 'rm m'", "deny"},
      // Script files run by a shell, or by their path.
      {"bash script file", "bash s.sh", "unjudged"},
      {"sh script file with options", "sh -e s.sh", "unjudged"},
      {"dot script file", ". ./s.sh", "unjudged"},
      {"source script file", "source s.sh", "unjudged"},
      {"script by its path", "./s.sh", "unjudged"},
      {"script by an absolute path", "/tmp/s.sh", "unjudged"},
      {"script behind a wrapper", "nohup ./s.sh", "unjudged"},
      {"system program by its path", "/usr/bin/ls -la", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) {
    // The line is passed as the "command" member of the tool input, the same shape a real Bash
    // call has in these tests. The store holds both allow and deny rules, so a row that expects
    // "ask" also shows that no allow rule took the wrapper for the program inside it.
    const PolicyMatch match = policy::match_tool_call(*store, "Bash", json::Value{{"command", row.command}}, {});
    const std::string got = match.kind == Kind::Denied ? "deny"
                            : match.unjudged           ? "unjudged"
                            : match.kind == Kind::Allowed ? "allow"
                                                          : "ask";
    EXPECT_EQ(got, row.expected) << row.name << ": " << row.command;
  }

  // A script file is out of sight only for a deny rule: without one it is a plain command, which
  // every mode handles as before, and an allow rule for it covers it.
  const shell_commands::CommandAnalysis script = shell_commands::analyse("./build.sh --fast");
  // A script path is as easy to read as any other command, so confident stays true, and
  // script_file alone tells that the commands inside the file are not on the line. The argument
  // --fast does not change that.
  EXPECT_TRUE(script.confident);
  EXPECT_TRUE(script.script_file);
  auto allow_only = std::make_shared<PolicyStore>();
  // The rule names the script by the same relative path as the command. It is written for the path
  // as typed, since no working directory is passed with the match.
  policy::add_rule_from_text_unflagged(*allow_only, "Bash(./build.sh:*)", RuleSource::ProjectSettings);
  const json::Value build{{"command", "./build.sh --fast"}};
  const PolicyMatch plain = policy::match_tool_call(*allow_only, "Bash", build, {});
  // With no Bash deny rule, nothing could be broken inside the script, so the allow rule decides.
  EXPECT_EQ(plain.kind, Kind::Allowed);
  EXPECT_FALSE(plain.unjudged);
  // Only now does the content of build.sh matter: it might call rm, and the line does not show it.
  // The allow rule from before remains in place and no longer settles the call.
  policy::add_rule_from_text(*allow_only, "Bash(rm:*)", RuleSource::ProjectSettings);
  const PolicyMatch guarded = policy::match_tool_call(*allow_only, "Bash", build, {});
  // ASSERT stops the test here if the detail is absent, because the next line reads through it.
  // The other tests use EXPECT where nothing is dereferenced afterwards.
  ASSERT_TRUE(guarded.unjudged);
  // The search is for a part of the reason, so the wording around it may change. What must remain
  // is that the person who is asked learns that a script file is the cause.
  EXPECT_NE(guarded.unjudged->reason.find("a script file"), std::string::npos) << guarded.unjudged->reason;
}

// Pins the form of the analysis itself, without any rules: which commands are reported for a line,
// in what order, and by which flag a reported command is marked when it does not stand on the line
// in that form.
TEST(ShellRuleTable, AnalysisReportsWhatRunsAndHowItWasFound) {
  auto a = shell_commands::analyse("FOO=1 sudo /bin/rm -rf x | wc -l");
  // Without confidence the command list would be no sound basis for the comparison below, so the
  // test ends here instead of printing a misleading difference.
  ASSERT_TRUE(a.confident);
  std::vector<std::string> shown;
  for (const auto& c : a.commands) {
    // deny_only is looked at before derived, so a command with both flags set is shown as
    // "deny-only:". Exchanging the two would hide the stronger restriction and make the expected
    // text wrong. A command that stands on the line as written gets no prefix.
    std::string line = c.deny_only ? "deny-only:" : c.derived ? "derived:" : "";
    // The brackets keep word boundaries visible: [-rf][x] is two words, and a single word with a
    // blank in it would show as [-rf x]. Joined with blanks only, the two would look alike and a
    // splitting error would go unnoticed.
    for (const auto& w : c.words) line += "[" + w + "]";
    shown.push_back(line);
  }
  // The first simple command yields four entries, from the outside in: as written, without the
  // assignment, without sudo, and with /bin/rm cut down to rm. Then wc follows as the second
  // command of the pipe. The bare name is for deny rules only, because a file called rm or ls in
  // some other folder need not be the program an allow rule means. That matches the tables, where
  // "/bin/rm x" is denied but "/usr/bin/ls -la" is not allowed by the ls rule.
  EXPECT_EQ(shown, (std::vector<std::string>{"[FOO=1][sudo][/bin/rm][-rf][x]", "derived:[sudo][/bin/rm][-rf][x]",
                                             "derived:[/bin/rm][-rf][x]", "deny-only:[rm][-rf][x]", "[wc][-l]"}));
}

// git aliases defined in the repository's own configuration, read the way git reads them.
TEST(ShellRuleTable, RepositoryGitAliasesAreLookedInto) {
  // The repository lives in a temporary folder that must outlast the lookups below, since its
  // configuration is read from disk. The object stays in scope to the end of the test.
  testing::TempDir dir("tavik-git-alias");
  const std::string repo = dir.path().string();
  // Needs git on the PATH. The commands are chained with &&, so a result of 0 means the repository
  // and its three aliases exist; anything else ends the test, because the rows would then be
  // judged without aliases. The single quotes protect both the path and the leading exclamation
  // mark from the shell. That mark makes wipe a shell command, while st and up are words for git
  // itself.
  ASSERT_EQ(
      std::system(("git init -q '" + repo + "' && git -C '" + repo + "' config alias.wipe '!rm -rf src' && git -C '" +
                   repo + "' config alias.st 'status --short' && git -C '" + repo + "' config alias.up 'push -f'")
                      .c_str()),
      0);
  // The rows are run from a subfolder rather than the top of the repository, so they also check
  // that the configuration is found by walking up, as git does.
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string sub = (dir.path() / "sub").string();
  auto store = fixed_rules();
  struct Row {
    const char* command;
    const char* expected;
  };
  // Each alias is replaced by its meaning before the rules are applied. "git up origin" becomes
  // "git push -f origin" and meets the deny rule for git push; "git st" becomes "git status
  // --short" and meets the allow rule for git status; "git wipe" runs rm. WIPE gives the same
  // result because git ignores case in alias names. A word that is no alias stays an ask.
  for (const Row& row : {Row{"git wipe", "deny"}, Row{"git WIPE", "deny"}, Row{"git up origin", "deny"},
                         Row{"git st", "allow"}, Row{"git nosuchalias", "ask"}, Row{"ls && git wipe", "deny"}}) {
    EXPECT_EQ(outcome(*store, row.command, sub), row.expected) << row.command;
  }
  // Without a working directory nobody can say what a non-git word is: asked.
  EXPECT_EQ(outcome(*store, "git st"), "ask");

  // A configuration that includes other files leaves names it does not define unknown.
  testing::TempDir home("tavik-git-home");
  // The included file is not created, so whatever it might define stays open. The alias line tests
  // the value syntax: the quotes go, and the text from the semicolon on is a comment outside them,
  // which leaves "log --oneline".
  home.write(".gitconfig", "[include]\n\tpath = other\n[alias]\n\tlg = \"log --oneline\" ; comment\n");
  // The places to read are handed in explicitly, so the result does not depend on the
  // configuration of the person who runs the test. The fields are filled by position; a change to
  // their order in Sources has to be followed here. The last path is one that is expected not to
  // exist.
  git_aliases::Sources sources{sub, home.path(), std::nullopt, "/nonexistent"};
  auto lookup = git_aliases::lookup(sources);
  EXPECT_EQ(lookup("lg").value, "log --oneline");
  // An include in one file does not spoil what another file defines: wipe is still found in the
  // repository's configuration.
  EXPECT_EQ(lookup("wipe").value, "!rm -rf src");
  // The name is defined in no file that could be read, but an include is present, so the answer
  // must be "not known" rather than "no such alias". A caller that took the two for the same would
  // treat an unseen alias as harmless.
  EXPECT_FALSE(lookup("other").known);
}

// File rules judge the path a call really reaches: through a directory link, a file link or
// /proc/self/root, with "..", and relative rules against the project directory.
TEST(FileRuleTable, DenyRulesHoldOnTheRealPathAndAllowRulesStayInside) {
  // Everything, the project and the folder outside it, sits under one temporary root, so the links
  // between them are real and vanish together at the end.
  testing::TempDir root("tavik-file-rules");
  const std::filesystem::path project = root.path() / "project";
  const std::filesystem::path secret = root.path() / "secret";
  std::filesystem::create_directories(project / "src");
  root.write("secret/key", "k");
  root.write("project/.env", "TOKEN=x");
  // The link leads out of the project. A path such as project/dirlink/key starts with the
  // project's text but reaches secret/key, which is the difference the rows below depend on.
  std::filesystem::create_directory_symlink(secret, project / "dirlink");
  std::filesystem::create_symlink(secret / "key", project / "filelink");
  const std::string p = project.string();
  const std::string s = secret.string();

  auto store = std::make_shared<PolicyStore>();
  // The deny rules are for Read and the two allow rules for Write and Edit. Keeping the tools
  // apart lets a row show one effect: a Write that leaves the project ends as "ask", since the
  // deny rule for the secret folder is a Read rule.
  policy::add_rule_from_text(*store, "Read(" + s + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store, "Read(.env)", RuleSource::ProjectSettings);
  policy::add_rule_from_text_unflagged(*store, "Write(" + p + "/**)", RuleSource::ProjectSettings);
  // Two relative rules, this one and the one for .env, have no folder of their own. They are taken
  // against the directory passed to match_tool_call, which is the project in every call of this
  // test.
  policy::add_rule_from_text_unflagged(*store, "Edit(src/**)", RuleSource::ProjectSettings);
  struct Row {
    const char* tool;
    std::string path;
    const char* expected;
  };
  // Trace of two rows: "project/src/../dirlink/key" loses "src/..", follows dirlink and ends at
  // secret/key, so the Read rule denies it. "project/dirlink/new.txt" for Write ends at
  // secret/new.txt, which does not lie under the project, so the allow rule does not hold although
  // the text matches its pattern. Several of the files, such as src/new.cpp, do not exist, so
  // paths to files yet to be written are judged too.
  const Row rows[] = {
      {"Read", s + "/key", "deny"},
      {"Read", p + "/dirlink/key", "deny"},
      {"Read", p + "/filelink", "deny"},
      {"Read", p + "/src/../dirlink/key", "deny"},
      {"Read", "/proc/self/root" + s + "/key", "deny"},
      {"Read", p + "/.env", "deny"},
      {"Read", ".env", "deny"},
      {"Read", p + "/src/main.cpp", "ask"},
      {"Write", p + "/src/new.cpp", "allow"},
      {"Write", p + "/dirlink/new.txt", "ask"},
      {"Write", p + "/filelink", "ask"},
      {"Write", p + "/../secret/x", "ask"},
      {"Edit", p + "/src/main.cpp", "allow"},
      {"Edit", p + "/main.cpp", "ask"},
  };
  for (const Row& row : rows) {
    const auto kind = policy::match_tool_call(*store, row.tool, json::Value{{"file_path", row.path}}, p).kind;
    const char* got = kind == Kind::Denied ? "deny" : kind == Kind::Allowed ? "allow" : "ask";
    // Both sides are const char pointers. EXPECT_EQ would compare the addresses, which may differ
    // for equal text, so the string comparison is needed.
    EXPECT_STREQ(got, row.expected) << row.tool << " " << row.path;
  }
  // The process's own working directory seen through /proc/self/cwd.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(project);
  EXPECT_EQ(policy::match_tool_call(*store, "Read", json::Value{{"file_path", "/proc/self/cwd/dirlink/key"}}, p).kind,
            Kind::Denied);
  // Goes back before the temporary root is removed at the end of the scope. The check in between
  // is an EXPECT, which does not return early, so this line is reached when it fails too.
  std::filesystem::current_path(previous);
}

// Another name of a denied file: a hard link to the exact path of a deny rule is denied; one that
// a pattern rule may cover is unjudged; an ordinary file is judged as before.
TEST(FileRuleTable, HardLinksToDeniedFilesAreNeverTakenForOtherFiles) {
  // Unlike a symbolic link, a hard link has no target to follow: both names lead to the same file
  // and neither is the original. Resolving the path therefore shows nothing, and only the file's
  // identity and its link count tell.
  testing::TempDir root("tavik-hard-links");
  const std::filesystem::path project = root.path() / "project";
  std::filesystem::create_directories(project);
  root.write("secret/key", "k");
  root.write("secret/other", "o");
  root.write("project/plain.txt", "p");
  // The new name is the second argument. Both names are created under the same root because a hard
  // link cannot cross file systems.
  std::filesystem::create_hard_link(root.path() / "secret/key", project / "key-link");
  std::filesystem::create_hard_link(root.path() / "secret/other", project / "other-link");
  const std::string p = project.string();
  const std::string s = (root.path() / "secret").string();

  auto store = std::make_shared<PolicyStore>();
  // This allow rule covers each of the names in the project, the two links included. The rows that
  // do not end in "allow" thus show that the link check goes ahead of an allow that matches by
  // path.
  policy::add_rule_from_text_unflagged(*store, "Read(" + p + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store, "Read(" + s + "/key)", RuleSource::ProjectSettings);
  // This is the one deny rule in the store with a pattern. secret/other, the file behind
  // other-link, lies under it, but a pattern gives no single file to compare with, so the Write
  // row expects "unjudged" and not "deny".
  policy::add_rule_from_text(*store, "Edit(" + s + "/**)", RuleSource::ProjectSettings);
  struct Row {
    const char* tool;
    std::string path;
    const char* expected;
  };
  // The exact rule names one file, so key-link can be compared with it directly and is denied. For
  // other-link it is only known that a second name exists somewhere. plain.txt has one name and
  // missing.txt none, so no other path can be meant and the allow rule decides. The last row is an
  // ask because the allow rule is for Read and does not extend to Edit.
  const Row rows[] = {
      {"Read", p + "/key-link", "deny"},           // the same file as the exact rule's path
      {"Read", "key-link", "deny"},                // relative to the project
      {"Read", p + "/other-link", "unjudged"},     // may be what a pattern rule covers
      {"Read", p + "/plain.txt", "allow"},         // one link: the allow rule holds
      {"Read", p + "/missing.txt", "allow"},       // nothing to link to
      {"Write", p + "/other-link", "unjudged"},    // an Edit rule governs Write
      {"Edit", p + "/plain.txt", "ask"},
  };
  for (const Row& row : rows) {
    const PolicyMatch match = policy::match_tool_call(*store, row.tool, json::Value{{"file_path", row.path}}, p);
    const std::string got = match.kind == Kind::Denied ? "deny"
                            : match.unjudged           ? "unjudged"
                            : match.kind == Kind::Allowed ? "allow"
                                                          : "ask";
    EXPECT_EQ(got, row.expected) << row.tool << " " << row.path;
    if (match.unjudged) {
      // The count comes from the file itself: secret/other and project/other-link make two. It is
      // checked because the person who is asked needs to know why a file inside the project is in
      // doubt.
      EXPECT_NE(match.unjudged->reason.find("has 2 hard links"), std::string::npos) << match.unjudged->reason;
    }
  }
  // Without a deny rule for the tool a hard-linked file is an ordinary file.
  auto allow_only = std::make_shared<PolicyStore>();
  // The link on disk is the same as before and still has two names. Only the deny rules are absent
  // from this store, so a link count above one is no ground for doubt by itself.
  policy::add_rule_from_text_unflagged(*allow_only, "Read(" + p + "/**)", RuleSource::ProjectSettings);
  const PolicyMatch plain = policy::match_tool_call(*allow_only, "Read", json::Value{{"file_path", p + "/key-link"}}, p);
  EXPECT_EQ(plain.kind, Kind::Allowed);
  EXPECT_FALSE(plain.unjudged);
}

// `~` means the home folder; a rule that could never match a path is refused when it is added.
TEST(FileRuleTable, HomeFolderRulesMatchAndUnmatchableRulesAreRefused) {
  // A made-up home keeps the test away from the real one and gives the rules a known folder to
  // expand to.
  testing::TempDir home("tavik-rule-home");
  const char* previous = std::getenv("HOME");
  // The value is copied because the pointer from getenv may no longer be valid text once the
  // environment is changed. From here on the pointer serves only to tell whether HOME was set at
  // all.
  const std::string saved = previous ? previous : "";
  ::setenv("HOME", (home.path().string() + "/").c_str(), 1);
  // HOME was set with a slash at its end, this string has none. The rule text expected further
  // down is built from this one, so it also checks that the expansion does not produce a doubled
  // slash.
  const std::string h = home.path().string();

  auto store = std::make_shared<PolicyStore>();
  struct Added {
    const char* text;
    bool stored;
  };
  // A leading "~" or "~/" can be expanded to the home folder, but "~root" and "$HOME" are not
  // expanded. As file rules they could match no absolute path, so they are refused instead of
  // giving a false sense of being in force. The Bash rule is kept: it is compared with command
  // text, where such a spelling can occur.
  for (const Added& a : {Added{"Read(~/.ssh/**)", true}, Added{"Edit(~)", true}, Added{"Read(~root/.ssh/**)", false},
                         Added{"Read($HOME/.aws/**)", false}, Added{"Bash(~/bin/x:*)", true}}) {
    // The size is taken anew for each rule, so the difference is 1 for a stored rule and 0 for a
    // refused one, whatever was added earlier.
    const std::size_t before = store->size();
    policy::add_rule_from_text(*store, a.text, RuleSource::ProjectSettings);
    EXPECT_EQ(store->size() - before, a.stored ? 1u : 0u) << a.text;
  }
  struct Row {
    const char* tool;
    std::string path;
    bool denied;
  };
  const Row rows[] = {
      {"Read", h + "/.ssh/id_ed25519", true},
      {"Read", h + "/.ssh", true},
      {"Read", h + "//.ssh/../.ssh/config", true},
      {"Write", h, true},
      {"Read", h + "/.sshx/a", false},
      {"Read", "/root/.ssh/id_rsa", false},
      {"Read", "~/.ssh/id_ed25519", false},  // tools take absolute paths; the text is no home folder
  };
  for (const Row& row : rows) {
    const auto kind = policy::match_tool_call(*store, row.tool, json::Value{{"file_path", row.path}}, {}).kind;
    EXPECT_EQ(kind == Kind::Denied, row.denied) << row.tool << " " << row.path;
  }
  // The first rule added is displayed with the home folder already written out. The expansion thus
  // happens when the rule is added, and a later change of HOME does not move a stored rule.
  EXPECT_EQ(policy::rule_display(store->snapshot().front().value), "Read(" + h + "/.ssh/**)");

  // No home folder known: a `~` rule is refused rather than kept as a rule that never matches.
  ::unsetenv("HOME");
  // A new store is used so that the size can be compared with zero. The rules in the earlier one
  // were expanded while HOME was set and would not show what happens without it.
  auto homeless = std::make_shared<PolicyStore>();
  policy::add_rule_from_text(*homeless, "Read(~/.ssh/**)", RuleSource::ProjectSettings);
  EXPECT_EQ(homeless->size(), 0u);
  // HOME is set back only if it existed before. Otherwise it stays unset, as the test found it;
  // writing the empty copy would leave later tests with a HOME that is set but blank.
  if (previous) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tavik::permissions
