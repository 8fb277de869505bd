// Drawing the Agent View: row lines with their marks, the hint, the empty list and the peek.
#include "tui/agent_view/view_render.hpp"

#include <gtest/gtest.h>

#include "tui/agent_view/buffer_text.hpp"

namespace tavik::tui::agent_view {
namespace {

using testing::line_text;
using testing::screen_text;

AgentRow working_row() {
  AgentRow r;
  r.id = "bg-1";
  r.name = "fix";
  r.status_line = "running";
  r.pinned = true;
  r.activity = RowActivity::Active;
  r.group = RowGroup::Working;
  r.cwd = "/w";
  return r;
}

TEST(AgentViewRender, ASelectedRowFillsTheListWidthAndEndsInItsPullRequestMark) {
  AgentView view;
  view.rows = {working_row()};
  view.input = "x";  // no dispatch hint
  view.cursor = 1;
  term::Buffer buf(term::Rect{0, 0, 44, 16});  // list inner width 40
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), {}, cursor);
  // The row's line, below its group's header.
  std::uint16_t y = 0;
  while (y < 16 && line_text(buf, y).find("[job] fix") == std::string::npos) ++y;
  ASSERT_LT(y, 16) << screen_text(buf);
  EXPECT_TRUE(line_text(buf, y).starts_with("\u2502\u2502>* \u273d [job] fix \u2014 running   ")) << screen_text(buf);
  EXPECT_TRUE(buf.at(2, y).style().add & term::Modifier::Reversed);
  EXPECT_TRUE(buf.at(41, y).style().add & term::Modifier::Reversed);  // the padding is highlighted too
  EXPECT_EQ(buf.at(5, y).fg, term::Color(term::Color::Kind::Cyan));

  view.rows[0].pr_state = static_cast<std::uint8_t>(PullRequestDot::Merged);
  view.rows[0].pr_count = 3;
  render(view, buf, buf.area(), {}, cursor);
  const std::string line = line_text(buf, y);
  EXPECT_NE(line.find("  3 PR \u25cf\u2502"), std::string::npos) << line;
  EXPECT_EQ(buf.at(41, y).fg, term::Color(term::Color::Kind::Magenta));
}

// Each group's glyph keeps its own colour and attribute, whatever the row's selection adds.
TEST(AgentViewRender, EachGroupDrawsItsGlyphInItsOwnColourAndAttribute) {
  using term::Color;
  using term::Modifier;
  struct Case {
    RowGroup group;
    Color::Kind colour;
    bool dim;
  };
  const Case cases[] = {
      {RowGroup::Pinned, Color::Kind::Cyan, false},      {RowGroup::ReadyForReview, Color::Kind::Green, false},
      {RowGroup::NeedsInput, Color::Kind::Yellow, false}, {RowGroup::Working, Color::Kind::Cyan, false},
      {RowGroup::Idle, Color::Kind::Gray, true},          {RowGroup::Completed, Color::Kind::Green, false},
      {RowGroup::Failed, Color::Kind::Red, false},        {RowGroup::Stopped, Color::Kind::DarkGray, false},
  };
  for (const Case& c : cases) {
    AgentView view;
    view.rows = {working_row()};
    view.rows[0].group = c.group;
    view.input = "x";
    view.cursor = 1;
    term::Buffer buf(term::Rect{0, 0, 44, 16});
    std::optional<term::Position> cursor;
    render(view, buf, buf.area(), {}, cursor);
    std::uint16_t y = 0;
    while (y < 16 && line_text(buf, y).find("[job] fix") == std::string::npos) ++y;
    ASSERT_LT(y, 16) << screen_text(buf);
    const term::Style style = buf.at(5, y).style();
    SCOPED_TRACE(std::string(group_state_name(c.group)));
    EXPECT_EQ(buf.at(5, y).fg, Color(c.colour));
    EXPECT_FALSE(style.add & Modifier::Bold);
    EXPECT_EQ(bool(style.add & Modifier::Dim), c.dim);
  }
}

