// parallel, cmake -E, tmux, screen, at and batch, and the package managers' runners: the command lines
// they run.

#include <gtest/gtest.h>

#include "rule_table.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;
using shell_rule_table::fixed_rules;
using shell_rule_table::outcome;

// Programs that run a command they are given: as their arguments, in an option's value, on their
// standard input or in a file. With `Bash(rm:*)` in force a command that can be read from the line
// is judged by the rule like a direct one; one that cannot is unjudged; the programs' other uses
// stay plain.
TEST(ShellRunners, ProgramsThatRunCommandsAreUnwrappedOrUnjudged) {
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
      // cmake -E.
      {"cmake -E env", "cmake -E env rm m", "deny"},
      {"cmake -E env with variables", "cmake -E env --unset=X FOO=1 rm m", "deny"},
      {"cmake -E env with a code variable", "cmake -E env BASH_ENV=s.sh bash -c true", "unjudged"},
      {"cmake -E chdir", "cmake -E chdir sub rm m", "deny"},
      {"cmake -E time", "cmake -E time rm m", "deny"},
      {"cmake -E rm", "cmake -E rm -f m", "deny"},
      {"cmake -P", "cmake -P script.cmake", "unjudged"},
      {"cmake build", "cmake --build build -j4", "unjudged"},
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
      // The package managers' runners.
      {"npm exec -c", "npm exec -c 'rm m'", "deny"},
      {"npm exec --call", "npm exec --call 'rm m'", "deny"},
      {"npm exec --call=", "npm exec --yes --call='rm m'", "deny"},
      {"npm x -c", "npm x -c 'rm m'", "deny"},
      {"npm exec after an option", "npm --prefix sub exec -c 'rm m'", "deny"},
      {"npx -c", "npx -c 'rm m'", "deny"},
      {"npx -c with a package", "npx -p cowsay -c 'rm m'", "deny"},
      {"npx command", "npx --offline rm m", "deny"},
      {"npm exec command after --", "npm exec --offline -- rm m", "deny"},
      {"npm explore", "npm explore lodash -- rm m", "deny"},
      {"npm explore shell", "npm explore lodash", "unjudged"},
      {"npx without a command", "npx", "unjudged"},
      {"npx -c of a variable", "npx -c \"$C\"", "unjudged"},
      {"pnpm exec", "pnpm --filter app exec rm m", "deny"},
      {"pnpm exec in shell mode", "pnpm exec -c 'ls; rm m'", "deny"},
      {"pnpm dlx", "pnpm dlx rm m", "deny"},
      {"yarn exec", "yarn exec rm m", "deny"},
      {"bunx", "bunx rm m", "deny"},
      {"bun x", "bun x rm m", "deny"},
      {"npx of another program", "npx prettier --check .", "ask"},
      // package.json's scripts run out of sight, as a script file does.
      {"npm scripts", "npm run build -- -c x", "unjudged"},
      {"npm script named like a runner", "npm --silent run x", "unjudged"},
      {"npm listing", "npm ls --depth 0", "ask"},
      {"npx version", "npx --version", "ask"},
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
