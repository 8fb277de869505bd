/*
 * Measures and draws message nodes one at a time, each built by hand with fixed styles. The usual
 * check has two halves: WidgetNode gives the height for a width, and draw paints the node into an
 * area of that size and returns its rows as text. The two must agree, since a height that is too
 * small would cut rows off and one that is too large would leave empty ones. Colours are read from
 * single cells of a term::Buffer where text alone cannot tell states apart.
 */
#include <gtest/gtest.h>

#include "message/render.hpp"
#include "message/widget_node.hpp"
#include "messages/current_theme.hpp"
#include "render_test_support.hpp"

namespace tavik::message {
namespace {

using Rows = std::vector<std::string>;
using testing::draw;
using testing::test_styles;

ToolResultNode result_node(std::string content, messages::common::ToolResultKind kind) {
  return ToolResultNode{std::move(content), std::move(kind), "↳", test_styles(), {}};
}

TEST(ToolResultNode, ShellOutputBoxCountsStdoutAndStderr) {
  // The line breaks are JSON escapes inside a raw string, so they become real ones when the node
  // reads the JSON. The break that ends stdout opens no third line, which is why the footer counts
  // 2.
  const std::string shell = R"({"stdout":"one\ntwo\n","stderr":"bad"})";
  auto n = result_node(shell, messages::common::ToolResultPlain{"Bash", "30", false, false});
  EXPECT_EQ(WidgetNode(n).height(40), 6);  // label row, box of three lines
  EXPECT_EQ(draw(n, 40, 6),
            (Rows{"↳ [tool result Bash]", "  ┌ Bash Output ───────────────────────┐",
                  "  │one                                 │", "  │two                                 │",
                  "  │bad                                 │", "  └──── 2 stdout lines · 1 stderr line ┘"}));
}

TEST(ToolResultNode, RowsAndBoxesByKind) {
  namespace c = messages::common;
  struct Case {
    const char* name;
    std::string content;
    c::ToolResultKind kind;
    Rows rows;
  };
  // Kinds with a fixed label leave the content "x" undrawn. An error text has no label row, so its
  // box starts on the glyph's row. The footer counts source lines, not drawn rows: the image text
  // wraps onto two rows at 26 inner columns and is still "1 line". The second field of a plain
  // result does not size the box, which fills the 30 columns given even for "-3".
  const Case cases[] = {
      {"no result", "x", c::ToolResultNoResult{}, {"↳ [missing tool use]"}},
      {"plain empty", "", c::ToolResultPlain{"Read", "10", false, false}, {"↳ [tool result Read]"}},
      {"plain json",
       R"({"a":1})",
       c::ToolResultPlain{"T", "10", false, false},
       {"↳ [tool result T]", "  ┌ Result ──────────────────┐", "  │{\"a\":1}                   │",
        "  └───────────────── 1 lines ┘"}},
      {"shell image",
       R"({"stdout":"","isImage":true})",
       c::ToolResultPlain{"Bash", "-3", false, false},
       {"↳ [tool result Bash]", "  ┌ Bash (image) ────────────┐", "  │[Image data detected and  │",
        "  │sent to Verado]           │", "  └────────────────── 1 line ┘"}},
      {"error text",
       "boom",
       c::ToolResultError{c::ToolErrorText{"boom", false}},
       {"↳ ┌ Tool Error ──────────────┐", "  │boom                      │", "  └───────────────── 1 lines ┘"}},
      {"empty error text still counts one line", "", c::ToolResultError{c::ToolErrorText{"", false}},
       {"↳ ┌ Tool Error ──────────────┐", "  └───────────────── 1 lines ┘"}},
      {"canceled", "x", c::ToolResultCanceled{}, {"↳ [tool canceled]"}},
      {"rejected", "x", c::ToolResultRejected{}, {"↳ [rejected tool use]"}},
      {"interrupted", "x", c::ToolResultError{c::ToolErrorInterrupted{}}, {"↳ [interrupted by user]"}},
      {"rejected with the user's words", "x", c::ToolResultError{c::ToolErrorRejected{}}, {"↳ [rejected tool use]"}},
      {"rejected plan",
       "x",
       c::ToolResultError{c::ToolErrorRejectedPlan{"# Plan\nstep"}},
       {"↳ [rejected plan]", "  ┌ Rejected plan ───────────┐", "  │# Plan                    │",
        "  │step                      │", "  └───────────────── 2 lines ┘"}},
      {"shell status line only",
       R"({"stdout":"","stderr":"","noOutputExpected":true})",
       c::ToolResultPlain{"Bash", "25", false, false},
       {"↳ [tool result Bash]", "  ┌ Bash Output ─────────────┐", "  │Done                      │",
        "  └────────────────── 1 line ┘"}},
  };
  for (const Case& k : cases) {
    auto n = result_node(k.content, k.kind);
    const std::uint16_t h = WidgetNode(n).height(30);
    EXPECT_EQ(h, k.rows.size()) << k.name;
    EXPECT_EQ(draw(n, 30, h), k.rows) << k.name;
  }
  // At width 3 rows measure at width 1 and a box adds exactly two rows.
  EXPECT_EQ(WidgetNode(result_node("x", c::ToolResultError{c::ToolErrorText{"x", false}})).height(3), 2);
  // Two columns: only the glyph.
  EXPECT_EQ(draw(result_node("", c::ToolResultCanceled{}), 2, 1), (Rows{"↳"}));
}

TEST(ToolUseNode, HeaderStatusDetailAndSummaryLines) {
  messages::ToolUseRowContext c;
  c.id = "t1";
  c.tool_name = c.display_name = "Read";
  c.user_facing_name = "Read";
  c.input_text = "a.txt";
  c.show_dot = true;
  c.in_progress_ids = {"t1"};
  c.permission_tool_use_id = "t1";
  // The decision is computed from the context at this moment, so later changes to c reach a node
  // only through another render_tool_use call. The closing true asks for the empty row above,
  // which makes the height 5 with header, permission line and two body lines.
  ToolUseNode n{{"one", "two"}, messages::render_tool_use(c), "●", test_styles(), {}, true};
  EXPECT_EQ(WidgetNode(n).height(30), 5);
  EXPECT_EQ(draw(n, 30, 5), (Rows{"", "● .. Read (a.txt)", "    Waiting for permission…", "  ⎿  one", "     two"}));
  // The id stays in in_progress_ids, so this also shows that an error outranks a running call: ERR
  // replaces the two dots.
  c.permission_tool_use_id.reset();
  c.erroring_ids = {"t1"};
  EXPECT_EQ(draw(ToolUseNode{{}, messages::render_tool_use(c), "●", test_styles(), {}, false}, 30, 1),
            (Rows{"● ERR Read (a.txt)"}));
  // A finished call in a message: no status word; an input text that is there but empty still
  // gets its parentheses.
  c.show_dot = false;
  // The id is by now among the in-progress, erroring and resolved ids at once; with show_dot off
  // no status word is drawn for it.
  c.resolved_ids = {"t1"};
  c.input_text = "";
  EXPECT_EQ(draw(ToolUseNode{{}, messages::render_tool_use(c), "●", test_styles(), {}, false}, 30, 1),
            (Rows{"● Read ()"}));
  // A tool that is gone says so; a row the decision hides draws nothing.
  c.user_facing_name.reset();
  // With the tools known and no user-facing name, the header falls back to the tool's plain name
  // inside the not-found text and leaves out the parentheses.
  c.tools_known = true;
  EXPECT_EQ(draw(ToolUseNode{{}, messages::render_tool_use(c), "●", test_styles(), {}, false}, 30, 1),
            (Rows{"● Tool Read not found"}));
  ToolUseNode hidden{{}, messages::HiddenToolUseReason{messages::EmptyUserFacingName{}}, "●", test_styles(), {}, true};
  EXPECT_EQ(WidgetNode(hidden).height(30), 1);
  EXPECT_EQ(draw(hidden, 10, 1), (Rows{""}));
}

TEST(ThinkingNode, CacheRendersOncePerWidthAndRedactedRows) {
  ThinkingNode n;
  n.content = messages::render_thinking_block("deep thought", false, false, false, false);
  n.styles = test_styles();
  const WidgetNode node(std::move(n));
  // The pointer is taken after the move, from the node held inside the WidgetNode, because that is
  // the object whose counter the height calls advance.
  const auto* t = node.get<ThinkingNode>();
  node.height(80);
  node.height(80);
  EXPECT_EQ(t->renders, 1u);
  node.height(60);
  node.height(80);
  // Only the last width is kept: 80 twice renders once, 60 is the second render, and going back to
  // 80 is the third.
  EXPECT_EQ(t->renders, 3u);

  ThinkingNode r;
  r.redacted = true;
  r.blank_row_above = true;
  r.styles = test_styles();
  // Glyph and space take 2 columns and the text 19, so 21 is the narrowest width that holds it on
  // one row; the second row is the blank one above.
  EXPECT_EQ(WidgetNode(r).height(21), 2);
  EXPECT_EQ(draw(r, 25, 2), (Rows{"", "· [redacted thinking]"}));
  r.blank_row_above = false;
  // Eight columns remain beside the glyph, and each of the two nine-column words needs two rows: 4
  // without the blank row.
  EXPECT_EQ(WidgetNode(r).height(10), 4);
  ThinkingNode hidden;
  hidden.content = messages::ThinkingHidden{};
  // Hidden thinking takes no row at all, unlike the hidden tool call above, which keeps one.
  EXPECT_EQ(WidgetNode(hidden).height(40), 0);
}

TEST(ThinkingNode, CollapsedHintAndExpandedIndent) {
  const auto styles = test_styles();
  messages::ThinkingCollapsed c{"", true, false};
  EXPECT_EQ(layout::render_thinking_lines(c, styles, 40).lines.size(), 1u);
  messages::ThinkingCollapsed first{"Let me see", true, false};
  const term::Text hinted = layout::render_thinking_lines(first, styles, 40);
  ASSERT_EQ(hinted.lines.size(), 1u);
  std::string row;
  for (const auto& s : hinted.lines[0].spans) row += s.content;
  EXPECT_EQ(row, "Let me see (Ctrl+O to expand)");
  messages::ThinkingExpanded e;
  // The empty line between a and b counts as a line, and the indent is a span of its own ahead of
  // the text.
  e.text = "a\n\nb";
  const term::Text t = layout::render_thinking_lines(e, styles, 40);
  ASSERT_EQ(t.lines.size(), 3u);
  EXPECT_EQ(t.lines[0].spans.at(0).content, "  ");
  EXPECT_EQ(t.lines[0].spans.at(1).content, "a");
}

TEST(UserTextNode, PromptFoldsAndPaintsItsBackgroundAcrossTheGutter) {
  // Set before anything is drawn: the grey expected below is the prompt background under the Dark
  // theme.
  messages::set_current_theme(protocol::ThemeName::Dark);
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "l" + std::to_string(i) + "\n";
  messages::user_text::Prompt p{false, text, false, false, std::nullopt};
  UserTextNode n{p, "❯", test_styles(), {}, true};
  // One blank row, l1 to l10, the fold row and 11 rows after it make 23. The buffer is one row
  // taller, so that row 23 can prove the paint stops at the node's end.
  EXPECT_EQ(WidgetNode(n).height(30), 23);
  term::Buffer buf(term::Rect{0, 0, 30, 24});
  WidgetNode(n).render(buf.area(), buf);
  const Rows rows = testing::buffer_rows(buf);
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], "❯ l1");
  EXPECT_EQ(rows[11], "  ──── (10 lines hidden) ─────");
  EXPECT_EQ(rows[23], "");
  // Column 0 is the glyph's and column 29 lies far right of any text on row 22, so the two corners
  // show the background covers the gutter and the full width; the margin row stays unpainted.
  EXPECT_EQ(buf.at(0, 1).bg, term::Color::rgb(55, 55, 55));
  EXPECT_EQ(buf.at(29, 22).bg, term::Color::rgb(55, 55, 55));
  EXPECT_EQ(buf.at(0, 0).bg, term::Color::reset());
  EXPECT_EQ(buf.at(0, 23).bg, term::Color::reset());
  // At width 2 nothing is left for text and not even the glyph is drawn, where a tool result would
  // still show its own.
  EXPECT_EQ(draw(n, 2, 3), (Rows{"", "", ""}));

