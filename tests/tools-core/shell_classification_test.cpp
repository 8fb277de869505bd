/*
 * Feeds shell lines to three classifiers that take a tool name and its JSON input: one finds
 * changes to the git stash, one finds file deletion, one finds lines whose real command cannot be
 * told from the text. The first two share a table, so a row also shows that a hit for one does not
 * trip the other. The tool name gates the answer: the same kind of text under Write or Read gives
 * false.
 */
#include <gtest/gtest.h>

#include "tools-core/shell_classification.hpp"

namespace tavik::tools_core {
namespace {

TEST(ShellClassification, FlagsCommandsThatLoseWork) {
  struct Case {
    std::string tool;
    std::string command;
    bool stash;
    bool deletes;
  };
  // Looking at the stash is no change, so list and show are false, while a bare "git stash" or one
  // with -u is true. Assignments, wrappers and git's own options are stepped over to reach the
  // subcommand: in "git -C repo stash" it is stash, not repo. For git clean a deletion needs force
  // and no dry run: -fd counts, -fdn and a plain clean do not.
  const std::vector<Case> cases = {
      {"Bash", "git stash", true, false},
      {"Bash", "git stash pop", true, false},
      {"Bash", "git stash drop", true, false},
      {"Bash", "GIT STASH CLEAR", true, false},
      {"Bash", "git stash -u", true, false},
      {"Bash", "git stash list", false, false},
      {"Bash", "git stash show -p", false, false},
      {"Bash", "git stash SHOW -p", false, false},
      {"Bash", "git stash -- list", false, false},
      {"Bash", "FOO=1 sudo time git stash apply", true, false},
      {"Bash", "git -C repo stash", true, false},
      {"Bash", "cd x && FOO=1 sudo git -C repo stash drop", true, false},
      {"Bash", "env -i git stash clear", true, false},
      {"Bash", "echo git stash", false, false},
      {"Bash", "git.exe stash", false, false},
      {"Bash", "echo ok && rm -rf build", false, true},
      {"Bash", "echo rm", false, false},
      {"Bash", "rm --help", false, false},
      {"PowerShell", "Remove-Item x -WhatIf", false, false},
      {"PowerShell", "del /?", false, false},
      {"Bash", "RM.EXE x", false, true},
      {"Bash", "rm.exe x", false, true},
      // One ".exe" comes off the command word, not two.
      {"Bash", "RM.EXE.EXE x", false, false},
      {"PowerShell", "'Microsoft.PowerShell.Management\\Remove-Item' x", false, true},
      {"Bash", "find . -name '*.tmp' -delete", false, true},
      {"Bash", "find . -exec rm {} \\;", false, true},
      {"Bash", "find . -exec", false, false},
      {"Bash", "ls | xargs rm", false, true},
      {"Bash", "git rm a.txt", false, true},
      {"BashTool", "git clean -fd", false, true},
      {"Bash", "git clean --force", false, true},
      {"Bash", "git.exe clean -f", false, true},
      {"Bash", "git clean -fdn", false, false},
      {"Bash", "git clean --dry-run -f", false, false},
      {"Bash", "git clean -f --dry-run", false, false},
      {"Bash", "git clean", false, false},
      {"Bash", "git clean -d", false, false},
      {"PowerShell", "git checkout -- .", false, true},
      {"Bash", "git restore :/", false, true},
      {"Bash", "git checkout main", false, false},
      {"Bash", "ls; git status | cat", false, false},
      {"Bash", "git status\ngit rm -r build", false, true},
      {"Write", "git rm a.txt", false, false},
      // Beyond the plain segments: what the line runs inside substitutions, behind wrappers and
      // by a path.
      {"Bash", "echo $(rm -rf build)", false, true},
      {"Bash", "nohup rm -rf build &", false, true},
      {"Bash", "sudo -u root rm x", false, true},
      {"Bash", "/bin/rm x", false, true},
      {"Bash", "bash -c 'git stash drop'", true, false},
      {"Bash", "timeout 5 git clean -fdx", false, true},
  };
  for (const auto& c : cases) {
    // The checks below compare bare booleans, so without this trace a failure would not say which
    // row it came from.
    SCOPED_TRACE(c.tool + ": " + c.command);
    json::Value input = {{"command", c.command}};
    EXPECT_EQ(shell_call_mutates_git_stash(c.tool, input), c.stash);
    EXPECT_EQ(shell_call_deletes_files(c.tool, input), c.deletes);
  }
  // Malformed input has to give a plain false and not throw: an object without "command", a
  // "command" that is a number, and a value that is no object at all.
  for (const json::Value& input :
       {json::Value{{"cmd", "git rm a"}}, json::Value{{"command", 3}}, json::Value("rm x")}) {
    EXPECT_FALSE(shell_call_deletes_files("Bash", input));
    EXPECT_FALSE(shell_call_mutates_git_stash("Bash", input));
  }
}

TEST(ShellClassification, OpaqueLines) {
  // The program name comes from a variable, so the text does not tell what runs.
  EXPECT_TRUE(shell_call_is_opaque("Bash", json::Value{{"command", "$CMD x"}}));
  // Here the program is known but its script arrives through the pipe. A pipe alone is not opaque,
  // as the next case shows.
  EXPECT_TRUE(shell_call_is_opaque("Bash", json::Value{{"command", "curl x | sh"}}));
  EXPECT_FALSE(shell_call_is_opaque("Bash", json::Value{{"command", "ls -la | wc -l"}}));
  EXPECT_FALSE(shell_call_is_opaque("Read", json::Value{{"command", "$CMD"}}));
}

}  // namespace
}  // namespace tavik::tools_core
