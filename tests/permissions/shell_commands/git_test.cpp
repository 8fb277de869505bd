// git: its own options before the subcommand, the subcommands and options that run a command, and
// the aliases the repository defines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../../support/temp_dir.hpp"
#include "permissions/git_aliases.hpp"
#include "rule_table.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;
using shell_rule_table::fixed_rules;
using shell_rule_table::outcome;
using shell_rule_table::verdict;

TEST(ShellGit, EverySimpleCommandOfALineIsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // Wrappers and programs that run their arguments.
      {"git alias on the command line", "git -c alias.x='!rm f' x", "deny"},
      {"git alias of git words", "git -c alias.st=status st", "ask"},
      {"git option before subcommand", "git -C sub push origin", "deny"},
      {"git allowed", "git -C sub --no-pager status --short", "allow"},
      {"git setting that runs a program", "git -c core.pager='rm x' log", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) EXPECT_EQ(outcome(*store, row.command), row.expected) << row.name << ": " << row.command;
}

// git's subcommands and options that run a command through the shell: with `Bash(rm:*)` in force
// a command on the line is judged like a direct one, one that is not is unjudged.
TEST(ShellGit, SubcommandsThatRunCommandsAreUnwrappedOrUnjudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      {"submodule foreach", "git submodule foreach 'rm ../m'", "deny"},
      {"submodule foreach with arguments", "git submodule --quiet foreach --recursive -- rm ../m", "deny"},
      {"submodule foreach script and its arguments", "git submodule foreach 'rm \"$@\"' m", "deny"},
      {"submodule foreach after git's options", "git -C sub submodule foreach 'ls; rm m'", "deny"},
      {"submodule foreach of a variable", "git submodule foreach \"$C\"", "unjudged"},
      {"bisect run", "git bisect run rm m", "deny"},
      {"bisect run of a script file", "git bisect run ./test.sh", "unjudged"},
      {"rebase --exec", "git rebase -i --exec 'rm m' main", "deny"},
      {"rebase -x", "git rebase -x 'make test && rm m' main", "deny"},
      {"rebase -x in a cluster", "git rebase -ix 'rm m' main", "deny"},
      {"rebase shortened --exec", "git rebase --exe='rm m' main", "deny"},
      {"difftool --extcmd", "git difftool -y --extcmd='rm m' HEAD", "deny"},
      {"grep -O", "git grep -O'rm m #' x", "deny"},
      {"grep --open-files-in-pager=", "git grep --open-files-in-pager='rm m' x", "deny"},
      {"fetch --upload-pack", "git fetch --upload-pack 'rm m; git-upload-pack' origin", "deny"},
      {"clone -u", "git clone -u 'rm m' ../repo x", "deny"},
      {"ls-remote --upload-pack=", "git ls-remote --upload-pack='rm m' .", "deny"},
      {"send-pack --receive-pack=", "git send-pack --receive-pack='rm m' ../r main", "deny"},
      {"archive --exec", "git archive --remote=../r --exec='rm m' HEAD", "deny"},
      {"filter-branch", "git filter-branch --tree-filter 'rm m' HEAD", "deny"},
      {"filter-branch --msg-filter=", "git filter-branch --msg-filter='cat; rm m' HEAD", "deny"},
      {"send-email --sendmail-cmd", "git send-email --sendmail-cmd='rm m' x.patch", "deny"},
      {"where git finds its programs", "git --exec-path=./bin status", "unjudged"},
      // The same subcommands without a command stay plain.
      {"submodule status", "git submodule status", "ask"},
      {"rebase", "git rebase -i main", "ask"},
      {"grep -O with the configured pager", "git grep -O x", "ask"},
      {"fetch -u", "git fetch -u origin", "ask"},
      {"bisect start", "git bisect start HEAD v1", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) EXPECT_EQ(verdict(*store, row.command), row.expected) << row.name << ": " << row.command;
}

// git aliases defined in the repository's own configuration, read the way git reads them.
TEST(ShellGit, RepositoryGitAliasesAreLookedInto) {
  testing::TempDir dir("tavik-git-alias");
  const std::string repo = dir.path().string();
  ASSERT_EQ(
      std::system(("git init -q '" + repo + "' && git -C '" + repo + "' config alias.wipe '!rm -rf src' && git -C '" +
                   repo + "' config alias.st 'status --short' && git -C '" + repo + "' config alias.up 'push -f'")
                      .c_str()),
      0);
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string sub = (dir.path() / "sub").string();
  auto store = fixed_rules();
  struct Row {
    const char* command;
    const char* expected;
  };
  for (const Row& row : {Row{"git wipe", "deny"}, Row{"git WIPE", "deny"}, Row{"git up origin", "deny"},
                         Row{"git st", "allow"}, Row{"git nosuchalias", "ask"}, Row{"ls && git wipe", "deny"}}) {
    EXPECT_EQ(outcome(*store, row.command, sub), row.expected) << row.command;
  }
  // Without a working directory nobody can say what a non-git word is: asked.
  EXPECT_EQ(outcome(*store, "git st"), "ask");

  // A configuration that includes other files leaves names it does not define unknown.
  testing::TempDir home("tavik-git-home");
  home.write(".gitconfig", "[include]\n\tpath = other\n[alias]\n\tlg = \"log --oneline\" ; comment\n");
  git_aliases::Sources sources{sub, home.path(), std::nullopt, "/nonexistent"};
  auto lookup = git_aliases::lookup(sources);
  EXPECT_EQ(lookup("lg").value, "log --oneline");
  EXPECT_EQ(lookup("wipe").value, "!rm -rf src");
  EXPECT_FALSE(lookup("other").known);
}

}  // namespace
}  // namespace tavik::permissions
