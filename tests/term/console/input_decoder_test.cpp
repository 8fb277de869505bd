// The input decoder, table-driven: bytes in, events out.

#include "term/input_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::term {
namespace {

// Feeds `bytes` whole, drains the events, and (when `expire`) resolves what is left as the
// reader does after the escape timeout.
std::vector<std::string> decode(std::string_view bytes, bool expire = true) {
  // A new decoder for each call keeps bytes held over from one case from leaking into the next.
  InputDecoder d;
  d.feed(bytes);
  std::vector<std::string> out;
  while (auto e = d.next()) out.push_back(describe(*e));
  // After the drain, bytes that might still grow into something longer stay held: a lone "\x1b", a
  // bare "\x1b[", or the cut UTF-8 tail "\xe2\x82". Without expire() and the second drain, the
  // "lone escape" case would return an empty list instead of Key(Esc, Press).
  if (expire && d.pending()) {
    d.expire();
    while (auto e = d.next()) out.push_back(describe(*e));
  }
  return out;
}

// The same bytes fed one at a time must give the same events: a read can end anywhere.
std::vector<std::string> decode_bytewise(std::string_view bytes) {
  InputDecoder d;
  std::vector<std::string> out;
  for (char c : bytes) {
    // The view points at the loop variable, which is gone after this iteration, so bytes held over
    // to the next feed must not be read through it. The drain after each byte matters too: an
    // event given too early, such as Esc for the first byte of "\x1b[A", would show up as a
    // difference from the table.
    d.feed(std::string_view(&c, 1));
    while (auto e = d.next()) out.push_back(describe(*e));
  }
  // Expiry comes only after the last byte. Calling it inside the loop would resolve every ESC by
  // itself and break all escape sequences apart.
  if (d.pending()) {
    d.expire();
    while (auto e = d.next()) out.push_back(describe(*e));
  }
  return out;
}

// One row of the table. The events are compared as a whole list of describe() texts, so a missing,
// extra or reordered event fails the row.
struct Case {
  const char* name;
  // A plain literal converted to std::string stops at its first NUL, so a row that holds "\x00"
  // needs the s suffix to keep its full length.
  std::string bytes;
  std::vector<std::string> events;
};

class DecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderTable, DecodesWholeAndByteByByte) {
  const Case& c = GetParam();
  EXPECT_EQ(decode(c.bytes), c.events) << c.name;
  EXPECT_EQ(decode_bytewise(c.bytes), c.events) << c.name << " (byte by byte)";
}

using namespace std::string_literals;

