// The inline transcript pager: what it draws (the box, the hint row, the transcript at the
// bottom, the empty case, a terminal too small for a transcript row) and how its keys scroll,
// switch the verbosity and close it.

#include "tui/runner/inline_pager.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tui/render/theme.hpp"
#include "tui/state/stream.hpp"

namespace tavik::tui::runner {
namespace {

using term::KeyCode;
using term::KeyEvent;

// The pager is driven without a terminal: a transcript is built, drawn into a buffer, read back as
// text and then scrolled with key events. Drawing does more than show the pager, since it also
// measures the content and page heights that the scrolling keys are limited by. A test therefore
// draws first, then sends keys, and draws again when it wants to see the new position.
std::string row(const term::Buffer& buf, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.cell(x, y)->symbol;
  return out;
}

std::string screen(const term::Buffer& buf) {
  std::string out;
  for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) out += row(buf, y) + "\n";
  return out;
}

// Each prompt carries its own number, so a test can tell from the text which end of the transcript
// is on screen.
TranscriptState prompts(int n) {
  TranscriptState st;
  for (int i = 0; i < n; ++i) {
    protocol::UserMessage u;
    u.uuid = "u" + std::to_string(i);
    u.message.content.push_back(protocol::UserTextBlock{"prompt number " + std::to_string(i)});
    state::push_entry(st, std::move(u));
  }
  return st;
}

// Draws `pager` at `w`x`h` as the loop does: a frame, then the offset clamped.
void draw(InlinePager& pager, term::Buffer& buf) {
  const ThemeStyles styles = theme::theme_styles(ThemeName::Dark);
  draw_inline_pager(pager, buf, buf.area(), styles, {});
  clamp_pager_offset(pager);
}

TEST(InlinePager, OpensAtTheEndAndScrollsWithinTheTranscript) {
  InlinePager pager = open_inline_pager(prompts(40));
  // Of the twelve rows, the first and last are the box's borders and row 10 is the hint, which
  // leaves the rows between for the transcript.
  term::Buffer buf(term::Rect{0, 0, 100, 12});
  draw(pager, buf);
  const std::string shown = screen(buf);
  EXPECT_NE(row(buf, 0).find(" Transcript pager "), std::string::npos) << shown;
  EXPECT_NE(row(buf, 10).find("q/Esc/Ctrl+O to close  •  Ctrl+E toggle verbosity  •  ↑/↓ j/k PgUp/PgDn scroll"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("prompt number 39"), std::string::npos) << "opens at the bottom\n" << shown;
  EXPECT_EQ(shown.find("prompt number 0\n"), std::string::npos) << shown;
  // The next line subtracts unsigned numbers, so the content has to be taller than the page or the
  // result would wrap to a huge offset.
  ASSERT_GT(pager.content, pager.page);
  const std::uint64_t bottom = pager.content - pager.page;
  EXPECT_EQ(pager.offset, bottom);

  struct Step {
    KeyEvent key;
    std::uint64_t offset;
    bool redraw;
  };
  const std::uint64_t page = pager.page;
  // The steps build on one another: each starts at the offset the step before it left. Two steps
  // up give bottom - 2, and PageDown from there stops at bottom instead of going a full page
  // further.
  const std::vector<Step> steps = {
      {KeyEvent::key(KeyCode::Down), bottom, false},  // already at the bottom: nothing to draw
      {KeyEvent::character(U'j'), bottom, false},
      {KeyEvent::key(KeyCode::Up), bottom - 1, true},
      {KeyEvent::character(U'k'), bottom - 2, true},
      {KeyEvent::key(KeyCode::PageDown), bottom, true},
      {KeyEvent::key(KeyCode::PageUp), bottom - page, true},
      {KeyEvent::key(KeyCode::Home), bottom - page, false},  // Home and End do nothing here
      {KeyEvent::key(KeyCode::End), bottom - page, false},
      {KeyEvent::character(U'o'), bottom - page, false},
  };
  for (const Step& step : steps) {
    // The flag is cleared before each key so that a value left by an earlier step is not mistaken
    // for this one's.
    pager.redraw = false;
    EXPECT_EQ(handle_pager_key(pager, step.key), PagerKey::Ignored);
    EXPECT_EQ(pager.offset, step.offset);
    EXPECT_EQ(pager.redraw, step.redraw);
  }
  // One row below the top, a whole page up has to stop at 0. Plain unsigned subtraction would wrap
  // round instead.
  pager.offset = 1;
  handle_pager_key(pager, KeyEvent::key(KeyCode::PageUp));
  EXPECT_EQ(pager.offset, 0u) << "never above the top";
  pager.redraw = false;
  handle_pager_key(pager, KeyEvent::key(KeyCode::Up));
  EXPECT_FALSE(pager.redraw) << "Up at the top draws nothing";
  draw(pager, buf);
  EXPECT_NE(screen(buf).find("prompt number 0"), std::string::npos) << screen(buf);
}

TEST(InlinePager, CtrlETogglesItsOwnVerbosityAndTheClosingKeysClose) {
  InlinePager pager = open_inline_pager(prompts(3));
  EXPECT_EQ(handle_pager_key(pager, KeyEvent::character(U'e', term::mods::kControl)), PagerKey::Ignored);
  // The first press goes to 0 and the second to 2, so the toggle switches between two levels and
  // does not step through 1.
  EXPECT_EQ(pager.verbosity, 0);
  EXPECT_TRUE(pager.redraw);
  handle_pager_key(pager, KeyEvent::character(U'e', term::mods::kControl));
  EXPECT_EQ(pager.verbosity, 2);
  for (const KeyEvent& key : {KeyEvent::character(U'q'), KeyEvent::key(KeyCode::Esc),
                              KeyEvent::character(U'o', term::mods::kControl)}) {
    EXPECT_EQ(handle_pager_key(pager, key), PagerKey::Close);
  }
  // Releasing q is ignored, otherwise the release of a key pressed earlier could close the pager.
  KeyEvent released = KeyEvent::character(U'q');
  released.kind = term::KeyKind::Release;
  EXPECT_EQ(handle_pager_key(pager, released), PagerKey::Ignored);
}

TEST(InlinePager, AnEmptyTranscriptAndATinyTerminal) {
  InlinePager empty = open_inline_pager(TranscriptState{});
  term::Buffer buf(term::Rect{0, 0, 40, 8});
  draw(empty, buf);
  EXPECT_NE(row(buf, 1).find("No transcript yet"), std::string::npos) << screen(buf);
  // With nothing to scroll, Down must leave the offset at 0.
  handle_pager_key(empty, KeyEvent::key(KeyCode::Down));
  EXPECT_EQ(empty.offset, 0u);

  // Three rows leave room for the hint row only; two leave nothing inside the box.
  InlinePager small = open_inline_pager(prompts(5));
  term::Buffer three(term::Rect{0, 0, 60, 3});
  draw(small, three);
  EXPECT_NE(row(three, 1).find("q/Esc/Ctrl+O to close"), std::string::npos) << screen(three);
  EXPECT_EQ(screen(three).find("prompt number"), std::string::npos) << screen(three);
  term::Buffer two(term::Rect{0, 0, 60, 2});
  // The same pager is drawn again in a smaller buffer, as after a resize. Its keys must go on
  // working although not even the hint is visible.
  draw(small, two);
  EXPECT_EQ(screen(two).find("q/Esc"), std::string::npos) << screen(two);
  EXPECT_EQ(handle_pager_key(small, KeyEvent::character(U'q')), PagerKey::Close);
}

}  // namespace
}  // namespace tavik::tui::runner
