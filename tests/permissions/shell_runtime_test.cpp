/*
 * Pins down which command lines split_command_chain breaks into words and which it refuses, then
 * checks the helpers that classify single words and derive a general program or subcommand. The
 * splitter is tested through kind, segments and unsupported(). The helpers take raw text and
 * signal refusal with nullopt or false. Failures in the table loops print the offending input.
 */
#include <gtest/gtest.h>

#include "permissions/shell_runtime.hpp"

namespace tavik::permissions::shell_runtime {
namespace {

using Kind = CommandChain::Kind;

// Quotes and backslashes are removed from the words, but nothing is expanded: $HOME, ~, *.txt and
// {a,b} stay literal. Quoted empty words vanish, so echo '' x "" yields just echo and x. An
// unquoted && separates segments even without spaces, while a quoted one stays inside its word.
TEST(ShellSplit, WordsQuotesAndChains) {
  struct Case {
    const char* command;
    Kind kind;
    std::vector<Words> segments;
  };
  const Case cases[] = {
      {"git commit -m 'fix: a | b'", Kind::Single, {{"git", "commit", "-m", "fix: a | b"}}},
      {R"(echo "say \"hi\" $HOME now")", Kind::Single, {{"echo", "say \"hi\" $HOME now"}}},
      {"echo \\| x", Kind::Single, {{"echo", "|", "x"}}},
      {"echo '' x \"\"", Kind::Single, {{"echo", "x"}}},
      {"  ls   -la\t ", Kind::Single, {{"ls", "-la"}}},
      {"a&&b", Kind::Chain, {{"a"}, {"b"}}},
      {"git status && git diff --stat", Kind::Chain, {{"git", "status"}, {"git", "diff", "--stat"}}},
      {"echo a\\ b", Kind::Single, {{"echo", "a b"}}},
      {"echo \"a && b\"", Kind::Single, {{"echo", "a && b"}}},
      {"echo {a,b} ~ *.txt #x", Kind::Single, {{"echo", "{a,b}", "~", "*.txt", "#x"}}},
      {"echo 'multi\nline'", Kind::Single, {{"echo", "multi\nline"}}},
  };
  for (const auto& c : cases) {
    CommandChain chain = split_command_chain(c.command);
    EXPECT_EQ(chain.kind, c.kind) << c.command;
    EXPECT_EQ(chain.segments, c.segments) << c.command;
  }
}

// Blank input is refused too, rather than returned as a chain with no words. Double quotes don't
// shield $(...) or backticks, and an && needs a command on both sides.
TEST(ShellSplit, RefusesEveryOtherShellConstruct) {
  for (const char* command : {
           "",
           "   ",
           "ls | wc",
           "ls; pwd",
           "ls > out",
           "ls < in",
           "(ls)",
           "echo $(date)",
           "echo `date`",
           "echo \"`date`\"",
           "echo \"$(date)\"",
           "ls\npwd",
           "ls\rpwd",
           "a && && b",
           "&& a",
           "a &&",
           "a & b",
           "sleep 1 &",
           "echo 'unterminated",
           "echo \"unterminated",
           "trailing\\",
           "cat <(ls)",
       }) {
    EXPECT_TRUE(split_command_chain(command).unsupported()) << command;
  }
}

TEST(ShellWords, FirstWordAndClassifiers) {
  // The surrounding quotes stay on the returned word, and an unclosed quote runs to the end of the
  // input.
  EXPECT_EQ(first_command_word("  \"my tool\" run"), "\"my tool\"");
  EXPECT_EQ(first_command_word("'unclosed rest"), "'unclosed rest");
  EXPECT_EQ(first_command_word("git\tstatus"), "git");
  EXPECT_EQ(first_command_word("   "), std::nullopt);

  // Matching sees through quotes, directories with either slash, letter case and an .exe suffix.
  for (const char* w : {"sudo", "/usr/bin/sudo", "'bash'", "C:\\Windows\\System32\\CMD.EXE", "PwSh.exe", "env", "xargs",
                        "TIME", "\"nohup\""}) {
    EXPECT_TRUE(is_shell_or_launcher(w)) << w;
  }
  // The whole name must match, so sudoedit isn't taken for sudo.
  for (const char* w : {"bash5", "make", "git", ".exe", "sudoedit", ""}) EXPECT_FALSE(is_shell_or_launcher(w)) << w;

  for (const char* w : {"FOO=1", "_x=", "A_1=b=c"}) EXPECT_TRUE(is_env_assignment(w)) << w;
  for (const char* w : {"=x", "1A=x", "A-B=x", "plain"}) EXPECT_FALSE(is_env_assignment(w)) << w;

  for (const char* w : {"run", "build-all", "x2"}) EXPECT_TRUE(is_plain_subcommand(w)) << w;
  // Hyphens may only join parts: build-all passes, build- and a--b don't.
  for (const char* w : {"Run", "--force", "-x", "build-", "a--b", "2fa", "", "a_b"})
    EXPECT_FALSE(is_plain_subcommand(w)) << w;
}

TEST(ShellWords, GeneralisationHelpers) {
  EXPECT_EQ(generalizable_program_and_subcommand("make test"), "make test");
  EXPECT_EQ(generalizable_program("make test"), "make");
  EXPECT_EQ(generalizable_program_and_subcommand("FOO=1 make test"), std::nullopt);
  EXPECT_EQ(generalizable_program("FOO=1 make test"), std::nullopt);
  // The caller drops a launcher; the program operation refuses it itself.
  EXPECT_EQ(generalizable_program_and_subcommand("sudo apt install"), "sudo apt");
  EXPECT_EQ(generalizable_program("sudo apt install"), std::nullopt);
  // A flag is no subcommand, so the pair is refused although the program alone still gives ls.
  EXPECT_EQ(generalizable_program_and_subcommand("ls -la"), std::nullopt);
  EXPECT_EQ(generalizable_program("ls -la"), "ls");
  EXPECT_EQ(generalizable_program("./build.sh"), std::nullopt);
}

}  // namespace
}  // namespace tavik::permissions::shell_runtime