// Modifier parameters are one more than a bit sum (Shift 1, Alt 2, Ctrl 4, Super 8, caps lock 64,
// num lock 128): "1;5A" has 5 - 1 = 4, Ctrl+Up, and "97;65u" has 64, caps. Mouse positions arrive
// 1-based and are reported 0-based, so "<0;10;5M" is at 9,4; a final "m" means release. In the X10
// form each value is a byte offset by 32: "!" is 33, giving 1, then column 0. In the invalid UTF-8
// row "\xff" and "\x80" give a replacement character each, while the cut "\xe2\x82" gives one for
// both bytes.
INSTANTIATE_TEST_SUITE_P(
    Keys, DecoderTable,
    ::testing::Values(
        // Plain text, control bytes and the legacy meaning of ESC as Alt.
        Case{
            "ascii",
            "aZ 1",
            {"Key(Char('a'), Press)", "Key(Shift+Char('Z'), Press)", "Key(Char(' '), Press)", "Key(Char('1'), Press)"}},
        Case{"enter tab backspace",
             "\r\t\x7f\x08",
             {"Key(Enter, Press)", "Key(Tab, Press)", "Key(Backspace, Press)", "Key(Backspace, Press)"}},
        Case{"control letters",
             "\x03\x04\x0f\x1a\n",
             {"Key(Ctrl+Char('c'), Press)", "Key(Ctrl+Char('d'), Press)", "Key(Ctrl+Char('o'), Press)",
              "Key(Ctrl+Char('z'), Press)", "Key(Ctrl+Char('j'), Press)"}},
        Case{"ctrl space and ctrl digits",
             "\x00\x1c\x1f"s,
             {"Key(Ctrl+Char(' '), Press)", "Key(Ctrl+Char('4'), Press)", "Key(Ctrl+Char('7'), Press)"}},
        Case{"lone escape", "\x1b", {"Key(Esc, Press)"}},
        Case{"two escapes", "\x1b\x1b", {"Key(Esc, Press)", "Key(Esc, Press)"}},
        Case{"alt letters",
             "\x1bo\x1bV\x1b\r\x1b\x7f",
             {"Key(Alt+Char('o'), Press)", "Key(Alt+Shift+Char('V'), Press)", "Key(Alt+Enter, Press)",
              "Key(Alt+Backspace, Press)"}},
        Case{"alt ctrl", "\x1b\x03", {"Key(Ctrl+Alt+Char('c'), Press)"}},
        Case{"alt bracket at the end", "\x1b[", {"Key(Alt+Char('['), Press)"}},
        Case{"alt shift o at the end", "\x1bO", {"Key(Alt+Shift+Char('O'), Press)"}},
        // UTF-8.
        Case{"utf8", "é€😀", {"Key(Char('é'), Press)", "Key(Char('€'), Press)", "Key(Char('😀'), Press)"}},
        Case{"fullwidth digit", "\xef\xbc\x95", {"Key(Char('５'), Press)"}},
        Case{"alt utf8", "\x1b\xc3\xa9", {"Key(Alt+Char('é'), Press)"}},
        Case{"invalid utf8",
             "\xff\x80x\xe2\x82",
             {"Key(Char('\xef\xbf\xbd'), Press)", "Key(Char('\xef\xbf\xbd'), Press)", "Key(Char('x'), Press)",
              "Key(Char('\xef\xbf\xbd'), Press)"}},
        Case{"utf8 broken by ascii", "\xe2\x82x", {"Key(Char('\xef\xbf\xbd'), Press)", "Key(Char('x'), Press)"}},
        Case{"overlong and surrogate",
             "\xc0\xaf\xed\xa0\x80",
             {"Key(Char('\xef\xbf\xbd'), Press)", "Key(Char('\xef\xbf\xbd'), Press)",
              "Key(Char('\xef\xbf\xbd'), Press)"}},
        // CSI and SS3 keys, with xterm modifiers.
        Case{"arrows",
             "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD",
             {"Key(Up, Press)", "Key(Down, Press)", "Key(Right, Press)", "Key(Left, Press)", "Key(Up, Press)",
              "Key(Left, Press)"}},
        Case{"modified arrows",
             "\x1b[1;5A\x1b[1;2D\x1b[1;3C\x1b[1;9B",
             {"Key(Ctrl+Up, Press)", "Key(Shift+Left, Press)", "Key(Alt+Right, Press)", "Key(Super+Down, Press)"}},
        Case{"home end",
             "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1b[1;5H",
             {"Key(Home, Press)", "Key(End, Press)", "Key(Home, Press)", "Key(End, Press)", "Key(Home, Press)",
              "Key(End, Press)", "Key(Home, Press)", "Key(End, Press)", "Key(Ctrl+Home, Press)"}},
        Case{"editing keys",
             "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[3;2~\x1b[5;5~",
             {"Key(Insert, Press)", "Key(Delete, Press)", "Key(PageUp, Press)", "Key(PageDown, Press)",
              "Key(Shift+Delete, Press)", "Key(Ctrl+PageUp, Press)"}},
        Case{"backtab", "\x1b[Z", {"Key(Shift+BackTab, Press)"}},
        Case{
            "function keys",
            "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~"
            "\x1b[24~\x1b[1;2P\x1b[11~\x1b[[A\x1b[13;5~",
            {"Key(F1, Press)", "Key(F2, Press)", "Key(F3, Press)", "Key(F4, Press)", "Key(F5, Press)", "Key(F6, Press)",
             "Key(F7, Press)", "Key(F8, Press)", "Key(F9, Press)", "Key(F10, Press)", "Key(F11, Press)",
             "Key(F12, Press)", "Key(Shift+F1, Press)", "Key(F1, Press)", "Key(F1, Press)", "Key(Ctrl+F3, Press)"}},
        Case{"keypad enter", "\x1bOM", {"Key(Enter, Press)"}},
        // The kitty keyboard protocol.
        Case{"kitty keys",
             "\x1b[27u\x1b[13;2u\x1b[99;5u\x1b[9;2u\x1b[127u\x1b[13u",
             {"Key(Esc, Press)", "Key(Shift+Enter, Press)", "Key(Ctrl+Char('c'), Press)", "Key(Shift+BackTab, Press)",
              "Key(Backspace, Press)", "Key(Enter, Press)"}},
        Case{"kitty event kinds",
             "\x1b[97;1:1u\x1b[97;1:2u\x1b[97;1:3u\x1b[1;1:3A\x1b[3;1:2~",
             {"Key(Char('a'), Press)", "Key(Char('a'), Repeat)", "Key(Char('a'), Release)", "Key(Up, Release)",
              "Key(Delete, Repeat)"}},
        Case{"kitty shifted key",
             "\x1b[111:79;6u\x1b[118:86;6u\x1b[98;6u",
             {"Key(Ctrl+Shift+Char('O'), Press)", "Key(Ctrl+Shift+Char('V'), Press)",
              "Key(Ctrl+Shift+Char('b'), Press)"}},
        Case{"kitty super and locks",
             "\x1b[97;9u\x1b[97;65u\x1b[97;129u",
             {"Key(Super+Char('a'), Press)", "Key(Char('a'), Press, caps)", "Key(Char('a'), Press, num)"}},
        Case{"kitty keypad and extended keys",
             "\x1b[57399u\x1b[57414u\x1b[57376u\x1b[57441;2u",
             {"Key(Char('0'), Press, keypad)", "Key(Enter, Press, keypad)", "Key(F13, Press)",
              "Key(Shift+Modifier, Press)"}},
        Case{"kitty unicode", "\x1b[233;3u", {"Key(Alt+Char('é'), Press)"}},
        Case{"xterm modify other keys",
             "\x1b[27;5;13~\x1b[27;2;9~\x1b[27;6;86~",
             {"Key(Ctrl+Enter, Press)", "Key(Shift+BackTab, Press)", "Key(Ctrl+Shift+Char('V'), Press)"}},
        // Other events.
        Case{"focus", "\x1b[I\x1b[O", {"FocusGained", "FocusLost"}},
        Case{"sgr mouse",
             "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<32;11;5M\x1b[<35;12;6M\x1b[<64;1;1M\x1b[<65;1;1M"
             "\x1b[<18;3;4M\x1b[<2;300;200M",
             {"Mouse(Down(Left) at 9,4)", "Mouse(Up(Left) at 9,4)", "Mouse(Drag(Left) at 10,4)",
              "Mouse(Moved(None) at 11,5)", "Mouse(ScrollUp(None) at 0,0)", "Mouse(ScrollDown(None) at 0,0)",
              "Mouse(Ctrl+Down(Right) at 2,3)", "Mouse(Down(Right) at 299,199)"}},
        Case{"x10 mouse",
             "\x1b[M !!\x1b[M#!!\x1b[Ma!!",
             {"Mouse(Down(Left) at 0,0)", "Mouse(Up(Left) at 0,0)", "Mouse(ScrollDown(None) at 0,0)"}},
        // Garbage is dropped without eating the keys around it.
        Case{
            "unknown sequences", "a\x1b[99x\x1b[?1;2$y\x1b[>1;2mb", {"Key(Char('a'), Press)", "Key(Char('b'), Press)"}},
        Case{"sequence broken by escape", "\x1b[1;\x1b[A", {"Key(Up, Press)"}},
        Case{"unknown ss3 is alt shift o", "\x1bOx", {"Key(Alt+Shift+Char('O'), Press)", "Key(Char('x'), Press)"}},
        Case{"overlong sequence", "\x1b[" + std::string(400, '1') + "Ax", {"Key(Char('x'), Press)"}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "lone
      // escape" becomes "lone_escape". Names must also stay unique after this, so two rows may not
      // differ only in spaces or punctuation.
      std::string n = info.param.name;
      for (char& c : n) {
        // The cast is needed because isalnum is undefined for negative values other than EOF,
        // which a plain char can hold.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return n;
    });

// Feeds "\x1b[1;5A" in three pieces. An empty next() together with a true pending() means
// "incomplete so far", which a caller must tell apart from "nothing there", where both are empty
// or false.
TEST(InputDecoder, HoldsCutSequencesUntilTheRestArrives) {
  InputDecoder d;
  d.feed("\x1b[1;");
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.pending());
  d.feed("5");
  EXPECT_FALSE(d.next());
  d.feed("A");
  auto e = d.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(describe(*e), "Key(Ctrl+Up, Press)");
  // The final byte uses up the whole sequence; anything left here would be put in front of the
  // next feed and spoil the lone ESC check below.
  EXPECT_FALSE(d.pending());

  // A lone ESC waits for the timeout; the bytes that follow before it decide.
  d.feed("\x1b");
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.pending());
  // No expire() was called in between, so the held ESC joins "[B" and gives Down. Had it expired
  // first, the result would be Esc followed by the plain keys "[" and "B".
  d.feed("[B");
  e = d.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(describe(*e), "Key(Down, Press)");
}

