#include "tools-search/line_search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tools_search {
namespace {

std::string describe(const std::optional<FileMatches>& m) {
  if (!m) return "none";
  std::string out = std::to_string(m->count) + ":";
  for (const auto& l : m->lines) out += " " + std::to_string(l.number) + "=" + l.text;
  return out;
}

// The whole-text road must agree with matching each line alone, whatever the pattern does at
// line starts, ends, empty lines and the end of the text.
TEST(LineSearch, WholeTextRoadAgreesWithLineByLine) {
  const std::vector<std::string> patterns = {"a",          "^a",      "a$",   "^$",   "^",      "$",     "x*",
                                             "\\bword\\b", "[^a]",    "\\s",  "a\\n", "[\\n]",  "(?s).", ".*",
                                             "b.*c",       "(?i)A",   "\\Aa", "c\\z", "^.{3}$", "é",     "\\pL",
                                             "(?m)^b",     "(?-m)^b", "a|^$", "\\W$"};
  const std::vector<std::string> texts = {
      "",      "\n",          "a",      "a\n",        "b\na\n",   "\n\nb", "ba\nab\n\n", "word\nwords\n a word",
      "abc\n", "xyz\nabc\nc", "é\nx\n", "a\r\nb\r\n", "  \n\t\n", "b\nb\n"};
  for (const auto& p : patterns) {
    for (bool ignore_case : {false, true}) {
      auto matcher = LineMatcher::compile(p, ignore_case);
      ASSERT_TRUE(matcher.ok()) << p;
      for (const auto& t : texts) {
        for (auto detail : {LineDetail::FirstMatch, LineDetail::Count, LineDetail::Lines}) {
          EXPECT_EQ(describe(matcher->search(t, detail)), describe(matcher->search_by_line(t, detail)))
              << "pattern " << p << " text " << ::testing::PrintToString(t);
        }
      }
    }
  }
}

TEST(LineSearch, LinesAreCutAtFeedsWithoutCarriageReturns) {
  auto matcher = LineMatcher::compile("a$", false);
  ASSERT_TRUE(matcher.ok());
  EXPECT_EQ(describe(matcher->search("xa\r\nya\r\nz", LineDetail::Lines)), "2: 1=xa 2=ya");
  auto feed = LineMatcher::compile("a\\nb", false);
  ASSERT_TRUE(feed.ok());
  EXPECT_EQ(describe(feed->search("a\nb\n", LineDetail::Lines)), "none");
}

TEST(LineSearch, LongLinesAreNotedAndInvalidUtf8IsSkipped) {
  auto matcher = LineMatcher::compile("m", false);
  ASSERT_TRUE(matcher.ok());
  const std::string exact(499, 'x');
  const std::string longer(500, 'x');
  auto found = matcher->search(exact + "m\n" + longer + "m\n", LineDetail::Lines);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->lines.size(), 2u);
  EXPECT_EQ(found->lines[0].text, exact + "m");
  EXPECT_EQ(found->lines[1].text, "[line omitted: 501 bytes with match]");
  EXPECT_FALSE(matcher->search("m\n\xff\xfe\n", LineDetail::Count));
  EXPECT_FALSE(matcher->search("m \xed\xa0\x80", LineDetail::Count));  // an encoded surrogate
}

TEST(LineSearch, ValidatesUtf8LikeTheStandard) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"ascii", "hello world, long enough to use words", true},
      {"two byte", "caf\xc3\xa9", true},
      {"four byte", "\xf0\x9f\x98\x80", true},
      {"overlong", "\xc0\xaf", false},
      {"truncated", "abc\xe2\x82", false},
      {"stray continuation", "\x80", false},
      {"above the range", "\xf4\x90\x80\x80", false},
      {"nul is valid", std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << c.name;
}

}  // namespace
}  // namespace tavik::tools_search
