// ssh, rsync, tar and zip: the commands they start through a shell.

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
TEST(ShellRemote, ProgramsThatRunCommandsAreUnwrappedOrUnjudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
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
      // zip's command that tests the archive it wrote.
      {"zip -TT", "zip -q -T -TT 'rm m #' x.zip f", "deny"},
      {"zip -TT after the operands", "zip x.zip f -T -TT 'rm m'", "deny"},
      {"zip -TT attached", "zip -T -TT'rm m' x.zip f", "deny"},
      {"zip -TT in a cluster", "zip -qTT 'rm m' x.zip f", "deny"},
      {"zip --unzip-command=", "zip -T --unzip-command='rm m' x.zip f", "deny"},
      {"zip shortened option", "zip -T --unzip-comm 'rm m' x.zip f", "deny"},
      {"zip archive name as the program", "zip -T -TT '{} m' x.zip f", "unjudged"},
      {"zip command from a variable", "zip -T -TT \"$T\" x.zip f", "unjudged"},
      {"zip options from the environment", "ZIPOPT='-TT \"rm m #\"' zip -T x.zip f", "unjudged"},
      {"zip testing with unzip", "zip -T -TT 'unzip -tqq {}' x.zip f", "ask"},
      {"zip without commands", "zip -qr x.zip src", "ask"},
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