// The status message stands whole above the rows, wrapped, and nowhere in the input box, whose
// rows stay the input's; a click finds the rows under the notes where they are drawn.
TEST(AgentViewRender, TheStatusMessageStandsWholeAboveTheRowsAndTheInputBoxKeepsItsRows) {
  AgentView view;
  view.rows = {working_row()};
  view.status_message = "tavik: background supervisor scheduler is not installed. Run `tavik bg install` to keep "
                        "queued jobs moving END";
  term::Buffer buf(term::Rect{0, 0, 44, 30});  // list inner width 40
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), {}, cursor);
  const std::string text = screen_text(buf);
  std::string joined;
  std::optional<std::uint16_t> row_y;
  for (std::uint16_t y = 0; y < 30; ++y) {
    std::string line = line_text(buf, y);
    if (line.find("[job] fix") != std::string::npos) row_y = y;
    for (auto bar = line.find("\u2502"); bar != std::string::npos; bar = line.find("\u2502")) line.replace(bar, 3, " ");
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos) joined += line.substr(first, line.find_last_not_of(' ') + 1 - first) + " ";
  }
  EXPECT_NE(joined.find(*view.status_message), std::string::npos) << text;
  EXPECT_EQ(text.find("\u2026"), std::string::npos) << "cut nowhere\n" << text;
  ASSERT_TRUE(row_y) << text;
  // The row, below the hint and a blank, the message (three rows wrapped and a blank) and its
  // header.
  const auto hit = visible_row_at(view, 4, *row_y);
  ASSERT_TRUE(hit) << text;
  EXPECT_TRUE(std::holds_alternative<ItemLine>(build_rows(view)[*hit])) << text;
  EXPECT_FALSE(visible_row_at(view, 4, 4)) << "a note's row is no row";

  // A short message stands there too, once; the input box's two rows (26 and 27, above its
  // bottom border and the frame's) hold the two lines of the input, the message neither.
  view.status_message = "sent reply to bg-1";
  view.input = "first\nsecond";
  view.input_cursor = view.input.size();
  render(view, buf, buf.area(), {}, cursor);
  const std::string short_text = screen_text(buf);
  const auto at = short_text.find("sent reply to bg-1");
  ASSERT_NE(at, std::string::npos) << short_text;
  EXPECT_EQ(at, short_text.rfind("sent reply to bg-1")) << short_text;
  EXPECT_LT(at, short_text.find("[job] fix")) << short_text;
  EXPECT_TRUE(line_text(buf, 26).starts_with("\u2502\u2502first ")) << short_text;
  EXPECT_TRUE(line_text(buf, 27).starts_with("\u2502\u2502second ")) << short_text;
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, (term::Position{8, 27}));
}

// Text of more lines than the input box's two (from the external editor, or a paste) is all in
// view before Enter sends it: the box grows by what the list can spare while it keeps three rows,
// the list's rows and clicks follow, and the subagent browser still stands on the box.
TEST(AgentViewRender, AnInputOfManyLinesGrowsTheInputBoxSoAllOfItShows) {
  AgentView view;
  view.rows = {working_row()};
  view.input = "one\ntwo\nthree\nfour\nfive\n";
  view.input_cursor = view.input.size();  // on the empty row after the last line feed
  view.status_message = "edited dispatch input; Enter to submit";
  term::Buffer buf(term::Rect{0, 0, 60, 30});
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), {}, cursor);
  std::string text = screen_text(buf);
  // Six rows of input in an eight-row footer: its box's top border at 21, the rows 22 to 27.
  const char* lines[] = {"one", "two", "three", "four", "five"};
  for (std::uint16_t i = 0; i < 5; ++i)
    EXPECT_TRUE(line_text(buf, 22 + i).starts_with(std::string("\u2502\u2502") + lines[i] + " ")) << text;
  EXPECT_TRUE(line_text(buf, 21).starts_with("\u2502\u250cinput")) << text;
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, (term::Position{2, 27}));
  // The list box ends above the input box, and the geometry the clicks use is the one drawn.
  const auto list = list_inner_area(view);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->bottom(), 20);
  std::uint16_t row_y = 0;
  while (row_y < 30 && line_text(buf, row_y).find("[job] fix") == std::string::npos) ++row_y;
  ASSERT_LT(row_y, 20) << text;
  const auto hit = visible_row_at(view, 4, row_y);
  ASSERT_TRUE(hit) << text;
  EXPECT_TRUE(std::holds_alternative<ItemLine>(build_rows(view)[*hit])) << text;

  // The subagent browser's last row lies on the input box's top border.
  view.subagents = {"reviewer", "tester"};
  view.subagent_browser_open = true;
  render(view, buf, buf.area(), {}, cursor);
  text = screen_text(buf);
  EXPECT_NE(line_text(buf, 21).find("\u2514"), std::string::npos) << text;
  EXPECT_NE(line_text(buf, 20).find("tester"), std::string::npos) << text;
  view.subagent_browser_open = false;

  // A short screen: the list keeps its three rows and the box shows the rows around the cursor.
  term::Buffer small(term::Rect{0, 0, 60, 14});
  render(view, small, small.area(), {}, cursor);
  text = screen_text(small);
  const ScreenSplit split = split_screen(view, term::Rect{1, 1, 58, 12});
  EXPECT_EQ(split.body.height, 3) << text;
  EXPECT_EQ(split.footer.height, 7) << text;
  EXPECT_TRUE(line_text(small, 11).starts_with("\u2502\u2502 ")) << text;  // the cursor's empty row
  EXPECT_TRUE(line_text(small, 10).starts_with("\u2502\u2502five ")) << text;
  EXPECT_TRUE(line_text(small, 7).starts_with("\u2502\u2502two ")) << text;
  // Two lines keep the four-row footer the screen has always had.
  view.input = "one\ntwo";
  view.input_cursor = 3;
  EXPECT_EQ(split_screen(view, term::Rect{1, 1, 58, 28}).footer.height, 4);
}