  // A shell command typed in bash mode is not a prompt: no background.
  UserTextNode shell{messages::user_text::BashInput{{"echo x", false}}, "❯", test_styles(), {}, false};
  term::Buffer shell_buf(term::Rect{0, 0, 30, 2});
  WidgetNode(shell).render(shell_buf.area(), shell_buf);
  EXPECT_EQ(shell_buf.at(0, 0).bg, term::Color::reset());
  EXPECT_EQ(shell_buf.at(10, 0).bg, term::Color::reset());
}

TEST(PlanBoxNode, HeadingsBoldAndEmptyPlan) {
  const auto styles = test_styles();
  const term::Text t = widget_subtree::plan_lines("# Title\nwords\n   ## sub", styles);
  EXPECT_EQ(t.lines[0].spans[0].style, styles.name);
  EXPECT_EQ(t.lines[1].spans[0].style, styles.base);
  EXPECT_EQ(t.lines[2].spans[0].style, styles.name);
  PlanBoxNode empty{"", "❯", styles, {}};
  // At width 4 the gutter takes two columns and the borders two, so no inner row is measured, just
  // the borders. The placeholder at width 24 fills a row but the footer still says 0 lines.
  EXPECT_EQ(WidgetNode(empty).height(4), 2);
  EXPECT_EQ(draw(empty, 24, 3),
            (Rows{"❯ ┌ Plan to implement ─┐", "  │(empty plan)        │", "  └─────────── 0 lines ┘"}));
}