TEST(InputDecoder, PasteIsOneEventWhateverItHolds) {
  // Escape sequences, control bytes and the start marker inside a paste are its text; line ends
  // become "\n".
  std::string inner = "line1\r\nline2\rline3\n\x1b[A\x03\x1b[200~tab\there";
  // The keys x and y on either side show that the paste takes neither the byte before its start
  // marker nor the one after its end marker.
  std::string bytes = "x\x1b[200~" + inner + "\x1b[201~y";
  std::vector<Event> events;
  InputDecoder d;
  d.feed(bytes);
  while (auto e = d.next()) events.push_back(*e);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(describe(events[0]), "Key(Char('x'), Press)");
  ASSERT_TRUE(std::holds_alternative<PasteEvent>(events[1]));
  // "\r\n" collapses to one "\n", a lone "\r" also becomes "\n", and an existing "\n" is kept, so
  // the three kinds of line end give exactly three newlines. The inner start marker does not nest:
  // the first end marker closes the paste.
  EXPECT_EQ(std::get<PasteEvent>(events[1]).text, "line1\nline2\nline3\n\x1b[A\x03\x1b[200~tab\there");
  EXPECT_EQ(describe(events[2]), "Key(Char('y'), Press)");

  // The same, fed in every split of two pieces (the end marker cut anywhere).
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    InputDecoder s;
    std::vector<Event> got;
    // Cuts at 0 and at the full length make one piece empty, so an empty feed must be harmless.
    // Cut 13 falls between the "\r" and "\n" after line1 and must still give one newline, even
    // though the events are drained in between. Cut 3 leaves "\x1b[" of the start marker waiting,
    // which must not come out as Alt+[.
    s.feed(std::string_view(bytes).substr(0, cut));
    while (auto e = s.next()) got.push_back(*e);
    s.feed(std::string_view(bytes).substr(cut));
    while (auto e = s.next()) got.push_back(*e);
    ASSERT_EQ(got, events) << "cut at " << cut;
  }
}

