// Programs that run their arguments: each command they run is judged as a command of its own.

#include <gtest/gtest.h>

#include "rule_table.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;
using shell_rule_table::fixed_rules;
using shell_rule_table::outcome;

TEST(ShellWrappers, EverySimpleCommandOfALineIsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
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
      {"program by path", "/bin/rm x", "deny"},
      {"program by relative path", "../../usr/bin/rm x", "deny"},
      {"find -exec", "find . -exec rm {} \\;", "deny"},
      {"find -execdir", "find . -execdir rm {} +", "deny"},
      {"find -ok", "find . -ok rm {} \\;", "deny"},
      {"find -delete", "find . -name '*.o' -delete", "deny"},
      {"find -exec of an allowed program", "find . -name '*.h' -exec grep -l x {} \\;", "allow"},
      {"find -exec of another program", "find . -exec whoami \\;", "ask"},
      {"wrapped allowed program", "nice ls", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) EXPECT_EQ(outcome(*store, row.command), row.expected) << row.name << ": " << row.command;
}

// Lines that hand code to a shell or an interpreter where the deny rule cannot see it. With
// `Bash(rm:*)` in force each is either denied outright (the code was found on the line) or
// unjudged (asked about, or refused in a mode that asks nobody); none may pass as a plain NoMatch.
TEST(ShellWrappers, CodeHandedOverOutOfSightIsNeverTakenForHarmless) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // trap, alias and watch carry a script on the line: it is judged.
      {"watch", "watch -n1 -g rm m", "deny"},
      {"watch with a quoted line", "watch -n 1 'ls; rm m'", "deny"},
      {"watch -x", "watch -x rm m", "deny"},
      {"watch --interval", "watch --interval 2 rm m", "deny"},
      // The replace string of xargs and find's {} as program or script.
      {"xargs -I as the script", "echo 'rm m' | xargs -I{} sh -c '{}'", "unjudged"},
      {"xargs -I as the program", "echo rm | xargs -I X X m", "unjudged"},
      {"xargs -i", "echo rm | xargs -i sh -c '{} m'", "unjudged"},
      {"find -exec {} as the script", "find . -exec sh -c '{}' \\;", "unjudged"},
      {"find -exec {} as the program", "find . -exec {} \\;", "unjudged"},
      {"find -exec sh -c with an argument", "find . -exec sh -c 'rm \"$1\"' _ {} \\;", "deny"},
      // What stays plain: named files other than scripts, data on standard input, inline code that
      // is on the line.
      {"watch of an allowed program", "watch -n1 ls", "ask"},
      {"find -exec {} as an argument", "find . -name '*.h' -exec grep -l x {} \\;", "allow"},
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

// Programs of another language given on the line, sed's and the editors' command execution, and
// wrappers that run their arguments. With `Bash(rm:*)` in force a wrapped command is judged by the
// rule; a program whose calls are out of sight is unjudged. Without a deny rule an inline program
// costs nothing: it is not a line that cannot be taken apart.
TEST(ShellWrappers, InlineProgramsAreUnjudgedAndWrappedCommandsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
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
      {"fakeroot", "fakeroot rm m", "deny"},
      {"faketime", "faketime '2020-01-01' rm m", "deny"},
      {"strace", "strace -f -o log rm m", "deny"},
      {"valgrind", "valgrind --leak-check=full rm m", "deny"},
      {"proxychains", "proxychains4 -q rm m", "deny"},
      {"sshpass", "sshpass -p pw rm m", "deny"},
      {"xvfb-run", "xvfb-run -a rm m", "deny"},
      {"prlimit", "prlimit --nofile=100 rm m", "deny"},
      {"prlimit with short resources", "prlimit -n100 -v -- rm m", "deny"},
      {"prlimit on a process", "prlimit --pid 1 --nofile=100", "ask"},
      {"eatmydata", "eatmydata rm m", "deny"},
      {"chronic", "chronic -e rm m", "deny"},
      {"ifne", "ifne -n rm m", "deny"},
      {"nocache", "nocache -n 2 rm m", "deny"},
      {"tini", "tini -s -p SIGTERM -- rm m", "deny"},
      {"dumb-init", "dumb-init --rewrite 15:2 rm m", "deny"},
      {"gosu", "gosu nobody rm m", "deny"},
      {"su-exec", "su-exec nobody:nogroup rm m", "deny"},
      {"cgexec", "cgexec -g cpu:grp rm m", "deny"},
      {"systemd-inhibit", "systemd-inhibit --why build rm m", "deny"},
      {"trickle", "trickle -d 100 rm m", "deny"},
      {"ssh-agent", "ssh-agent -t 60 rm m", "deny"},
      {"dbus-launch", "dbus-launch --exit-with-session rm m", "deny"},
      {"firejail", "firejail --noprofile rm m", "deny"},
      {"firejail without a program", "firejail --noprofile", "unjudged"},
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
TEST(ShellWrappers, ProgramsThatRunCommandsAreUnwrappedOrUnjudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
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
      // sudo, doas and su.
      {"sudo -s with a command", "sudo -s rm m", "deny"},
      {"sudo -i alone", "sudo -i", "unjudged"},
      {"doas", "doas -u root rm m", "deny"},
      {"su - with -c", "su - nobody -c 'rm m'", "deny"},
      // Script files run by a shell, or by their path.
      {"script by its path", "./s.sh", "unjudged"},
      {"script by an absolute path", "/tmp/s.sh", "unjudged"},
      {"script behind a wrapper", "nohup ./s.sh", "unjudged"},
      {"system program by its path", "/usr/bin/ls -la", "ask"},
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

TEST(ShellWrappers, AnalysisReportsWhatRunsAndHowItWasFound) {
  auto a = shell_commands::analyse("FOO=1 sudo /bin/rm -rf x | wc -l");
  ASSERT_TRUE(a.confident);
  std::vector<std::string> shown;
  for (const auto& c : a.commands) {
    std::string line = c.deny_only ? "deny-only:" : c.derived ? "derived:" : "";
    for (const auto& w : c.words) line += "[" + w + "]";
    shown.push_back(line);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"[FOO=1][sudo][/bin/rm][-rf][x]", "derived:[sudo][/bin/rm][-rf][x]",
                                             "derived:[/bin/rm][-rf][x]", "deny-only:[rm][-rf][x]", "[wc][-l]"}));
}

}  // namespace
}  // namespace tavik::permissions