TEST(SystemNoticeNode, StopHookSummaryBoxBorderByContent) {
  const auto styles = test_styles();
  // One entry in the third field is enough for a box below the summary, and its footer repeats the
  // summary text; with both lists empty, as in the last case, the summary stands alone.
  messages::common::StopHookSummary s{"2 hooks", {}, {"failed"}, std::nullopt};
  SystemNoticeNode n{s, styles};
  EXPECT_EQ(WidgetNode(n).height(20), 4);
  EXPECT_EQ(draw(n, 20, 4), (Rows{"2 hooks", "┌ Stop Hooks ──────┐", "│failed            │", "└───────── 2 hooks ┘"}));
  // At width 2 the summary wraps into four rows and the box keeps its two borders.
  EXPECT_EQ(WidgetNode(SystemNoticeNode{s, styles}).height(2), 6);
  SystemNoticeNode plain{messages::common::StopHookSummary{"done", {}, {}, std::nullopt}, styles};
  EXPECT_EQ(WidgetNode(plain).height(20), 1);
}

TEST(ProgressBlockNode, GaugeLabelAndSpinner) {
  const auto styles = test_styles();
  ActivitySteps steps;
  // The first step has no flag set and counts as done, hence [1/2] and [OK]; the second is the one
  // running, with its detail on a row of its own, indented under the name.
  steps.steps = {{"build", std::nullopt, std::nullopt, std::nullopt, false, false, false},
                 {"test", std::nullopt, std::string("ci"), std::string("3 left"), true, true, false}};
  ProgressBlockNode n{steps, "●", styles, {}, true};
  const Rows rows = draw(n, 30, 4);
  EXPECT_TRUE(rows[0].starts_with("● [1/2]")) << rows[0];
  EXPECT_EQ(rows[1], "  [OK] build");
  EXPECT_EQ(rows[2], "  [|.] test [ci]");
  EXPECT_EQ(rows[3], "      3 left");
  EXPECT_EQ(WidgetNode(ProgressBlockNode{ActivityEmpty{}, "●", styles, {}, false}).height(10), 1);
}

