#include "tui/screen/frame.hpp"

#include <gtest/gtest.h>

#include "fake_transcript.hpp"
#include "term/grid.hpp"

namespace tavik::tui::screen {
namespace {

using Rows = std::vector<std::string>;
using testing::FakeTranscript;

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct FrameFixture {
  FakeTranscript transcript;
  ScrollState scroll;
  MouseSelection selection;
  FrameInputs in;

  FrameFixture() {
    in.transcript = &transcript;
    in.scroll = &scroll;
    in.selection = &selection;
    in.header.provider_name = "openai";
    in.header.model_name = "gpt-x";
    in.footer_status.working_directory = "/home/me/proj";
  }
  Rows draw(std::uint16_t w, std::uint16_t h, FrameOutput* out = nullptr) {
    term::Buffer b(term::Rect{0, 0, w, h});
    FrameOutput o = render_frame(b, b.area(), in, Palette::for_theme(0));
    if (out) *out = o;
    last = b;
    Rows rows;
    for (auto& r : term::grid(b)) rows.push_back(trim(r));
    return rows;
  }
  term::Buffer last;
};

TEST(RenderFrame, StandardScreenWithHeaderTranscriptComposerAndFooter) {
  FrameFixture fx;
  for (int i = 0; i < 6; ++i) fx.transcript.append("r" + std::to_string(i), {"line " + std::to_string(i)});
  FrameOutput out;
  Rows rows = fx.draw(40, 10, &out);
  EXPECT_EQ(rows, (Rows{
                      " * Tavik v0.1.2  openai  gpt-x",
                      "",
                      "line 2",
                      "line 3",
                      "line 4",
                      "line 5",
                      "┌──────────────────────────────────────┐",
                      "│>                                     │",
                      "└──────────────────────────────────────┘",
                      " me/proj",
                  }));
  EXPECT_EQ(fx.scroll.content_height, 6u);
  EXPECT_EQ(fx.scroll.scroll_offset, 2u) << "following the bottom keeps the last page";
  EXPECT_EQ(fx.scroll.last_transcript_area, (term::Rect{0, 2, 40, 4}));
  EXPECT_EQ(out.screen_text.size(), 4u);
  EXPECT_EQ(trim(out.screen_text[0]), "line 2");
  EXPECT_EQ(out.cursor, (term::Position{3, 7}));
  EXPECT_EQ(out.composer_text_area, (term::Rect{3, 7, 36, 1}));
  EXPECT_EQ(fx.last.at(1, 0).fg, term::Color::rgb(224, 82, 82)) << "idle star";

  // Scrolled to the top the first rows show and the footer offers the jump back.
  layout_and_scroll::apply_scroll_action(fx.scroll, ScrollAction::ScrollToTop, *fx.scroll.last_transcript_area);
  rows = fx.draw(40, 10);
  EXPECT_EQ(rows[2], "line 0");
  EXPECT_EQ(rows[9], " ↓ Jump to bottom  me/proj");
}

TEST(RenderFrame, HeaderBadgeAndNotes) {
  FrameFixture fx;
  fx.transcript.append("a", {"x"});
  fx.in.coordinator_mode = true;
  fx.in.ultraplan_planning = true;
  fx.in.header.model_note = "(fast)";
  fx.in.header.status_note = "syncing";
  Rows rows = fx.draw(70, 8);
  EXPECT_EQ(rows[0], " * Tavik v0.1.2  openai  gpt-x (fast)  syncing       Coordinator Mode");
  fx.in.coordinator_mode = false;
  rows = fx.draw(40, 8);
  EXPECT_EQ(rows[0], " * Tavik v0.1.2  openai  gpt-x (fast)  s") << "no room: the badge follows and is cut";
}

TEST(RenderFrame, LandingScreenForANewSession) {
  FrameFixture fx;
  Rows rows = fx.draw(100, 12);
  EXPECT_EQ(rows[0], "* Tavik");
  // Card 88 wide starting at column 6.
  std::size_t top = 0;
  while (top < rows.size() && rows[top].find("┌") == std::string::npos) ++top;
  ASSERT_LT(top, rows.size());
  EXPECT_EQ(rows[top].find("┌"), 6u);
  EXPECT_NE(rows[top - 2].find("What's the plan for today?"), std::string::npos);
  EXPECT_NE(rows[top + 3].find("provider: openai  ·  model: gpt-x  ·  effort: auto"), std::string::npos);
  EXPECT_EQ(rows[11], " me/proj");

  // A tiny frame draws without fault.
  for (std::uint16_t w : {0, 1, 4}) {
    for (std::uint16_t h : {0, 1, 2, 3}) fx.draw(w, h);
  }
  rows = fx.draw(4, 6);
  EXPECT_EQ(rows[2], "┌──┐") << "a 4-column frame gets a 4-column card";
}

TEST(RenderFrame, EmptyStateWhenOnlyAPanelShows) {
  FrameFixture fx;
  fx.in.task_panel_rows = 2;
  fx.in.now_ms = 0;
  Rows rows = fx.draw(40, 20);
  // Transcript region rows 2..13 (12 rows): the title on its row 12/2-2 = 4.
  EXPECT_EQ(rows[6], "            No messages yet");
  EXPECT_EQ(rows[8], "     Type a prompt and press Enter");
  EXPECT_EQ(rows[10], "            • • • • • • • •");
  EXPECT_EQ(fx.last.at(12, 6).fg, Palette::for_theme(0).color(Role::Inactive)) << "highlight not yet entered";
  fx.in.now_ms = 120 * 4;
  fx.draw(40, 20);
  EXPECT_EQ(fx.last.at(12, 6).fg, Palette::for_theme(0).color(Role::Brand)) << "the highlight reaches the first letter";
  EXPECT_EQ(fx.last.at(20, 10).fg, Palette::for_theme(0).color(Role::Brand)) << "dot 4 of 8";
  // A region 4 rows high and under 28 columns: "Ready" on its middle row.
  rows = fx.draw(20, 12);
  EXPECT_NE(rows[4].find("Ready"), std::string::npos);
}

TEST(RenderFrame, AgentViewAndPermissionModal) {
  FrameFixture fx;
  fx.transcript.append("a", {"x"});
  fx.in.overlays.agent_view = true;
  fx.in.panels.agent_view = [](term::Buffer& b, term::Rect r) { b.set_string(r.x, r.y, "AGENTS", term::Style{}); };
  Rows rows = fx.draw(30, 8);
  EXPECT_EQ(rows[0], "AGENTS");
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << "nothing else is drawn";

  FrameFixture modal;
  modal.in.overlays.permission_modal = 2;
  term::Rect got;
  modal.in.panels.permission_modal = [&](term::Buffer& b, term::Rect r, std::uint64_t) {
    got = r;
    b.set_string(r.x, r.y, "Allow Bash?", term::Style{});
  };
  rows = modal.draw(30, 12);
  EXPECT_EQ(rows[0], " * Tavik v0.1.2  openai  gpt-x") << "a modal over an empty transcript: standard screen";
  EXPECT_EQ(rows[2], "Allow Bash?");
  EXPECT_EQ(got, (term::Rect{0, 2, 30, 6}));
}

// A transcript selection copies its rows whole (the ends' columns only shape the highlight).
TEST(RenderFrame, TranscriptSelectionIsCopiedOnce) {
  FrameFixture fx;
  fx.transcript.append("a", {"hello world"});
  fx.selection.anchor = term::Position{0, 2};
  fx.selection.end = term::Position{4, 2};
  fx.selection.copy_pending = true;
  FrameOutput out;
  fx.draw(30, 10, &out);
  EXPECT_EQ(out.copied, "hello world");
  EXPECT_TRUE(fx.last.at(0, 2).modifier & term::Modifier::Reversed);
  EXPECT_FALSE(fx.last.at(5, 2).modifier & term::Modifier::Reversed);
  fx.draw(30, 10, &out);
  EXPECT_FALSE(out.copied);
}

// Rows of a selection that scroll out of view are kept, so the copy still holds them: above
// when the view moves down, below when it moves up.
TEST(RenderFrame, SelectedRowsThatScrollOutAreStillCopied) {
  struct Case {
    const char* name;
    std::uint64_t from_offset;
    std::uint64_t to_offset;
    std::uint16_t anchor_row;
    std::uint16_t end_row;
    std::string copied;
  };
  // 12 rows "row 0".."row 11" in a transcript area of screen rows 2..5.
  const std::vector<Case> cases = {
      {"scrolled down two rows", 0, 2, 2, 4, "row 0\nrow 1\nrow 2"},
      {"scrolled up two rows", 8, 6, 3, 5, "row 9\nrow 10\nrow 11"},
      // The area then shows none of the selection: the rows its ends are held on are not copied.
      {"scrolled down past the whole selection", 0, 4, 2, 3, "row 0\nrow 1"},
      {"scrolled down past it in two steps", 0, 2, 2, 3, "row 0\nrow 1"},
      {"scrolled up past the whole selection", 8, 4, 4, 5, "row 10\nrow 11"},
  };
  for (const auto& c : cases) {
    FrameFixture fx;
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) lines.push_back("row " + std::to_string(i));
    fx.transcript.append("a", lines);
    fx.scroll.follow_bottom = false;
    fx.scroll.scroll_offset = c.from_offset;
    fx.draw(30, 10);
    fx.selection.anchor = term::Position{0, c.anchor_row};
    fx.selection.end = term::Position{3, c.end_row};
    fx.scroll.scroll_offset = c.to_offset;
    if (std::string_view(c.name) == "scrolled down past it in two steps") {
      fx.draw(30, 10);
      fx.scroll.scroll_offset = 4;
    }
    fx.selection.copy_pending = true;
    FrameOutput out;
    fx.draw(30, 10, &out);
    EXPECT_EQ(out.copied, c.copied) << c.name;
  }
}

// The highlight follows the selection as it scrolls: none once the whole selection is out of
// view, and an end carried out of the area marks its edge row to the area's far side.
TEST(RenderFrame, TheHighlightOfAScrolledSelection) {
  auto reversed_cells = [](const term::Buffer& b, std::uint16_t row) {
    std::string marks;
    for (std::uint16_t x = 0; x < 30; ++x) marks += (b.at(x, row).modifier & term::Modifier::Reversed) ? '#' : '.';
    return marks;
  };
  auto fixture = [](std::uint64_t offset) {
    auto fx = std::make_unique<FrameFixture>();
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) lines.push_back("row " + std::to_string(i));
    fx->transcript.append("a", lines);
    fx->scroll.follow_bottom = false;
    fx->scroll.scroll_offset = offset;
    fx->draw(30, 10);
    return fx;
  };
  const std::string none(30, '.');

  // Rows 2..3 selected, then the view moves four rows down: nothing of it shows.
  auto gone = fixture(0);
  gone->selection.anchor = term::Position{1, 2};
  gone->selection.end = term::Position{3, 3};
  gone->scroll.scroll_offset = 4;
  gone->draw(30, 10);
  for (std::uint16_t y = 2; y < 6; ++y) EXPECT_EQ(reversed_cells(gone->last, y), none) << y;

  // Dragged up from row 5 (column 2) to row 3 (column 1), then the view moves one row up: the
  // press's row leaves at the bottom, and the bottom row is marked to the far side.
  auto held = fixture(6);
  held->selection.anchor = term::Position{2, 5};
  held->selection.end = term::Position{1, 3};
  held->scroll.scroll_offset = 5;
  held->selection.copy_pending = true;
  FrameOutput out;
  held->draw(30, 10, &out);
  EXPECT_EQ(out.copied, "row 7\nrow 8\nrow 9");
  EXPECT_EQ(reversed_cells(held->last, 4), "." + std::string(29, '#'));
  EXPECT_EQ(reversed_cells(held->last, 5), std::string(30, '#'));
}

}  // namespace
}  // namespace tavik::tui::screen
