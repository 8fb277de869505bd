// A group of look-only calls: what its running calls report, the one bullet row it is drawn as on
// both roads, and what the line under a running group names.
#include "tui/render/tool_group.hpp"

#include <gtest/gtest.h>

#include "tui/render/overlay.hpp"
#include "tui/render/projection.hpp"
#include "tui/render/screen.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using testing::rows_of;
using testing::tool;
using Rows = std::vector<std::string>;
using S = ToolSegmentStatus;

ThemeStyles styles() { return theme::theme_styles(ThemeName::Dark); }

ToolSegment started(ToolSegment t, std::optional<std::uint64_t> at_ms, std::uint64_t lines = 0) {
  t.started_at_ms = at_ms;
  t.streamed_lines = lines;
  return t;
}

// The live group's line names the item of its latest call, as the transcript's group does; a
// running call does not take the line over, and a shell command's time and output lines stay
// with the call's own row.
TEST(ToolGroup, TheLiveGroupNamesItsLatestCallsItem) {
  struct Case {
    const char* name;
    std::vector<StreamSegment> segs;
    std::uint64_t now_ms;
    Rows want;
  } cases[] = {
      {"an earlier read still running, the latest done",
       {tool("r1", "Read", S::InProgress, {{"file_path", "one.txt"}}),
        tool("r2", "Read", S::Completed, {{"file_path", "two.txt"}})},
       0,
       {"\u25cf Reading 2 files\u2026 (Ctrl+O to expand)", "\u23bf two.txt"}},
      {"a pending search names its pattern in quotes",
       {tool("r", "Read", S::Completed, {{"file_path", "a.txt"}}), tool("g", "Grep", S::Pending, {{"pattern", "todo"}})},
       0,
       {"\u25cf Searching for 1 pattern, reading 1 file\u2026 (Ctrl+O to expand)", "\u23bf \"todo\""}},
      {"a shell read long running: what it reads, no time, no lines",
       {tool("r", "Read", S::Completed, {{"file_path", "a.txt"}}),
        started(tool("b", "Bash", S::InProgress, {{"command", "sleep 5; cat notes.txt"}}), 1'000'000, 40)},
       1'075'000,
       {"\u25cf Reading 2 files\u2026 (Ctrl+O to expand)", "\u23bf notes.txt"}},
  };
  for (const Case& c : cases) {
    TranscriptRenderOptions options;
    options.now_ms = c.now_ms;
    term::Buffer buf(term::Rect{0, 0, 80, 4});
    const std::uint16_t r =
        render::streaming::render_streaming_overlay(c.segs, buf.area(), buf, styles(), 0, true, false, options);
    EXPECT_EQ(rows_of(buf, r), c.want) << c.name;
  }
}

// A cell's look: its colour and its modifiers.
std::pair<term::Color, term::Modifier::Bits> look(const term::Cell& c) { return {c.fg, c.modifier}; }
std::pair<term::Color, term::Modifier::Bits> look(const term::Style& s) { return {s.fg.value_or(term::Color::reset()), s.add}; }

