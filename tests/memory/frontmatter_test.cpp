// The front-matter reader of memory and instruction files: what a block yields, what ends it,
// and how `paths` entries become globs.

#include "memory/frontmatter.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tavik::memory {
namespace {

// Flattens the whole parse result into one string, so a single comparison covers fields, paths and
// body. Copying the fields into a std::map lists them in byte order of their keys whatever order
// `fm.fields` yields, which is why an expected text has `Name=A` ahead of `c=value`.
std::string describe(const Frontmatter& fm) {
  std::map<std::string, std::string> sorted(fm.fields.begin(), fm.fields.end());
  std::string out = "fields{";
  for (const auto& [k, v] : sorted) out += k + "=" + v + ";";
  out += "} paths[";
  for (const auto& p : fm.paths) out += p + ";";
  out += "] body<" + fm.body + ">";
  return out;
}

// Where no block is recognised, the input comes back whole as the body with no fields. "--- " with
// a trailing space closes nothing, so that document is all body.
TEST(Frontmatter, SplitsDocumentsAsTheReaderDefines) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // In the quoting case a doubled single quote yields one quote, `\n` in double quotes becomes a
  // line feed, the unknown `\q` keeps its backslash, and an unquoted ` # text` stays part of the
  // value.
  const Case cases[] = {
      {"bom then block", "\xEF\xBB\xBF---\nname: x\n---\nBody", "fields{name=x;} paths[] body<Body>"},
      {"empty block", "---\n---\n", "fields{} paths[] body<>"},
      {"crlf endings", "---\r\nname: x\r\n---\r\nline1\r\nline2\r\n",
       "fields{name=x;} paths[] body<line1\r\nline2\r\n>"},
      {"unterminated", "---\nname: x\nbody", "fields{} paths[] body<---\nname: x\nbody>"},
      {"closing with trailing space does not close", "---\nname: x\n--- \nbody",
       "fields{} paths[] body<---\nname: x\n--- \nbody>"},
      {"leading blank line", "\n---\nname: x\n---\n", "fields{} paths[] body<\n---\nname: x\n---\n>"},
      {"paths block, comment, then key clears the list",
       "---\npaths:\n  - src/**\n  # note\n  - 'docs/*.md'\nname: y\n- stray\n---\n",
       "fields{name=y;} paths[src/**;docs/*.md;] body<>"},
      {"inline list", "---\npaths: [src/{a,b}/**, lib]\n---\n", "fields{} paths[src/{a,b}/**;lib;] body<>"},
      {"single value with comma stays one entry", "---\npaths: src/**/*.ts, test/**\n---\n",
       "fields{} paths[src/**/*.ts, test/**;] body<>"},
      {"quoting", "---\na: 'it''s'\nb: \"x\\qy\\n\"\nc: value # text\n---\n",
       "fields{a=it's;b=x\\qy\n;c=value # text;} paths[] body<>"},
      {"only paths has list syntax; last key wins; case matters",
       "---\ntools: [Read, Grep]\nName: A\nname: b\nname: c\n---\n",
       "fields{Name=A;name=c;tools=[Read, Grep];} paths[] body<>"},
      {"four dashes open a block with a dash line", "----\nname: z\n---\nB", "fields{name=z;} paths[] body<B>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(frontmatter::split_frontmatter(c.input)), c.expected) << c.name;
  }
}

TEST(Frontmatter, EffectiveGlobs) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::optional<std::vector<std::string>> expected;
  };
  const Case cases[] = {
      {"braces and trailing /**", {"src/{a,b}/**", "lib"}, std::vector<std::string>{"src/a", "src/b", "lib"}},
      {"comma pieces in one entry", {"src/**/*.ts, test/**"}, std::vector<std::string>{"src/**/*.ts", "test"}},
      {"everywhere", {"**"}, std::nullopt},
      {"slash-everywhere", {"/**"}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"quoted piece", {"'a.md', \"b.md\""}, std::vector<std::string>{"a.md", "b.md"}},
      {"two groups", {"a{b,c}d{e,f}"}, std::vector<std::string>{"abde", "abdf", "acde", "acdf"}},
      {"unbalanced brace stays", {"a{b"}, std::vector<std::string>{"a{b"}},
      {"** kept among others", {"**", "x"}, std::vector<std::string>{"**", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frontmatter::normalize_path_globs(c.paths), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavik::memory
