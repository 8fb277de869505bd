// A group of look-only calls: what its running calls report, the progress block it is drawn as on
// both roads, and what the line under a running group names.
#include "tui/render/tool_group.hpp"

#include <gtest/gtest.h>

#include "tui/render/overlay.hpp"
#include "tui/render/screen.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using testing::rows_of;
using testing::tool;
using Rows = std::vector<std::string>;
using S = ToolSegmentStatus;
namespace cg = messages::collapse_grouping;

ThemeStyles styles() { return theme::theme_styles(ThemeName::Dark); }

std::string record_text(const cg::LiveToolRecord& r) {
  if (const auto* p = std::get_if<cg::ShellProgress>(&r.activity))
    return r.id + " shell " + std::to_string(p->elapsed_seconds) + "s " + std::to_string(p->line_count) + " lines";
  return r.id + " text " + r.preferred_text.value_or("-") + " " + r.quoted_text.value_or("-") + " " +
         r.fallback_text.value_or("-");
}

ToolSegment started(ToolSegment t, std::optional<std::uint64_t> at_ms, std::uint64_t lines = 0) {
  t.started_at_ms = at_ms;
  t.streamed_lines = lines;
  return t;
}

TEST(ToolGroup, ARunningCallReportsWhatItWorksOnOrHowLongItHasRun) {
  constexpr std::uint64_t kNow = 100'000;
  struct Case {
    const char* name;
    ToolSegment call;
    Rows want;
  } cases[] = {
      {"a read names its path", tool("r", "Read", S::InProgress, {{"file_path", "/a.txt"}}),
       {"r text /a.txt - /a.txt"}},
      {"a search names its pattern", tool("g", "Grep", S::Pending, {{"pattern", "todo"}}),
       {"g text - todo \"todo\""}},
      {"a shell read reports its whole seconds and lines",
       started(tool("b", "Bash", S::InProgress, {{"command", "sleep 5; cat a.txt"}}), kNow - 12'900, 40),
       {"b shell 12s 40 lines"}},
      {"a PowerShell search too",
       started(tool("p", "PowerShell", S::InProgress, {{"command", "Select-String x a.txt"}}), kNow - 3'000),
       {"p shell 3s 0 lines"}},
      {"a shell call the interface never saw start has run no time",
       started(tool("b", "Bash", S::InProgress, {{"command", "cat a.txt"}}), std::nullopt, 2),
       {"b shell 0s 2 lines"}},
      {"a clock behind the start counts no time",
       started(tool("b", "Bash", S::InProgress, {{"command", "cat a.txt"}}), kNow + 5'000),
       {"b shell 0s 0 lines"}},
      {"a shell call waiting for the user's answer has run no time",
       started(tool("w", "Bash", S::InProgress, {{"command", "cat a.txt"}}), kNow - 9'000, 1),
       {"w shell 0s 1 lines"}},
      {"a finished shell call reports nothing",
       started(tool("b", "Bash", S::Completed, {{"command", "cat a.txt"}}), kNow - 12'000, 4), {}},
  };
  for (const Case& c : cases) {
    const cg::CollapseSummary summary = transcript::tool_group_summary({&c.call}, {.now_ms = kNow, .waiting_call = "w"}, {});
    Rows got;
    for (const auto& r : summary.live_records) got.push_back(record_text(r));
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_FALSE(summary.include_shell_details) << c.name;
  }
}

// The group's own words, as one text per row: title | details, and its looks.
std::string block_text(const transcript::FoldedToolGroup& group) {
  const auto* block = group.line.get<message::ProgressBlockNode>();
  if (!block) return "not a progress block";
  const auto* line = std::get_if<message::ActivitySummaryLine>(&block->summary);
  if (!line) return "not a summary line";
  if (!line->details.empty() || line->footer) return "the block draws lines under its title";
  std::string out = line->title;
  for (const auto& d : group.details) out += " | " + d;
  if (line->dim_title) out += " [dim]";
  if (line->ellipsis || line->spinning) out += " [block marks]";
  return out;
}

TEST(ToolGroup, BothRoadsDrawTheGroupAsOneProgressBlock) {
  const ToolHookTimesMap hooks{{"a", {{"check.sh", 1500}}}};
  const ToolSegment read_a = tool("a", "Read", S::Completed, {{"file_path", "a"}});
  const ToolSegment read_b = tool("b", "Read", S::InProgress, {{"file_path", "b"}});
  const ToolSegment read_b_done = tool("b", "Read", S::Completed, {{"file_path", "b"}});
  const ToolSegment read_b_failed = tool("b", "Read", S::Failed, {{"file_path", "b"}});
  // The transcript sums a group up as it ended: past tense, no hooks' time, whatever still runs.
  struct Case {
    const char* name;
    std::vector<const ToolSegment*> tools;
    bool details;
    std::string want_live;
    std::string want_transcript;
    term::Style bullet;
  } cases[] = {
      {"running: the hint after the ellipsis, what it reads and the hooks' time under it",
       {&read_a, &read_b},
       true,
       "Reading 2 files\u2026 (Ctrl+O to expand) | b | Ran 1 PreToolUse hook (1.5s)",
       "Read 2 files (Ctrl+O to expand) | b [dim]",
       styles().muted},
      {"finished: the past tense in the muted style", {&read_a, &read_b_done}, true,
       "Read 2 files (Ctrl+O to expand) | b | Ran 1 PreToolUse hook (1.5s) [dim]",
       "Read 2 files (Ctrl+O to expand) | b [dim]", styles().muted},
      {"a finished group of the transcript keeps its line alone", {&read_a, &read_b_done}, false,
       "Read 2 files (Ctrl+O to expand) [dim]", "Read 2 files (Ctrl+O to expand) [dim]", styles().muted},
      {"a failed call turns the bullet red", {&read_a, &read_b_failed}, false,
       "Read 2 files (Ctrl+O to expand) [dim]", "Read 2 files (Ctrl+O to expand) [dim]", styles().error_bold},
  };
  for (const Case& c : cases) {
    for (bool finished : {false, true}) {
      auto node = transcript::folded_tool_group(c.tools, styles(), c.details, {.finished = finished}, hooks);
      ASSERT_TRUE(node) << c.name;
      EXPECT_EQ(block_text(*node), finished ? c.want_transcript : c.want_live)
          << c.name << (finished ? " (transcript)" : " (live)");
      const auto* block = node->line.get<message::ProgressBlockNode>();
      ASSERT_NE(block, nullptr) << c.name;
      EXPECT_EQ(block->glyph, "\u25cf") << c.name;
      EXPECT_EQ(block->glyph_style, c.bullet) << c.name;
      EXPECT_EQ(block->styles.base, styles().plain) << c.name;
      EXPECT_EQ(block->styles.muted, styles().muted) << c.name;
    }
  }
  // Nothing to say: no node, and nothing drawn.
  const ToolSegment edit = tool("e", "Edit", S::Completed, {{"file_path", "a"}});
  EXPECT_FALSE(transcript::folded_tool_group({&edit}, styles(), true, {}, {}));
}

// The group's line under a running shell command names what it reads, not its time or output
// lines: those stay with the call's own row.
TEST(ToolGroup, ARunningShellCommandShowsWhatItReadsUnderTheLine) {
  constexpr std::uint64_t kStart = 1'000'000;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> started_at_ms;
    std::uint64_t now_ms;
    std::uint64_t lines;
  } cases[] = {
      {"seconds and lines", kStart, kStart + 12'400, 40},
      {"past a minute", kStart, kStart + 75'000, 2},
      {"a start the interface never saw", std::nullopt, kStart + 12'000, 9},
  };
  for (const Case& c : cases) {
    std::vector<StreamSegment> segs{
        tool("r", "Read", S::Completed, {{"file_path", "a.txt"}}),
        started(tool("b", "Bash", S::InProgress, {{"command", "sleep 5; cat notes.txt"}}), c.started_at_ms, c.lines)};
    TranscriptRenderOptions options;
    options.now_ms = c.now_ms;
    term::Buffer buf(term::Rect{0, 0, 80, 4});
    const std::uint16_t r =
        render::streaming::render_streaming_overlay(segs, buf.area(), buf, styles(), 0, true, false, options);
    EXPECT_EQ(rows_of(buf, r), (Rows{"\u25cf Reading 2 files\u2026 (Ctrl+O to expand)", "\u23bf notes.txt"})) << c.name;
  }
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

}  // namespace
}  // namespace tavik::tui
