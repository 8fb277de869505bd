#include "walk/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::walk {
namespace {

struct MatchCase {
  const char* name;
  GlobDialect dialect;
  const char* glob;
  const char* path;
  bool matches;
};

TEST(Glob, MatchesPathsAsEachDialectSays) {
  const auto S = GlobDialect::Search;
  const auto I = GlobDialect::Ignore;
  const std::vector<MatchCase> cases = {
      {"search star spans levels", S, "*.md", "src/notes.md", true},
      {"search star in a directory part", S, "src/*.ts", "src/a/b.ts", true},
      {"search double star prefix at top", S, "**/*.js", "a.js", true},
      {"search double star prefix deep", S, "**/*.js", "x/y/a.js", true},
      {"search double star middle none", S, "src/**/*.ts", "src/a.ts", true},
      {"search double star middle many", S, "src/**/*.ts", "src/a/b/c.ts", true},
      {"search double star suffix", S, "src/**", "src/a/b", true},
      {"search double star suffix not the dir", S, "src/**", "src", false},
      {"search case sensitive", S, "*.MD", "notes.md", false},
      {"search dot prefix never matches", S, "./*.md", "a.md", false},
      {"search dot file", S, "*.env", ".env", true},
      {"search question mark crosses slash", S, "a?b", "a/b", true},
      {"search braces", S, "*.{h,cpp}", "x/y.cpp", true},
      {"search braces other", S, "*.{h,cpp}", "y.c", false},
      {"search brace with path", S, "{src,lib}/*.c", "lib/x.c", true},
      {"search class", S, "[ab].txt", "b.txt", true},
      {"search negated class", S, "[!ab].txt", "b.txt", false},
      {"search negated caret class", S, "[^ab].txt", "c.txt", true},
      {"search class range", S, "file[0-9].txt", "file7.txt", true},
      {"search bracket first in class", S, "[]x].txt", "].txt", true},
      {"search backslash is ordinary", S, "a\\*", "a\\bc", true},
      {"search regex metacharacters literal", S, "a+b(c).txt", "a+b(c).txt", true},
      {"search regex dot literal", S, "a.txt", "abtxt", false},
      {"search unicode question mark", S, "?.txt", "é.txt", true},
      {"search whole path only", S, "*.h", "a.hpp", false},
      {"ignore star stops at slash", I, "*.log", "a/b.log", false},
      {"ignore star in one level", I, "docs/*.md", "docs/a.md", true},
      {"ignore star not two levels", I, "docs/*.md", "docs/x/a.md", false},
      {"ignore double star prefix", I, "**/deep.md", "a/b/deep.md", true},
      {"ignore double star middle", I, "a/**/d.txt", "a/d.txt", true},
      {"ignore double star middle deep", I, "a/**/d.txt", "a/b/c/d.txt", true},
      {"ignore double star suffix", I, "logs/**", "logs/2024/x.log", true},
      {"ignore double star not a component", I, "a**b", "axxb", true},
      {"ignore double star not a component stops at slash", I, "a**b", "ax/xb", false},
      {"ignore question stops at slash", I, "a?b", "a/b", false},
      {"ignore class never matches slash", I, "a[/]b", "a/b", false},
      {"ignore negated class never matches slash", I, "a[!x]b", "a/b", false},
      {"ignore backslash escapes", I, "\\#hash", "#hash", true},
      {"ignore escaped star is literal", I, "a\\*", "ab", false},
      {"ignore braces are literal", I, "{a,b}", "{a,b}", true},
      {"ignore posix class", I, "[[:digit:]]x", "7x", true},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.glob, {c.dialect, false});
    ASSERT_TRUE(g.ok()) << c.name << ": " << g.error().message();
    EXPECT_EQ(g->matches(c.path), c.matches) << c.name << " (regex " << g->regex() << ")";
  }
}

TEST(Glob, CaseInsensitiveOptionFoldsCase) {
  auto g = Glob::compile("*.MD", {GlobDialect::Search, true});
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(g->matches("notes.md"));
}

TEST(Glob, RejectsMalformedGlobsWithTheFault) {
  struct Bad {
    const char* glob;
    GlobDialect dialect;
    const char* message;
  };
  const std::vector<Bad> cases = {
      {"[abc", GlobDialect::Search, "unclosed character class; missing ']'"},
      {"{a,b", GlobDialect::Search, "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"a}", GlobDialect::Search, "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a,{b,c}}", GlobDialect::Search, "nested alternate groups are not allowed"},
      {"[z-a]", GlobDialect::Search, "invalid range; 'z' > 'a'"},
      {"abc\\", GlobDialect::Ignore, "dangling '\\' at the end of the pattern"},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.glob, {c.dialect, false});
    ASSERT_FALSE(g.ok()) << c.glob;
    EXPECT_EQ(g.error().message(), c.message) << c.glob;
  }
}

}  // namespace
}  // namespace tavik::walk
