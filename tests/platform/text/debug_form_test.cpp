#include "platform/text/text.hpp"
#include "platform/text/control_escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::text {
namespace {

TEST(Utf8, DebugQuotedEscapesWhatDoesNotPrint) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The explicit length 3 keeps the leading NUL; built from the bare literal, the string would be
  // empty. In the truncated sequence E2 82 each byte gets its own escape, and the z after it
  // prints as usual.
  const std::vector<Case> cases = {
      {"plain 'single'", "\"plain 'single'\""},
      {"a\"b\\c\t\r\n", "\"a\\\"b\\\\c\\t\\r\\n\""},
      {std::string("\0\x1b\x7f", 3), "\"\\0\\u{1b}\\u{7f}\""},
      {"e\xCC\x81", "\"e\\u{301}\""},                                   // combining mark
      {"\xC2\xA0\xC2\xAD\xE2\x80\x8B", "\"\\u{a0}\\u{ad}\\u{200b}\""},  // separators, format
      {"\xEE\x80\x80", "\"\\u{e000}\""},                                // private use
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
       "\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\""},
      {"a\xFF\xE2\x82z", "\"a\\xFF\\xE2\\x82z\""},  // bytes that are not UTF-8, as in a path
      // Marks that extend (U+FF9E) are escaped; spacing marks (U+0903) and skin tones print.
      {"\xEF\xBE\x9E\xE0\xA4\x83\xE2\x80\xA8'", "\"\\u{ff9e}\xE0\xA4\x83\\u{2028}'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

TEST(DebugForm, EscapeControlsLeavesOnlyPrintableTextForATerminalLine) {
  struct Case {
    const char* name;
    std::string in;
    bool keep_line_feeds;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain text stays", "job-1 caf\xC3\xA9 \xE4\xB8\xAD", false, "job-1 caf\xC3\xA9 \xE4\xB8\xAD"},
      {"escape sequence", "a\x1b[31mb\x07", false, "a\\u{1b}[31mb\\u{7}"},
      {"nul and del", std::string("x\0y\x7f", 4), false, "x\\u{0}y\\u{7f}"},
      {"8-bit CSI as a character", "\xC2\x9B" "2J", false, "\\u{9b}2J"},
      {"8-bit CSI as a raw byte", "\x9B" "2J", false, "\\x9B2J"},
      {"line feed escaped", "a\nb\rc", false, "a\\u{a}b\\u{d}c"},
      {"line feed kept when asked", "a\nb\rc", true, "a\nb\\u{d}c"},
      {"tab", "a\tb", false, "a\\u{9}b"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in, c.keep_line_feeds), c.out) << c.name;
}

}  // namespace
}  // namespace tavik::text