TEST(ProgressBlockNode, SummaryLineDetailsAndFooter) {
  const auto styles = test_styles();
  struct Case {
    const char* name;
    ActivitySummaryLine summary;
    bool animate;
    Rows rows;
  };
  // The spinner mark needs both the second of the four flags and animate: the second case lacks
  // one, the third lacks the other, and each keeps the ellipsis. Detail rows are indented by four
  // and come before the hook summary.
  const Case cases[] = {
      {"running and animated: the spinner mark, the ellipsis, the details and the hook summary",
       {"Reading 2 files", {"src/a.cpp"}, "Ran 1 PreToolUse hook (0.3s)", true, true, false, true},
       true,
       {"● | Reading 2 files...", "    src/a.cpp", "    Ran 1 PreToolUse hook (0.3s)"}},
      {"running, not animated: no spinner mark",
       {"Reading 2 files", {}, std::nullopt, true, true, false, true},
       false,
       {"● Reading 2 files..."}},
      {"running but not spinning keeps the ellipsis",
       {"Reading 2 files", {}, std::nullopt, true, false, false, true},
       true,
       {"● Reading 2 files..."}},
      {"finished: dim, no ellipsis", {"Read 2 files", {"b"}, std::nullopt, false, false, true, false}, true,
       {"● Read 2 files", "    b"}},
  };
  for (const Case& c : cases) {
    ProgressBlockNode n{c.summary, "●", styles, {}, c.animate};
    const std::uint16_t h = WidgetNode(n).height(40);
    EXPECT_EQ(h, c.rows.size()) << c.name;
    EXPECT_EQ(draw(n, 40, h), c.rows) << c.name;
  }
  // The title is muted once the work is done.
  term::Buffer buf(term::Rect{0, 0, 20, 1});
  WidgetNode(ProgressBlockNode{ActivitySummaryLine{"Read", {}, std::nullopt, false, false, true, false}, "●", styles,
                               {}, false})
      .render(buf.area(), buf);
  EXPECT_EQ(buf.at(2, 0).fg, styles.muted.fg);
}

