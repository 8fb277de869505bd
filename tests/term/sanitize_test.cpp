/*
 * Tests that text from outside cannot smuggle terminal control sequences onto the screen, at two
 * levels. The first test feeds strings to sanitize() and is_clean() and compares the results. The
 * others draw through a Terminal into an emulated screen and then inspect both what that screen
 * understood and the raw bytes it was sent, since either view alone could miss a leak.
 */
#include "term/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/term/vt_screen.hpp"
#include "term/buffer.hpp"
#include "term/paragraph.hpp"
#include "term/terminal.hpp"

namespace tavik::term {
namespace {

// One input with its expected result in both modes. Where the two results differ, the input holds
// a tab or a newline.
struct Case {
  const char* name;
  std::string in;
  std::string single;  // SingleLine result
  std::string layout;  // Layout result
};

TEST(Sanitize, RemovesControlsAndWholeSequences) {
  // Literals are split after some hex escapes because such an escape takes in all hex digits that
  // follow: "\x07b" would be the single byte 0x7B. A sequence goes with its parameters and
  // payload, not just its ESC; an unterminated OSC takes the rest of the string. Each invalid byte
  // becomes one U+FFFD, so two bad bytes give two. Layout mode keeps tab and newline but drops the
  // carriage return.
  const Case cases[] = {
      {"plain", "hello", "hello", "hello"},
      {"utf8 kept", "héllo 世界 👩‍💻", "héllo 世界 👩‍💻", "héllo 世界 👩‍💻"},
      {"sgr", "\x1b[31mred\x1b[0m", "red", "red"},
      {"cursor moves", "a\x1b[2J\x1b[H\x1b[10;20Hb\x1b[5Ac", "abc", "abc"},
      {"private mode", "x\x1b[?1049h\x1b[?25ly", "xy", "xy"},
      {"osc 52 clipboard bel",
       "a\x1b]52;c;ZXZpbA==\x07"
       "b",
       "ab", "ab"},
      {"osc 52 clipboard st", "a\x1b]52;c;ZXZpbA==\x1b\\b", "ab", "ab"},
      {"osc title", "\x1b]0;owned\x07title", "title", "title"},
      {"osc 8 hyperlink", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link", "link"},
      {"dcs", "a\x1bPq#0;2;0;0;0\x1b\\b", "ab", "ab"},
      {"apc pm sos", "a\x1b_G hi\x1b\\b\x1b^pm\x1b\\c\x1bXsos\x1b\\d", "abcd", "abcd"},
      {"unterminated osc eats rest", "safe\x1b]52;c;AAAA", "safe", "safe"},
      {"c1 csi code point",
       "a\xc2\x9b"
       "31mb",
       "ab", "ab"},
      {"c1 osc code point",
       "a\xc2\x9d"
       "52;c;QQ==\xc2\x9c"
       "b",
       "ab", "ab"},
      {"raw 8-bit csi byte",
       "a\x9b"
       "2Jb",
       "ab", "ab"},
      {"raw 8-bit osc byte",
       "a\x9d"
       "0;t\x07"
       "b",
       "ab", "ab"},
      {"other c1 dropped",
       "a\xc2\x85"
       "b",
       "ab", "ab"},
      {"charset designation", "a\x1b(0b\x1b(Bc", "abc", "abc"},
      {"two byte esc",
       "a\x1b"
       "7b\x1b"
       "cc",
       "abc", "abc"},
      {"lone esc at end", "ab\x1b", "ab", "ab"},
      {"esc before utf8", "a\x1b\xc3\xa9", "aé", "aé"},
      {"csi cut by control",
       "a\x1b[12\x07"
       "b",
       "ab", "ab"},
      {"c0 controls",
       "a\x01\x02\x07\x08\x7f"
       "b",
       "ab", "ab"},
      {"cr alone", "over\rwrite", "overwrite", "overwrite"},
      {"tab and newline", "a\tb\nc\r\nd", "abcd", "a\tb\nc\nd"},
      {"invalid utf8",
       "a\xff\xfe"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"osc cancelled by can",
       "a\x1b]0;x\x18"
       "b",
       "ab", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize(c.in, SanitizeMode::SingleLine), c.single) << c.name;
    EXPECT_EQ(sanitize(c.in, SanitizeMode::Layout), c.layout) << c.name;
    // is_clean() must agree with sanitize(): true exactly when sanitizing would change nothing.
    // For "over\rwrite" it has to be false.
    EXPECT_EQ(is_clean(c.in, SanitizeMode::SingleLine), c.in == c.single) << c.name;
  }
}

// Hostile text drawn through every path that reaches cells never makes the terminal see an
// escape sequence that is not the kit's own.
TEST(Sanitize, HostileTextNeverReachesTheTerminal) {
  // Mixes terminated OSC and DCS strings, CSI sequences, C1 controls both as UTF-8 code points and
  // as raw bytes, and a last OSC that is never closed. It begins with plain "ok " so that a check
  // can see that the visible text survived.
  const std::string hostile =
      "ok \x1b]52;c;cm0gLXJmIH4=\x07 \x1b]0;pwned\x07 \x1b[2J\x1b[H \xc2\x9b"
      "6n \x9b"
      "1;1H "
      "\x1bP+q544e\x1b\\ \x1b]8;;file:///etc/passwd\x07x \x1b]1337;File=:AAAA";
  testing::VtBackend backend(40, 6);
  auto term = Terminal::create(backend, Viewport::fullscreen());
  ASSERT_TRUE(term.ok());
  // Three ways into the cells: a plain string, a line of spans, and a wrapped paragraph whose
  // block title is hostile as well.
  ASSERT_TRUE(term->draw([&](Frame& f) {
                    f.buffer().set_string(0, 0, hostile, Style{});
                    Line line({Span(hostile), Span("\x1b[31m" + hostile, Style{}.bold())});
                    f.buffer().set_line(0, 1, line, 40);
                    Paragraph(Text::raw(hostile + "\n" + hostile))
                        .wrap()
                        .block(Block::bordered().title(Line(hostile)))
                        .render(Rect{0, 2, 40, 4}, f.buffer());
                  })
                  .ok());
  // The emulated screen keeps the OSC strings it was sent and the sequences it did not know;
  // drawing this frame should produce neither.
  const testing::VtScreen& s = backend.screen();
  EXPECT_TRUE(s.osc_strings().empty());
  EXPECT_TRUE(s.unknown_sequences().empty());
  // The screen was not cleared or homed by the text: row 0 holds what was drawn there.
  EXPECT_EQ(s.row(0).substr(0, 3), "ok ");
  // Only the kit's own sequences appear in the bytes: cursor moves, SGR, cursor visibility.
  const std::string& bytes = backend.bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    // These are tests on raw bytes, so a glyph whose UTF-8 form holds 0x9B would trip them too,
    // for example U+251B, which is E2 94 9B. Keep that in mind when changing what the frame draws.
    ASSERT_NE(b, 0x9B);
    ASSERT_NE(b, 0x9D);
    ASSERT_NE(b, 0x07) << "BEL at " << i;
    if (b == 0x1B) {
      ASSERT_LT(i + 1, bytes.size());
      ASSERT_EQ(bytes[i + 1], '[') << "non-CSI escape at " << i;
      // Steps over the parameters to the final byte: in "\x1b[1;3H" j stops at the H.
      std::size_t j = i + 2;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';' || bytes[j] == '?')) ++j;
      ASSERT_LT(j, bytes.size());
      EXPECT_NE(std::string("HBCmJKlhA").find(bytes[j]), std::string::npos) << "unexpected CSI final " << bytes[j];
      // Final byte J is allowed in general, as the kit may erase part of the screen, but "2J"
      // erases all of it and is contained in the hostile text.
      EXPECT_FALSE(bytes[j] == 'J' && bytes[j - 1] == '2') << "screen clear came from text";
    }
  }
}

// set_symbol() fills a cell without going through the string drawing functions, so the check has
// to hold where cells are written out.
TEST(Sanitize, DirectlySetUnsafeSymbolIsNotWritten) {
  testing::VtBackend backend(10, 2);
  auto term = Terminal::create(backend, Viewport::fullscreen());
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term->draw([&](Frame& f) { f.buffer().at(0, 0).set_symbol("\x1b]52;c;QQ==\x07"); }).ok());
  EXPECT_TRUE(backend.screen().osc_strings().empty());
  // Searching the bytes also catches a payload printed as plain text after its introducer was
  // removed, which the list of OSC strings would not show.
  EXPECT_EQ(backend.bytes().find("52;"), std::string::npos);
}

}  // namespace
}  // namespace tavik::term