TEST(AgentViewRender, TheHintShowsWhileTheLineIsEmptyAndTheEmptyListSaysSo) {
  AgentView view;
  term::Buffer buf(term::Rect{0, 0, 120, 16});
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), {}, cursor);
  std::string text = screen_text(buf);
  EXPECT_NE(text.find("Sessions keep running even after you close the terminal."), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(kEmptyList)), std::string::npos);
  EXPECT_NE(text.find("filter (none)"), std::string::npos);
  EXPECT_EQ(view.view_area, buf.area());

  view.input = "a";
  view.input_cursor = 1;
  view.filter = "s:failed";
  render(view, buf, buf.area(), {}, cursor);
  text = screen_text(buf);
  EXPECT_NE(text.find(std::string(kEmptyList)), std::string::npos) << text;
  EXPECT_NE(text.find("filter s:failed"), std::string::npos);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->x, 3);  // after the "a" in the input box
}

// A status message sits above the rows but is no row: an empty list says so under it, and only
// the dispatch hint (nothing typed) or a drawn row keeps that line away.
TEST(AgentViewRender, TheEmptyListIsToldBelowAnyStatusMessage) {
  struct Case {
    const char* what;
    InputMode mode;
    const char* input;
    bool with_row;
    bool empty_text_shown;
  };
  const Case cases[] = {
      {"a filter that matches nothing", InputMode::Filter, "zzz", false, true},
      {"a dispatch line with text", InputMode::Dispatch, "d", false, true},
      {"the dispatch hint", InputMode::Dispatch, "", false, false},
      {"a row drawn", InputMode::Filter, "", true, false},
  };
  for (const Case& c : cases) {
    AgentView view;
    view.input_mode = c.mode;
    view.input = c.input;
    view.input_cursor = view.input.size();
    if (c.mode == InputMode::Filter) view.filter = c.input;
    if (c.with_row) view.rows = {working_row()};
    view.status_message = "filter sessions by a:<agent>, s:<state>, #<number>, or PR URL";
    term::Buffer buf(term::Rect{0, 0, 120, 16});
    std::optional<term::Position> cursor;
    render(view, buf, buf.area(), {}, cursor);
    const std::string text = screen_text(buf);
    std::optional<std::uint16_t> status_y, empty_y;
    for (std::uint16_t y = 0; y < 16; ++y) {
      const std::string line = line_text(buf, y);
      if (line.find(*view.status_message) != std::string::npos) status_y = y;
      if (line.find(std::string(kEmptyList)) != std::string::npos) empty_y = y;
    }
    ASSERT_TRUE(status_y) << c.what << "\n" << text;
    EXPECT_EQ(empty_y.has_value(), c.empty_text_shown) << c.what << "\n" << text;
    if (empty_y) EXPECT_GT(*empty_y, *status_y) << c.what << "\n" << text;
  }
}