// The node lays the attachment's words out as rows beside its glyph: memories at their header and
// item indents, image numbers, diagnostics and plans indented by two, a line holding line feeds
// as one terminal row per line, and only a memory recall or a text with images takes the empty
// margin row above (the glyph keeps the node's first row, the margin's).
TEST(AttachmentNode, RowsPerDisplayBesideTheGlyph) {
  namespace d = messages::attachment_display;
  using messages::LineTone;
  struct Case {
    const char* name;
    messages::AttachmentDisplay display;
    Rows rows;
  };
  // Text starts at column 2, after the glyph and a space. The memory indents 2 and 5 add to that:
  // the header lands at column 4 and content lines at 7, while b.md, which has content, stays at
  // column 2 and a.md, which has none, at 4. Image numbers are shown as given, so 1 is followed by
  // 3. A plan response without "approved" counts as a rejection, and an empty subject leaves just
  // the task number.
  const Case cases[] = {
      {"lines", d::Lines{{{"Listed directory lib/", true, LineTone::Normal}}}, {"⎿ Listed directory lib/"}},
      {"a line holding a line feed", d::Lines{{{"PreToolUse:Bash hook returned blocking error\nno", true,
                                                LineTone::Error}}},
       {"⎿ PreToolUse:Bash hook returned blocking error", "  no"}},
      {"collapsed memory",
       d::MemoryRecall{{{"p", "a.md", std::nullopt}}, "memory", 1, true, false, false, 2, 5},
       {"⎿   Recalled 1 memory (Ctrl+O to expand)"}},
      {"expanded memories after a margin",
       d::MemoryRecall{{{"p", "a.md", std::nullopt}, {"q", "b.md", std::string("one\ntwo")}},
                       "memories",
                       2,
                       false,
                       true,
                       true,
                       2,
                       5},
       {"⎿", "    Recalled 2 memories", "    a.md", "  b.md", "       one", "       two"}},
      {"image refs after a margin", d::ImageRefs{"see these", {1, 3}, true},
       {"⎿", "  see these", "    [image #1]", "    [image #3]"}},
      {"diagnostics counts",
       d::Diagnostics{messages::DiagnosticsCounts{"issues", "file", 3, 1}},
       {"⎿ 3 issues across 1 file"}},
      {"diagnostics per file",
       d::Diagnostics{
           std::vector<messages::FileDiagnostics>{{"a.rs", "(file://)", {"⚠ [Line 1:5] x", "× [Line 2:1] y"}},
                                                  {"b.rs", "(file://)", {"★ [Line 9:9] z"}}}},
       {"⎿ a.rs (file://):", "    ⚠ [Line 1:5] x", "    × [Line 2:1] y", "  b.rs (file://):", "    ★ [Line 9:9] z"}},
      {"task", d::Status{messages::TaskStatusRow{"●", "build", "stopped"}}, {"⎿ ● Task \"build\" stopped"}},
      {"teammate",
       d::Status{messages::TeammateStatusRow{"●", "dev", "running", std::string("red")}},
       {"⎿ ● Teammate @dev running"}},
      {"teammate inbox",
       d::TeammateMessages{messages::teammate_messages::mailbox_entries(
           {{"lead", R"({"type":"task_assignment","taskId":"3","subject":""})", std::nullopt, std::nullopt},
            {"lead", R"({"type":"plan_approval_response"})", std::nullopt, std::nullopt},
            {"lead", R"({"type":"plan_approval_response","approved":true})", std::nullopt, std::nullopt},
            {"bob", R"({"type":"plan_approval_request","from":"bob","planContent":"a\nb","planFilePath":"p.md"})",
             std::nullopt, std::nullopt},
            {"bob", "many\nlines", std::string("blue"), std::string("notes")}},
           "●", false)},
       {"⎿ ● Task assigned: #3 (from lead)", "  ✗ Plan Rejected by lead",
        "  Please revise your plan based on the feedback and call ExitPlanMode again.", "  ✓ Plan Approved by lead",
        "    You can now proceed with implementation. Your plan mode restrictions have been lifted.",
        "  Plan Approval Request from bob", "    a", "    b", "  Plan file: p.md", "  @bob> notes"}},
      {"teammate inbox in transcript mode",
       d::TeammateMessages{messages::teammate_messages::mailbox_entries(
           {{"bob", "many\nlines", std::nullopt, std::nullopt},
            {"lead", R"({"type":"plan_approval_response","feedback":"smaller"})", std::nullopt, std::nullopt}},
           "●", true)},
       {"⎿ @bob>", "    many", "    lines", "  ✗ Plan Rejected by lead", "    Feedback: smaller",
        "  Please revise your plan based on the feedback and call ExitPlanMode again."}},
  };
  for (const Case& c : cases) {
    const AttachmentNode n{c.display, "⎿", test_styles(), {}};
    const std::uint16_t h = WidgetNode(n).height(100);
    EXPECT_EQ(h, c.rows.size()) << c.name;
    EXPECT_EQ(draw(n, 100, h), c.rows) << c.name;
  }
  // Hidden measures one row and draws nothing, not even the glyph.
  const AttachmentNode hidden{d::Hidden{}, "●", test_styles(), {}};
  EXPECT_EQ(WidgetNode(hidden).height(40), 1);
  EXPECT_EQ(draw(hidden, 10, 1), (Rows{""}));
  // Two columns: only the glyph.
  const AttachmentNode narrow{d::Lines{{{"x", true, LineTone::Normal}}}, "●", test_styles(), {}};
  EXPECT_EQ(draw(narrow, 2, 1), (Rows{"●"}));
  // Styles come from the tone; a status row's spans from their roles, a counted diagnostics row in
  // the pending style.
  term::Buffer buf(term::Rect{0, 0, 30, 3});
  WidgetNode(AttachmentNode{d::Lines{{{"e", true, LineTone::Error}, {"w", true, LineTone::Warning},
                                      {"n", false, LineTone::Normal}}},
                            "●", test_styles(), {}})
      .render(buf.area(), buf);
  EXPECT_EQ(buf.at(2, 0).fg, test_styles().error.fg);
  EXPECT_EQ(buf.at(2, 1).fg, test_styles().pending.fg);
  EXPECT_EQ(buf.at(2, 2).fg, test_styles().base.fg);
  term::Buffer status(term::Rect{0, 0, 30, 1});
  WidgetNode(AttachmentNode{d::Status{messages::TeammateStatusRow{"●", "dev", "idle", std::nullopt}}, "●",
                            test_styles(), {}})
      .render(status.area(), status);
  // The row reads "● ● Teammate @dev idle": the words start at 4 and 18 and column 12 is the space
  // between, while 2 is the status mark and 14 the first letter after the @ sign.
  for (std::uint16_t x : {4, 12, 18}) EXPECT_EQ(status.at(x, 0).fg, test_styles().muted.fg) << x;
  for (std::uint16_t x : {2, 14}) EXPECT_EQ(status.at(x, 0).fg, test_styles().name.fg) << x;
  term::Buffer counts(term::Rect{0, 0, 30, 1});
  WidgetNode(AttachmentNode{d::Diagnostics{messages::DiagnosticsCounts{"issue", "file", 1, 1}}, "●", test_styles(), {}})
      .render(counts.area(), counts);
  EXPECT_EQ(counts.at(2, 0).fg, test_styles().pending.fg);
}

