#include "walk/ignore_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::walk {
namespace {

struct VerdictCase {
  const char* name;
  const char* rules;
  const char* path;
  bool is_dir;
  IgnoreVerdict expected;
};

TEST(IgnoreRules, LastMatchingPatternDecides) {
  const auto N = IgnoreVerdict::None;
  const auto X = IgnoreVerdict::Ignore;
  const auto K = IgnoreVerdict::Include;
  const std::vector<VerdictCase> cases = {
      {"name at any depth", "*.log\n", "a/b/c.log", false, X},
      {"negation after", "*.log\n!keep.log\n", "keep.log", false, K},
      {"negation before loses", "!keep.log\n*.log\n", "keep.log", false, X},
      {"dir only skips files", "build/\n", "build", false, N},
      {"dir only takes dirs", "build/\n", "src/build", true, X},
      {"leading slash anchors", "/build\n", "src/build", true, N},
      {"leading slash at top", "/build\n", "build", true, X},
      {"middle slash anchors", "docs/*.md\n", "x/docs/a.md", false, N},
      {"comment and blank", "# *.c\n\n", "a.c", false, N},
      {"escaped hash", "\\#a\n", "#a", false, X},
      {"escaped bang", "\\!a\n", "!a", false, X},
      {"trailing spaces trimmed", "a.txt   \n", "a.txt", false, X},
      {"escaped trailing space kept", "a\\ \n", "a ", false, X},
      {"crlf line ends", "a.txt\r\nb.txt\r\n", "b.txt", false, X},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "a.txt\n",
       "a.txt", false, X},
      {"literal name exact", "abc\n", "xabc", false, N},
      {"suffix pattern", "*.o\n", "deep/x.o", false, X},
      {"star alone", "*\n", "anything", false, X},
      {"reversed range skipped", "[z-a]\nb\n", "b", false, X},
  };
  for (const auto& c : cases) {
    auto rules = IgnoreRules::parse(c.rules);
    EXPECT_EQ(rules.match(c.path, c.is_dir), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavik::walk
