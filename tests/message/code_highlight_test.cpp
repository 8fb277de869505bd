/*
 * Checks how one line of code is cut into styled pieces for a given language. The helper tokens()
 * runs the highlighter over a fixed base style and keeps only text and style, so that a whole line
 * can be compared with a table row at once. A second test covers the clean-up of language names,
 * which decides the group of rules a line falls under.
 */
#include "message/code_highlight.hpp"

#include <gtest/gtest.h>

namespace tavik::message::markdown_render {
namespace {

const term::Style kBase = term::bg(term::Color::indexed(17));
// The token styles are derived from kBase, so the expected pieces keep its background and differ
// in foreground, with bold added for keywords.
const term::Style kComment = kBase.with_fg(term::Color::indexed(244));
const term::Style kString = kBase.with_fg(term::Color::indexed(114));
const term::Style kNumber = kBase.with_fg(term::Color::indexed(179));
const term::Style kKeyword = kBase.with_fg(term::Color::indexed(111)).bold();

struct Token {
  std::string text;
  term::Style style;
  friend bool operator==(const Token&, const Token&) = default;
};

std::vector<Token> tokens(std::string_view line, std::optional<std::string> lang) {
  std::vector<Token> out;
  for (const auto& s : highlight_code_line(line, lang, kBase)) out.push_back({s.content, s.style});
  return out;
}

// Lets GoogleTest print a token by its text. The style is not shown, so a mismatch in style alone
// prints the same text on both sides.
std::ostream& operator<<(std::ostream& os, const Token& t) { return os << '[' << t.text << ']'; }

TEST(CodeHighlight, TokensByLanguageGroup) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> lang;
    std::vector<Token> tokens;
  };
  // Neighbouring plain pieces must arrive merged, as "; // answer" does for "py", where only a
  // hash opens a comment. Keywords are matched in exact case and as whole words: neither "If" nor
  // "iffy" counts. "Bash" is not "bash" here and gets the default rules, in which "fi" is plain
  // and two slashes open a comment.
  const Case cases[] = {
      {"rust line",
       "let x = 42; // answer",
       "rs",
       {{"let", kKeyword}, {" x = ", kBase}, {"42", kNumber}, {"; ", kBase}, {"// answer", kComment}}},
      {"py takes only hash",
       "let x = 42; // answer",
       "py",
       {{"let", kKeyword}, {" x = ", kBase}, {"42", kNumber}, {"; // answer", kBase}}},
      {"Python normalised",
       "x = 1  # note",
       " Python ",
       {{"x = ", kBase}, {"1", kNumber}, {"  ", kBase}, {"# note", kComment}}},
      {"bash", "echo 'hi' # done", "bash", {{"echo ", kBase}, {"'hi'", kString}, {" ", kBase}, {"# done", kComment}}},
      {"json",
       "{\"a\": true, \"b\": 1.5e3}",
       "json",
       {{"{", kBase},
        {"\"a\"", kString},
        {": ", kBase},
        {"true", kKeyword},
        {", ", kBase},
        {"\"b\"", kString},
        {": ", kBase},
        {"1.5e3", kNumber},
        {"}", kBase}}},
      {"json has no comments", "# x", "json", {{"# x", kBase}}},
      {"escaped quote", R"('a\'b' c)", "rs", {{R"('a\'b')", kString}, {" c", kBase}}},
      {"unterminated", "'abc def", std::nullopt, {{"'abc def", kString}}},
      {"numbers",
       "0x1F 1.2.3 10_000",
       std::nullopt,
       {{"0x1F", kNumber}, {" ", kBase}, {"1.2.3", kNumber}, {" ", kBase}, {"10_000", kNumber}}},
      {"not keywords", "x1 If iffy", std::nullopt, {{"x1 If iffy", kBase}}},
      {"attribute is a comment", "#[derive(Debug)]", "rs", {{"#[derive(Debug)]", kComment}}},
      {"comment after word", "foo#bar", std::nullopt, {{"foo", kBase}, {"#bar", kComment}}},
      {"slashes after word", "a//b", std::nullopt, {{"a", kBase}, {"//b", kComment}}},
      {"hash inside string", "\"#x\" y", std::nullopt, {{"\"#x\"", kString}, {" y", kBase}}},
      {"non-ascii merges", "über", std::nullopt, {{"über", kBase}}},
      {"spaces", "   ", std::nullopt, {{"   ", kBase}}},
      {"shell keywords",
       "if then fi",
       "sh",
       {{"if", kKeyword}, {" ", kBase}, {"then", kKeyword}, {" ", kBase}, {"fi", kKeyword}}},
      {"Bash is default group", "fi // c", "Bash", {{"fi ", kBase}, {"// c", kComment}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokens(c.line, c.lang), c.tokens) << c.name;
    // Joining the pieces must give back the input, so no character is lost, doubled or moved,
    // whatever the styles are.
    std::string joined;
    for (const auto& t : tokens(c.line, c.lang)) joined += t.text;
    EXPECT_EQ(joined, c.line) << c.name;
  }
}

// Python's full name is recognised in any case and shortened to "py". Another name is only trimmed
// and keeps its case, so " PY " becomes "PY", and a blank one counts as no language.
TEST(CodeHighlight, NormalizeLanguage) {
  EXPECT_EQ(normalize_language(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_language("  "), std::nullopt);
  EXPECT_EQ(normalize_language("PyThOn"), "py");
  EXPECT_EQ(normalize_language(" PY "), "PY");
}

}  // namespace
}  // namespace tavik::message::markdown_render