TEST(InputDecoder, HugePasteInChunksIsOneEvent) {
  std::string body;
  // Stops at the first whole line that reaches 3 MiB. The lines end in "\n" only, so normalising
  // changes nothing and the delivered text can be compared with body directly.
  for (int i = 0; body.size() < (3u << 20); ++i) body += "line " + std::to_string(i) + " \x1b[B\n";
  std::string bytes = "\x1b[200~" + body + "\x1b[201~\r";
  InputDecoder d;
  std::vector<Event> got;
  for (std::size_t at = 0; at < bytes.size(); at += 4093) {
    // Lines here are 11 to 16 bytes long and 4093 is a multiple of none of these lengths, so the
    // chunk ends keep shifting within the lines and also land inside "\x1b[B". substr shortens the
    // last chunk to what is left.
    d.feed(std::string_view(bytes).substr(at, 4093));
    while (auto e = d.next()) got.push_back(std::move(*e));
  }
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<PasteEvent>(got[0]));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts of several megabytes on a
  // mismatch.
  EXPECT_TRUE(std::get<PasteEvent>(got[0]).text == body);
  // The same "\r" that would be a line end inside the paste is the Enter key once the end marker
  // has passed.
  EXPECT_EQ(describe(got[1]), "Key(Enter, Press)");
  EXPECT_FALSE(d.pending());
}