TEST(ChecklistNode, MarkersByStateOneRowEachAndClipping) {
  const auto styles = test_styles();
  // The flags after the details are done, failed and running. Failed outranks running and running
  // outranks done, so an item that is both done and running shows the running marker.
  ChecklistNode n{"Agent",
                  {{"failed and running", {}, false, true, true},
                   {"done and running", {}, true, false, true},
                   {"done", {"a detail far too long for the row"}, true, false, false},
                   {"waiting", {}, false, false, false}},
                  false,
                  "●",
                  styles,
                  {}};
  EXPECT_EQ(WidgetNode(n).height(10), 6);
  EXPECT_EQ(WidgetNode(n).height(200), 6);  // never wraps
  // The detail starts at column 8 and is cut at the right edge, where 22 columns hold it up to
  // "long".
  EXPECT_EQ(draw(n, 30, 6), (Rows{"● Agent (4)", "    [!!]failed and running", "    [..]done and running",
                                  "    [OK]done", "        a detail far too long", "    [··]waiting"}));
  term::Buffer buf(term::Rect{0, 0, 30, 6});
  WidgetNode(n).render(buf.area(), buf);
  // Column 4 is the marker. Row 4 is the detail, so the waiting item sits on row 5.
  EXPECT_EQ(buf.at(4, 1).fg, styles.error.fg);
  EXPECT_EQ(buf.at(4, 2).fg, styles.pending.fg);
  EXPECT_EQ(buf.at(4, 3).fg, styles.base.fg);
  EXPECT_EQ(buf.at(4, 5).fg, styles.muted.fg);
  // Animation changes the running marker alone; the failed item keeps its own although it is
  // running too. Drawing into three rows cuts the rest off.
  n.animate = true;
  EXPECT_EQ(draw(n, 30, 3), (Rows{"● Agent (4)", "    [!!]failed and running", "    [|.]done and running"}));
  const ChecklistNode empty{"Empty", {}, false, "●", styles, {}};
  EXPECT_EQ(WidgetNode(empty).height(30), 1);
  EXPECT_EQ(draw(empty, 30, 1), (Rows{"● Empty (0)"}));
}

}  // namespace
}  // namespace tavik::message
