// Shells, source and the builtins that run code: scripts on the line are judged, scripts out of
// sight (a stream, a variable, a script file) are not taken for harmless.

#include <gtest/gtest.h>

#include "rule_table.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;
using shell_rule_table::fixed_rules;
using shell_rule_table::outcome;

TEST(ShellScripts, EverySimpleCommandOfALineIsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // Wrappers and programs that run their arguments.
      {"bash -c", "bash -c 'rm x'", "deny"},
      {"sh -c after options", "sh -ec \"ls; rm x\"", "deny"},
      {"eval", "eval rm x", "deny"},
      // Lines that cannot be taken apart with confidence are asked about.
      {"script from standard input", "cat x | bash", "ask"},
      {"eval of a variable", "eval \"$X\"", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) EXPECT_EQ(outcome(*store, row.command), row.expected) << row.name << ": " << row.command;
}

// Lines that hand code to a shell or an interpreter where the deny rule cannot see it. With
// `Bash(rm:*)` in force each is either denied outright (the code was found on the line) or
// unjudged (asked about, or refused in a mode that asks nobody); none may pass as a plain NoMatch.
TEST(ShellScripts, CodeHandedOverOutOfSightIsNeverTakenForHarmless) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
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
      {"less preprocessor", "LESSOPEN='|rm m; echo %s' less README.md", "deny"},
      {"less preprocessor of standard input", "LESSOPEN='||-rm m %s' less x", "deny"},
      {"less preprocessor writing a file", "LESSOPEN='rm m %s' less x", "deny"},
      {"less postprocessor", "LESSCLOSE='rm m %s %s' less x", "deny"},
      {"exported less preprocessor", "export LESSOPEN='|rm m %s'; less x", "deny"},
      {"less preprocessor of a variable", "LESSOPEN=\"$P\" less x", "unjudged"},
      {"git proxy command", "GIT_PROXY_COMMAND='rm m' git fetch", "deny"},
      {"sudo askpass", "SUDO_ASKPASS=/bin/rm sudo -A true", "deny"},
      // Libraries loaded into whatever program runs: code in a file.
      {"LD_PRELOAD", "LD_PRELOAD=./x.so /bin/true", "unjudged"},
      {"LD_AUDIT", "LD_AUDIT=./a.so ls", "unjudged"},
      {"LD_LIBRARY_PATH", "LD_LIBRARY_PATH=build ls", "unjudged"},
      {"env LD_PRELOAD", "env LD_PRELOAD=./x.so true", "unjudged"},
      {"exported LD_PRELOAD", "export LD_PRELOAD=./x.so && true", "unjudged"},
      {"GCONV_PATH", "GCONV_PATH=. iconv -f x y", "unjudged"},
      {"DYLD_INSERT_LIBRARIES", "DYLD_INSERT_LIBRARIES=x.dylib ls", "unjudged"},
      {"npm's command setting", "npm_config_call='rm m' npm exec", "unjudged"},
      {"npm's script shell", "NPM_CONFIG_SCRIPT_SHELL=./sh npm test", "unjudged"},
      // Builtins that change what a name runs.
      {"hash -p", "hash -p /bin/rm ls; ls m", "unjudged"},
      {"enable -f", "enable -f ./x.so rm; ls", "unjudged"},
      // What stays plain: named files other than scripts, data on standard input, inline code that
      // is on the line.
      {"named script", "bash build.sh", "unjudged"},
      {"named script with input", "bash build.sh <<< 'rm m'", "unjudged"},
      {"source a named file", "source ./env.sh", "unjudged"},
      {"trap reset", "trap - EXIT", "ask"},
      {"pager command", "GIT_PAGER=cat git log", "ask"},
      {"LD_PRELOAD emptied", "LD_PRELOAD= ls", "ask"},
      {"npm's registry", "npm_config_registry=http://localhost npm view x", "ask"},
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

  // Without a deny rule for the tool nothing is unjudged: the mode's own handling of a line that
  // cannot be taken apart applies.
  auto allow_only = std::make_shared<PolicyStore>();
  policy::add_rule_from_text_unflagged(*allow_only, "Bash(ls:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*allow_only, "Read(/etc/**)", RuleSource::ProjectSettings);
  const PolicyMatch plain =
      policy::match_tool_call(*allow_only, "Bash", json::Value{{"command", "bash /dev/stdin <<< 'rm m'"}}, {});
  EXPECT_EQ(plain.kind, Kind::NoMatch);
  EXPECT_FALSE(plain.unjudged);
  EXPECT_FALSE(shell_commands::analyse("bash /dev/stdin <<< 'rm m'").confident);
}

// Programs that run a command they are given: as their arguments, in an option's value, on their
// standard input or in a file. With `Bash(rm:*)` in force a command that can be read from the line
// is judged by the rule like a direct one; one that cannot is unjudged; the programs' other uses
// stay plain.
TEST(ShellScripts, ProgramsThatRunCommandsAreUnwrappedOrUnjudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // Script files run by a shell, or by their path.
      {"bash script file", "bash s.sh", "unjudged"},
      {"sh script file with options", "sh -e s.sh", "unjudged"},
      {"dot script file", ". ./s.sh", "unjudged"},
      {"source script file", "source s.sh", "unjudged"},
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

  // A script file is out of sight only for a deny rule: without one it is a plain command, which
  // every mode handles as before, and an allow rule for it covers it.
  const shell_commands::CommandAnalysis script = shell_commands::analyse("./build.sh --fast");
  EXPECT_TRUE(script.confident);
  EXPECT_TRUE(script.script_file);
  auto allow_only = std::make_shared<PolicyStore>();
  policy::add_rule_from_text_unflagged(*allow_only, "Bash(./build.sh:*)", RuleSource::ProjectSettings);
  const json::Value build{{"command", "./build.sh --fast"}};
  const PolicyMatch plain = policy::match_tool_call(*allow_only, "Bash", build, {});
  EXPECT_EQ(plain.kind, Kind::Allowed);
  EXPECT_FALSE(plain.unjudged);
  policy::add_rule_from_text(*allow_only, "Bash(rm:*)", RuleSource::ProjectSettings);
  const PolicyMatch guarded = policy::match_tool_call(*allow_only, "Bash", build, {});
  ASSERT_TRUE(guarded.unjudged);
  EXPECT_NE(guarded.unjudged->reason.find("a script file"), std::string::npos) << guarded.unjudged->reason;
}

}  // namespace
}  // namespace tavik::permissions
