/*
 * Pins the word-level helpers for shell lines: splitting a line into words and operators,
 * recognising NAME=value prefixes, and finding git's subcommand behind its options. The last test
 * covers a lookup of the input keys that a tool's summary shows.
 */
#include <gtest/gtest.h>

#include "tools-core/shell_words.hpp"

namespace tavik::tools_core {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWords, Split) {
  struct Case {
    std::string command;
    Words words;
  };
  // At an operator the longest match is taken first, so "&&&" gives "&&" and then "&". Quotes and
  // backslashes are removed and adjoining pieces join into one word. The splitter does not reject
  // bad input: an open quote ends with the line, and an empty quoted word vanishes.
  const Case cases[] = {
      {"git status", {"git", "status"}},
      {"a&&b", {"a", "&&", "b"}},
      {"a & b", {"a", "&", "b"}},
      {"a|&b", {"a", "|", "&", "b"}},
      {"x;y", {"x", ";", "y"}},
      {"a &&& b", {"a", "&&", "&", "b"}},
      {"a || b | c", {"a", "||", "b", "|", "c"}},
      {"echo \"a b\" 'c\\d'", {"echo", "a b", "c\\d"}},
      {"echo a\\ b", {"echo", "a b"}},
      {"echo a\\", {"echo", "a"}},
      {"echo \"unterminated", {"echo", "unterminated"}},
      {"echo ''", {"echo"}},
      {"   ", {}},
      {"ls\n", {"ls", "\n"}},
      {"ab' c'd", {"ab cd"}},
      {"echo \"x\\\"y\"", {"echo", "x\"y"}},
      {"a\u00a0b", {"a", "b"}},  // a no-break space is white space too
      {"echo $(pwd) > out # c", {"echo", "$(pwd)", ">", "out", "#", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_shell_words(c.command), c.words) << c.command;
}

TEST(ShellWords, EnvAssignment) {
  for (const char* yes : {"FOO=bar", "_x1=", "a=b=c"}) EXPECT_TRUE(is_env_assignment(yes)) << yes;
  // The last name is split into two literals because B is a hex digit and would otherwise be read
  // as part of the \x84 escape.
  for (const char* no : {"=x", "1A=x", "A-B=x", "PATH",
                         "\xC3\x84"
                         "B=1",
                         ""})
    EXPECT_FALSE(is_env_assignment(no)) << no;
}

TEST(ShellWords, GitSubcommand) {
  struct Case {
    Words words;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {{"git", "-C", "repo", "--no-pager", "log"}, 4},
      {{"git", "--git-dir=/r", "status"}, 2},
      {{"git", "-c"}, std::nullopt},
      {{"git", "--", "log"}, 2},
      {{"git", "--"}, std::nullopt},
      {{"git"}, std::nullopt},
      {{"sudo", "git", "-c", "a=b", "stash"}, 4},
  };
  for (const auto& c : cases) {
    // The result counts from the start of the words, not from git: in "sudo git -c a=b stash" git
    // is at 1 and the answer is 4.
    const std::size_t git = c.words[0] == "git" ? 0 : 1;
    EXPECT_EQ(git_subcommand_index(c.words, git), c.index);
  }
}

TEST(ShellWords, SummaryKeys) {
  EXPECT_EQ(summary_input_keys("Grep"), (std::vector<std::string_view>{"pattern", "path"}));
  // A known tool with nothing to show gives an empty list, which differs from the nullopt of an
  // unknown name. Case matters, so "grep" is unknown.
  EXPECT_EQ(summary_input_keys("TodoWrite"), std::vector<std::string_view>{});
  EXPECT_EQ(summary_input_keys("grep"), std::nullopt);
  EXPECT_EQ(summary_input_keys("Monitor"), std::nullopt);
}

}  // namespace
}  // namespace tavik::tools_core