// Both roads draw the group as one bullet row: the summary, "…" while it runs, the expand hint, and,
// for the live group, what it works on behind "⎿". No spinner mark and no "..."
// of a progress block; a finished group's words are muted, and only a running one's bullet blinks.
TEST(ToolGroup, BothRoadsDrawTheGroupAsOneBulletRow) {
  const ToolSegment read_a = tool("a", "Read", S::Completed, {{"file_path", "a"}});
  const ToolSegment read_b = tool("b", "Read", S::InProgress, {{"file_path", "b"}});
  const ToolSegment read_b_done = tool("b", "Read", S::Completed, {{"file_path", "b"}});
  const ToolSegment read_b_failed = tool("b", "Read", S::Failed, {{"file_path", "b"}});
  const ThemeStyles base = styles();
  // The transcript sums a group up as it ended: past tense, whatever still runs.
  struct Case {
    const char* name;
    std::vector<const ToolSegment*> tools;
    bool finished;  // the transcript's road
    bool live;
    std::uint64_t clock_ms;
    Rows want;
    term::Style bullet;
    term::Style words;
  } cases[] = {
      {"running: the hint after the ellipsis, what it reads under it", {&read_a, &read_b}, false, true, 0,
       {"\u25cf Reading 2 files\u2026 (Ctrl+O to expand)", "\u23bf b"},
       base.muted, base.plain},
      {"running, in the second the bullet blinks", {&read_a, &read_b}, false, false, 1000,
       {"\u25cf Reading 2 files\u2026 (Ctrl+O to expand)"}, base.muted.dim(), base.plain},
      {"running, the next second it does not", {&read_a, &read_b}, false, false, 2000,
       {"\u25cf Reading 2 files\u2026 (Ctrl+O to expand)"}, base.muted, base.plain},
      {"finished live: the past tense in the muted style, the bullet steady", {&read_a, &read_b_done}, false, true,
       1000, {"\u25cf Read 2 files (Ctrl+O to expand)", "\u23bf b"},
       base.muted, base.muted},
      {"the transcript's group with a call still open is summed up as ended", {&read_a, &read_b}, true, true, 1000,
       {"\u25cf Read 2 files (Ctrl+O to expand)", "\u23bf b"}, base.muted, base.muted},
      {"a finished group of the transcript keeps its line alone", {&read_a, &read_b_done}, true, false, 0,
       {"\u25cf Read 2 files (Ctrl+O to expand)"}, base.muted, base.muted},
      {"a failed call turns the bullet red, even in a blinking second", {&read_a, &read_b_failed}, false, false,
       1000, {"\u25cf Read 2 files (Ctrl+O to expand)"}, base.error_bold, base.muted},
  };
  for (const Case& c : cases) {
    ThemeStyles st = base;
    st.clock_ms = c.clock_ms;
    term::Buffer buf(term::Rect{0, 0, 60, 6});
    const std::uint16_t r = c.finished ? transcript::render_tool_group(c.tools, buf.area(), buf, st, c.live)
                                       : transcript::render_live_tool_group(c.tools, buf.area(), buf, st, c.live);
    EXPECT_EQ(rows_of(buf, 6), [&] {
      Rows all = c.want;
      all.resize(6);
      return all;
    }()) << c.name;
    EXPECT_EQ(r, c.want.size()) << c.name;
    EXPECT_EQ(look(buf.at(0, 0)), look(c.bullet)) << c.name;
    EXPECT_EQ(look(buf.at(2, 0)), look(c.words)) << c.name;
    for (std::uint16_t y = 1; y < r; ++y) {
      EXPECT_EQ(look(buf.at(0, y)), look(st.muted_italic)) << c.name << " row " << y;
      EXPECT_EQ(look(buf.at(2, y)), look(st.muted_italic)) << c.name << " row " << y;
    }
  }
  // Nothing to say: nothing drawn.
  const ToolSegment edit = tool("e", "Edit", S::Completed, {{"file_path", "a"}});
  term::Buffer buf(term::Rect{0, 0, 60, 2});
  EXPECT_EQ(transcript::render_live_tool_group({&edit}, buf.area(), buf, styles(), true), 0);
}