TEST(InputDecoder, PasteWithoutEndMarkerIsDeliveredOnExpiry) {
  InputDecoder d;
  // The tail "\x1b[20" is the beginning of the end marker "\x1b[201~", so the decoder cannot yet
  // tell whether it is text.
  d.feed("\x1b[200~abc\x1b[20");
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.in_paste());
  d.expire();
  auto e = d.next();
  ASSERT_TRUE(e);
  ASSERT_TRUE(std::holds_alternative<PasteEvent>(*e));
  // On expiry the unfinished marker is given back as text: 3 bytes of "abc" plus the 4 held ones.
  // Dropping them would lose pasted data.
  EXPECT_EQ(std::get<PasteEvent>(*e).text, "abc\x1b[20");
  EXPECT_FALSE(d.pending());
  // Expiry must also leave paste mode, or this q would be collected as text of a paste that never
  // ends and no key would arrive again.
  d.feed("q");
  e = d.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(describe(*e), "Key(Char('q'), Press)");
}

TEST(InputDecoder, RepliesAreKeptApartFromInput) {
  InputDecoder d;
  // Three terminal replies stand between two typed keys: a cursor position, keyboard flags and
  // device attributes.
  d.feed("a\x1b[12;40R\x1b[?7u\x1b[?62;22cb");
  std::vector<std::string> keys;
  while (auto e = d.next()) keys.push_back(describe(*e));
  // Draining next() until it is empty must reach b, so a reply may not show up as an event or as
  // an early end of the events.
  EXPECT_EQ(keys, (std::vector<std::string>{"Key(Char('a'), Press)", "Key(Char('b'), Press)"}));
  auto r = d.next_reply();
  ASSERT_TRUE(r);
  // Replies come out in the order they arrived, with row and column turned from 1-based to
  // 0-based: "12;40" becomes 11, 39.
  EXPECT_EQ(std::get<CursorPositionReply>(*r), (CursorPositionReply{11, 39}));
  r = d.next_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<KeyboardFlagsReply>(*r).flags, 7u);
  r = d.next_reply();
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<DeviceAttributesReply>(*r));
  EXPECT_FALSE(d.next_reply());

  // Row 1 reads as F3 with modifiers unless a position query is outstanding.
  d.feed("\x1b[1;5R");
  auto e = d.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(describe(*e), "Key(Ctrl+F3, Press)");
  // "\x1b[1;5R" has two readings: F3 with modifier 5 (Ctrl), or a cursor at row 1, column 5. This
  // call selects the second, so the same bytes now give no event but a reply of 0, 4. The report
  // for row 12 above needed no such hint.
  d.expect_cursor_report(true);
  d.feed("\x1b[1;5R");
  EXPECT_FALSE(d.next());
  r = d.next_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<CursorPositionReply>(*r), (CursorPositionReply{0, 4}));
}

}  // namespace
}  // namespace tavik::term