// The input line is drawn as the composer draws its own: the mode's placeholder in the theme's
// secondary colour behind a block cursor, a pasted marker as one chip the cursor never stands in.
TEST(AgentViewRender, TheInputLineDrawsItsPlaceholderAndMarkersAsTheComposerDoes) {
  const term::Color secondary = term::Color::rgb(9, 9, 9);
  const promptinput::PromptInputStyles styles{term::Color::rgb(1, 2, 3), secondary, {}};
  AgentView view;
  term::Buffer buf(term::Rect{0, 0, 80, 16});
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), styles, cursor);
  // The input line is the first row inside the input box, which ends on the frame's last inner row.
  const std::uint16_t y = 12;
  EXPECT_TRUE(line_text(buf, y).starts_with("││Type a task to dispatch a session alongside this one"))
      << screen_text(buf);
  EXPECT_TRUE(buf.at(2, y).style().add & term::Modifier::Reversed);
  EXPECT_EQ(buf.at(2, y).fg, term::Color::reset());
  EXPECT_EQ(buf.at(3, y).fg, secondary);
  EXPECT_FALSE(buf.at(3, y).style().add & term::Modifier::Reversed);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, (term::Position{2, y}));

  // "[Image #1]" takes bytes 3 to 13; a cursor past its middle stands at its end, and one on its
  // start shows the chip reversed.
  view.input = "go [Image #1] now";
  const struct {
    std::size_t at;
    std::uint16_t x;
    bool chip;
  } cases[] = {{10, 2 + 13, false}, {5, 2 + 3, true}, {3, 2 + 3, true}, {15, 2 + 15, false}};
  for (const auto& c : cases) {
    view.input_cursor = c.at;
    render(view, buf, buf.area(), styles, cursor);
    EXPECT_TRUE(line_text(buf, y).starts_with("││go [Image #1] now")) << screen_text(buf);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(*cursor, (term::Position{c.x, y})) << c.at;
    EXPECT_EQ(bool(buf.at(2 + 4, y).style().add & term::Modifier::Reversed), c.chip) << c.at;
  }
}