// The row's text and the rows it takes: the measure matches what is drawn at every width, the
// hint can be left out, and detail lines that say nothing take no row.
TEST(ToolGroup, TheSummaryRowMeasuresWhatItDraws) {
  messages::common::ActivitySummary running;
  running.summary = "Searching for 3 patterns, reading 5 files";
  running.detail_lines = {"src/a.txt", "   ", "\"todo\""};
  running.is_active = running.show_ellipsis = true;
  messages::common::ActivitySummary done = running;
  done.summary = "Searched for 3 patterns, read 5 files";
  done.is_active = done.show_ellipsis = false;
  done.dimmed = true;
  done.show_expand_hint = false;
  EXPECT_EQ(transcript::group_summary_text(running, false),
            "Searching for 3 patterns, reading 5 files\u2026 (Ctrl+O to expand)");
  EXPECT_EQ(transcript::group_summary_text(running, true), "Searching for 3 patterns, reading 5 files\u2026");
  EXPECT_EQ(transcript::group_summary_text(done, false), "Searched for 3 patterns, read 5 files");
  struct Case {
    const messages::common::ActivitySummary* summary;
    std::uint16_t width;
    bool live;
    std::uint16_t want;
  } cases[] = {
      {&running, 80, false, 1}, {&running, 80, true, 3},  {&running, 30, false, 3},
      {&running, 30, true, 5},  {&done, 39, false, 1},    {&done, 38, false, 2},
      {&done, 3, true, 37 + 9 + 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transcript::group_summary_height(*c.summary, c.width, false, c.live), c.want)
        << c.summary->summary << " at " << c.width << (c.live ? " live" : "");
    term::Buffer buf(term::Rect{0, 0, c.width, 100});
    EXPECT_EQ(transcript::render_group_summary(*c.summary, buf.area(), buf, styles(), false, c.live, false, false),
              c.want)
        << c.summary->summary << " at " << c.width << (c.live ? " live" : "");
  }
  EXPECT_EQ(transcript::group_summary_height(running, 0, false, true), 0);
  term::Buffer one(term::Rect{0, 0, 80, 1});
  EXPECT_EQ(transcript::render_group_summary(running, one.area(), one, styles(), false, true, false, false), 1);
  EXPECT_EQ(rows_of(one, 1), (Rows{"\u25cf Searching for 3 patterns, reading 5 files\u2026 (Ctrl+O to expand)"}));
}

// Only the last collapsible item of the running turn is drawn as live, with what its calls do
// under its line; an earlier group shows its summary alone.
TEST(ToolGroup, OnlyTheLastGroupOfTheTurnShowsItsDetails) {
  std::vector<StreamSegment> segs{tool("r1", "Read", S::InProgress, {{"file_path", "one.txt"}}),
                                  tool("r2", "Read", S::InProgress, {{"file_path", "two.txt"}}),
                                  tool("e", "Edit", S::Completed, {{"file_path", "x.txt"}}),
                                  tool("r3", "Read", S::InProgress, {{"file_path", "three.txt"}}),
                                  tool("r4", "Read", S::InProgress, {{"file_path", "four.txt"}})};
  term::Buffer buf(term::Rect{0, 0, 80, 12});
  const std::uint16_t r =
      render::streaming::render_streaming_overlay(segs, buf.area(), buf, styles(), 0, true, false, {});
  const Rows rows = rows_of(buf, r);
  std::size_t details = 0;
  for (const std::string& row : rows) details += row.starts_with("\u23bf") ? 1 : 0;
  EXPECT_EQ(details, 1u) << ::testing::PrintToString(rows);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.back().starts_with("\u23bf four.txt")) << ::testing::PrintToString(rows);
}


// The group as the interface sums it up, handed to the message renderer through the projection
// every transcript entry is drawn by: one activity block, its bullet in the gutter.
TEST(ToolGroup, ASummedUpGroupDrawsAsOneActivityBlockThroughTheProjection) {
  const ToolSegment read = tool("r", "Read", S::Completed, {{"file_path", "/src/a.cpp"}});
  const ToolSegment grep = tool("g", "Grep", S::Failed, {{"pattern", "todo"}});
  const ToolSegment ls = tool("l", "LS", S::InProgress, {{"path", "/src"}});
  struct Case {
    const char* name;
    bool finished;
    Rows want;
  } cases[] = {
      {"finished, in the past tense", true, {"● Searched for 1 pattern, read 1 file, listed 1 directory", "    /src"}},
      {"running, in the present tense with the spinner",
       false,
       {"● | Searching for 1 pattern, reading 1 file, listing 1 directory...", "    /src"}},
  };
  for (const Case& c : cases) {
    ProjectedMessage m;
    m.width = 80;
    m.collapsed_group = transcript::tool_group_summary({&read, &grep, &ls}, {.finished = c.finished});
    term::Buffer buf(term::Rect{0, 0, 80, 4});
    const std::uint16_t rows = transcript::render_projected(m, buf.area(), buf, true);
    EXPECT_EQ(rows, c.want.size()) << c.name;
    EXPECT_EQ(rows_of(buf, rows), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tavik::tui
