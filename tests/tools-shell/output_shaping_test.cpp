#include "tools-shell/output_shaping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tavik::tools_shell;

std::string numbered_lines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? "\n" : "") + std::string("line") + std::to_string(i);
  return out;
}

const std::string kMore2 = "\xE2\x80\xA6 +2 lines (Ctrl+O to expand)";

TEST(ShapeOutputText, CollapsesToThreeLinesButNeverHidesOne) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t width;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"three lines", numbered_lines(3), 80, numbered_lines(3)},
      {"four lines shown whole", numbered_lines(4), 80, numbered_lines(4)},
      {"five lines", numbered_lines(5), 80, numbered_lines(3) + "\n" + kMore2},
      {"twelve lines", numbered_lines(12), 80, numbered_lines(3) + "\n\xE2\x80\xA6 +9 lines (Ctrl+O to expand)"},
      {"250 chars wrap to four", std::string(250, 'a'), 80,
       std::string(70, 'a') + "\n" + std::string(70, 'a') + "\n" + std::string(70, 'a') + "\n" + std::string(40, 'a')},
      {"300 chars wrap to five", std::string(300, 'b'), 80,
       std::string(70, 'b') + "\n" + std::string(70, 'b') + "\n" + std::string(70, 'b') + "\n" + kMore2},
      {"blank text", "  \n\n \t\n", 80, ""},
      {"leading blank lines count", "\n\nx\ny\nz", 80, "\n\nx\n\xE2\x80\xA6 +2 lines (Ctrl+O to expand)"},
      {"trailing blanks trimmed per line", "a   \nb", 80, "a\nb"},
      // A multi-byte character counts as one.
      {"wrap counts scalars", std::string(10, 'x') + "\xC3\xA9", 0, std::string(10, 'x') + "\n\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_output_text(c.text, c.width, false), c.expected) << c.name;
}

TEST(ShapeOutputText, NarrowWidthsWrapAtTen) {
  for (std::size_t width : {0u, 15u, 20u}) {
    EXPECT_EQ(wrap_lines(std::string(25, 'c'), width >= 21 ? width - 10 : 10),
              (std::vector<std::string>{std::string(10, 'c'), std::string(10, 'c'), std::string(5, 'c')}));
    EXPECT_EQ(shape_output_text(std::string(25, 'c'), width, false),
              std::string(10, 'c') + "\n" + std::string(10, 'c') + "\n" + std::string(5, 'c'))
        << width;
  }
  EXPECT_EQ(shape_output_text(std::string(12, 'c'), 21, false), std::string(11, 'c') + "\nc");
}

TEST(ShapeOutputText, VerboseKeepsEverythingButUnderlines) {
  std::string text = numbered_lines(9) + "\n\x1b[4mu\x1b[0m  \n\n";
  EXPECT_EQ(shape_output_text(text, 80, true), numbered_lines(9) + "\nu\x1b[0m  \n\n");
  EXPECT_EQ(shape_output_text("{\"a\":1}", 80, true), "{\n  \"a\": 1\n}");
}

TEST(WrapLines, BlankRunsBecomeEmptyLines) {
  EXPECT_EQ(wrap_lines("ab" + std::string(18, ' ') + "cd", 10), (std::vector<std::string>{"ab", "", "cd"}));
  EXPECT_EQ(wrap_lines("x\n", 10), (std::vector<std::string>{"x", ""}));
}

TEST(FormatJsonLine, PrettyPrintsOnlyWhatSaysTheSameThing) {
  struct Case {
    std::string line;
    std::string expected;
  };
  std::vector<Case> cases = {
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {R"({"a":2,"b":1})", "{\n  \"a\": 2,\n  \"b\": 1\n}"},
      {R"({"p":"a\/b"})", "{\n  \"p\": \"a/b\"\n}"},
      {R"({"n":9007199254740992})", R"({"n":9007199254740992})"},
      {R"({"n":-9007199254740992})", R"({"n":-9007199254740992})"},
      {R"({"n":9007199254740991})", "{\n  \"n\": 9007199254740991\n}"},
      {R"([[9007199254740993]])", R"([[9007199254740993]])"},
      {"   42   ", "42"},
      {R"({"a":[],"b":{}})", "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {R"(["x",true,null])", "[\n  \"x\",\n  true,\n  null\n]"},
      // Escapes the writer would not produce stay as written.
      {R"({"s":"\u0041"})", R"({"s":"\u0041"})"},
      {R"({"s":"tab\there"})", "{\n  \"s\": \"tab\\there\"\n}"},
      {R"({"s":"a b"})", "{\n  \"s\": \"a b\"\n}"},
      {"not json", "not json"},
      {R"({"a":1} trailing)", R"({"a":1} trailing)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_line(c.line), c.expected) << c.line;
}

TEST(FormatJsonLines, LineByLineUpToTheSizeLimit) {
  // The carriage return belongs to its line; the reformatted line replaces it.
  EXPECT_EQ(format_json_lines("x\n[1]\r\n[2]\n"), "x\n[\n  1\n]\n[\n  2\n]\n");
  EXPECT_EQ(format_json_lines("x\r\ny"), "x\r\ny");
  std::string line = "[1]\n";
  auto text_of = [&](std::size_t size) {
    std::string text;
    while (text.size() + line.size() <= size) text += line;
    text += std::string(size - text.size(), 'z');
    return text;
  };
  std::string at_limit = text_of(kJsonFormatMaxBytes);
  std::string over_limit = text_of(kJsonFormatMaxBytes + 1);
  ASSERT_EQ(at_limit.size(), 10000u);
  ASSERT_EQ(over_limit.size(), 10001u);
  EXPECT_EQ(format_json_lines(over_limit), over_limit);
  EXPECT_EQ(format_json_lines(at_limit).rfind("[\n  1\n]\n", 0), 0u);
}

TEST(StripUnderlineSequences, RemovesOnlySequencesWithAFour) {
  struct Case {
    std::string text;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"a\x1b[4mb", "ab"},    {"a\x1b[1;4;31mb", "ab"}, {"\x1b[24m", "\x1b[24m"}, {"\x1b[34m", "\x1b[34m"},
      {"\x1b[m", "\x1b[m"},   {"\x1b[4", "\x1b[4"},     {"end\x1b", "end\x1b"},   {"\x1b[", "\x1b["},
      {"\x1bX4m", "\x1bX4m"}, {"\x1b[4;1H!", "!"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_underline_sequences(c.text), c.expected);
}

}  // namespace