TEST(AgentViewRender, PeekListsTheRowAndEscapeSequencesNeverReachTheCells) {
  AgentView view;
  view.rows = {working_row()};
  view.rows[0].detail_lines = {"log: \x1b[31mred\x1b[0m text"};
  view.peek_open = true;
  view.cursor = 1;
  term::Buffer buf(term::Rect{0, 0, 100, 20});
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), {}, cursor);
  const std::string text = screen_text(buf);
  EXPECT_NE(text.find(" peek bg-1 "), std::string::npos) << text;
  EXPECT_NE(text.find("source: Job"), std::string::npos);
  EXPECT_NE(text.find("state: working"), std::string::npos);
  EXPECT_NE(text.find("cwd: /w"), std::string::npos);
  EXPECT_NE(text.find("log: "), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// The digits of the peek answer a teammate's plan: the plan is there whole, wrapped at the box
// edge, and one taller than the box says how much does not fit.
TEST(AgentViewRender, ThePeekShowsAWaitingPlanWholeOrCountsWhatDoesNotFit) {
  AgentView view;
  AgentRow row = working_row();
  row.kind = RowKind::InProcess;
  row.cwd.reset();
  row.detail_lines = {"1. approve plan", "2. reject / request changes"};
  const std::string tail = "the-end-of-a-long-step";
  row.plan = "1. " + std::string(60, 'x') + " " + tail + "\n2. Cap it.";
  view.rows = {row};
  view.peek_open = true;
  view.cursor = 1;
  term::Buffer tall(term::Rect{0, 0, 100, 30});
  std::optional<term::Position> cursor;
  render(view, tall, tall.area(), {}, cursor);
  std::string text = screen_text(tall);
  EXPECT_NE(text.find("plan:"), std::string::npos) << text;
  EXPECT_NE(text.find(tail), std::string::npos) << text;
  EXPECT_NE(text.find("2. Cap it."), std::string::npos) << text;
  EXPECT_EQ(text.find("more rows of the plan"), std::string::npos) << text;

  view.rows[0].plan = std::string();
  for (int i = 1; i <= 40; ++i) *view.rows[0].plan += "step " + std::to_string(i) + "\n";
  term::Buffer short_box(term::Rect{0, 0, 100, 30});
  render(view, short_box, short_box.area(), {}, cursor);
  text = screen_text(short_box);
  EXPECT_NE(text.find("step 1 "), std::string::npos) << text;
  EXPECT_EQ(text.find("step 40"), std::string::npos) << text;
  EXPECT_NE(text.find(" more rows of the plan"), std::string::npos) << text;
}

TEST(AgentViewRender, TruncationEndsInAnEllipsisWithinTheBudget) {
  EXPECT_EQ(truncate_to_width("abcdef", 4), "abc\u2026");
  EXPECT_EQ(truncate_to_width("abcdef", 6), "abcdef");
  EXPECT_EQ(truncate_to_width("abcdef", 0), "abcdef");
  EXPECT_EQ(truncate_to_width("\u6f22\u5b57\u6f22\u5b57", 5), "\u6f22\u5b57\u2026");
}

// The header's second line names the keys the input line takes in its mode: what works on the rows
// while nothing is typed, and what works on the text (Shift+Enter, Ctrl+G) once something is, a
// pasted image counting as something.
TEST(AgentViewRender, TheKeyLegendFollowsTheInputModeAndWhatTheLineHolds) {
  const std::string typing =
      "keys: Enter dispatch \u00b7 Shift+Enter dispatch+attach \u00b7 Ctrl+G editor \u00b7 paste image/text \u00b7 Esc "
      "clear";
  const std::string rows =
      "keys: type to dispatch \u00b7 Enter attach selected \u00b7 \u2192 return \u00b7 \u2191/\u2193 select \u00b7 "
      "Space peek \u00b7 Ctrl+X stop/rm \u00b7 Esc close";
  const std::string reply = "keys: Enter send reply \u00b7 Tab suggestion \u00b7 Ctrl+G editor \u00b7 Esc cancel";
  struct Case {
    const char* name;
    InputMode mode;
    std::string input;
    bool image;
    std::string legend;
  };
  const Case cases[] = {
      {"empty dispatch line", InputMode::Dispatch, "", false, rows},
      {"text typed", InputMode::Dispatch, "fix the build", false, typing},
      {"blank text typed", InputMode::Dispatch, " ", false, typing},
      {"image pasted, nothing typed", InputMode::Dispatch, "", true, typing},
      {"filter", InputMode::Filter, "s:failed", false,
       "keys: type to filter \u00b7 Enter keep filter \u00b7 Backspace edit \u00b7 Esc close filter input"},
      {"reply to a job", InputMode::ReplyJob, "", false, reply},
      {"reply to an agent", InputMode::ReplyAgent, "yes", false, reply},
      {"rename", InputMode::Rename, "fix", false,
       "keys: Enter save rename \u00b7 Ctrl+G editor \u00b7 \u2190/\u2192 cursor \u00b7 Esc cancel"},
  };
  for (const auto& c : cases) {
    AgentView view;
    view.input_mode = c.mode;
    view.input = c.input;
    view.input_cursor = c.input.size();
    if (c.image) view.input_images.push_back(protocol::StoredPastedContent{1, "image", "aGk=", {}, "image/png", {}});
    EXPECT_EQ(key_legend(view), c.legend) << c.name;
  }

  // The legend is the header's second line, drawn whole when the width allows.
  AgentView view;
  view.input_images.push_back(protocol::StoredPastedContent{1, "image", "aGk=", {}, "image/png", {}});
  term::Buffer buf(term::Rect{0, 0, 120, 16});
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), {}, cursor);
  EXPECT_TRUE(line_text(buf, 2).starts_with("\u2502" + typing)) << screen_text(buf);
  // The hint for an empty line has gone with it.
  EXPECT_EQ(screen_text(buf).find("Sessions keep running"), std::string::npos) << screen_text(buf);
  EXPECT_EQ(screen_text(buf).find(typing), screen_text(buf).rfind(typing)) << "a legend that fits is told once";

  // Too wide for a narrower header, it is clipped at the header's edge, and told only there.
  view.rows = {working_row()};
  term::Buffer narrow(term::Rect{0, 0, 60, 20});
  render(view, narrow, narrow.area(), {}, cursor);
  const std::string clipped = typing.substr(0, typing.find("Ctrl+") + 5);  // its first 58 columns
  EXPECT_EQ(line_text(narrow, 2), "\u2502" + clipped + "\u2502") << screen_text(narrow);
  EXPECT_EQ(screen_text(narrow).find("\u2026"), std::string::npos) << screen_text(narrow);
  EXPECT_EQ(screen_text(narrow).find("dispatch+attach"), screen_text(narrow).rfind("dispatch+attach"))
      << screen_text(narrow);
  EXPECT_EQ(screen_text(narrow).find("Esc clear"), std::string::npos) << screen_text(narrow);
}

// The dispatch hint is one line, clipped at the list's edge, then an empty line, then the rows.
TEST(AgentViewRender, TheDispatchHintIsOneClippedLineAndAnEmptyOneAboveTheRows) {
  AgentView view;
  view.rows = {working_row()};
  term::Buffer buf(term::Rect{0, 0, 60, 20});
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), {}, cursor);
  const auto list = list_inner_area(view).value();
  const std::string hint = "Sessions keep running even after you close the terminal. Try: paste a PR or issue URL";
  EXPECT_EQ(line_text(buf, list.y), "\u2502\u2502" + hint.substr(0, list.width) + "\u2502\u2502") << screen_text(buf);
  EXPECT_EQ(line_text(buf, list.y + 1), "\u2502\u2502" + std::string(list.width, ' ') + "\u2502\u2502")
      << screen_text(buf);
  EXPECT_NE(line_text(buf, list.y + 2).find("Working"), std::string::npos) << screen_text(buf);
  EXPECT_NE(line_text(buf, list.y + 3).find("[job] fix"), std::string::npos) << screen_text(buf);
  // The row is found where it is drawn.
  const auto hit = visible_row_at(view, list.x, list.y + 3);
  ASSERT_TRUE(hit);
  EXPECT_TRUE(std::holds_alternative<ItemLine>(build_rows(view)[*hit]));
  EXPECT_FALSE(visible_row_at(view, list.x, list.y + 1)) << "the empty line under the hint is no row";
}

// The browser of agent types floats above the input box, centred, the chosen name in reverse
// video and kept in view; an area too small for it shows none.
TEST(AgentViewRender, TheSubagentBrowserShowsAWindowOfNamesAroundTheChoice) {
  struct Case {
    std::uint16_t width, height;
    std::size_t selected;
    int first, last;  // -1: no browser
  };
  const Case cases[] = {
      {23, 30, 0, -1, -1}, {60, 7, 0, -1, -1}, {60, 12, 10, 7, 12}, {60, 12, 19, 14, 19}, {60, 30, 3, 0, 7},
  };
  for (const Case& c : cases) {
    AgentView view;
    for (int i = 0; i < 20; ++i) view.subagents.push_back("agent" + std::to_string(i));
    view.subagent_selection = c.selected;
    view.subagent_browser_open = true;
    term::Buffer buf(term::Rect{0, 0, c.width, c.height});
    std::optional<term::Position> cursor;
    render(view, buf, buf.area(), {}, cursor);
    const std::string screen = screen_text(buf);
    SCOPED_TRACE(screen);
    if (c.first < 0) {
      EXPECT_EQ(screen.find(" subagents "), std::string::npos);
      continue;
    }
    // w = 7 + 10, raised to 24; n + 2 rows ending on the input box's top border.
    const std::uint16_t x = (c.width - 24) / 2;
    const auto n = static_cast<std::uint16_t>(c.last - c.first + 1);
    const auto top = static_cast<std::uint16_t>(c.height - (n + 6));
    EXPECT_NE(line_text(buf, top).find("\u250c subagents "), std::string::npos);
    EXPECT_NE(line_text(buf, static_cast<std::uint16_t>(top + n + 1)).find("\u2514"), std::string::npos);
    for (int i = c.first; i <= c.last; ++i) {
      const auto y = static_cast<std::uint16_t>(top + 1 + (i - c.first));
      const std::string want = std::string(static_cast<std::size_t>(i) == c.selected ? ">" : " ") + " @agent" +
                               std::to_string(i);
      EXPECT_NE(line_text(buf, y).find("\u2502" + want), std::string::npos) << i;
      EXPECT_EQ(static_cast<bool>(buf.at(static_cast<std::uint16_t>(x + 1), y).style().add & term::Modifier::Reversed),
                static_cast<std::size_t>(i) == c.selected);
    }
    std::size_t shown = 0;
    for (std::size_t at = screen.find(" @agent"); at != std::string::npos; at = screen.find(" @agent", at + 1)) ++shown;
    EXPECT_EQ(shown, n);
  }
}

}  // namespace
}  // namespace tavik::tui::agent_view
