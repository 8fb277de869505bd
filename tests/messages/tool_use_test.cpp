/*
 * Checks what is drawn for a tool call, from its state to the finished rows. render_tool_use
 * decides between a ToolUseRow and a HiddenToolUseReason, and render_tool_use_rows turns either
 * into lines. The cases start from the running call that started_bash builds and change a few
 * fields. The first test compares the text of the rows, the second the fields, widths and styles.
 */
#include <gtest/gtest.h>

#include "messages/tool_use.hpp"

namespace tavik::messages {
namespace {

// The call's state is not a field but follows from which id lists hold "t1". Here only
// in_progress_ids does, which makes the call a started one; in none of them it is queued.
ToolUseRowContext started_bash() {
  ToolUseRowContext c;
  c.id = "t1";
  c.tool_name = "Bash";
  c.user_facing_name = "Bash";
  c.display_name = "Bash";
  c.input_text = "ls";
  c.show_dot = true;
  c.in_progress_ids = {"t1"};
  return c;
}

std::string hidden_text(const ToolUseOutcome& o) {
  const auto* reason = std::get_if<HiddenToolUseReason>(&o);
  return reason ? debug_text(*reason) : "(a row)";
}

// The spans of a row are joined and the styles left at their defaults, so the table sees text
// alone. The result is empty when the outcome draws no row.
std::vector<std::string> row_texts(const ToolUseOutcome& o) {
  std::vector<std::string> out;
  for (const term::Line& l : render_tool_use_rows(o, RowStyles{})) {
    std::string text;
    for (const term::Span& s : l.spans) text += s.content;
    out.push_back(text);
  }
  return out;
}

TEST(ToolUseRowDecision, WhatIsDrawnByStateModeAndToolList) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(ToolUseRowContext&);
    std::vector<std::string> rows;
  };
  // The id lists overlap, so the order of precedence matters: "t1" stays in in_progress_ids, yet
  // being in resolved_ids gives OK and in erroring_ids gives ERR.
  const Case cases[] = {
      {"started, no progress", [](ToolUseRowContext&) {}, {".. Bash (ls)"}},
      {"started and resolved counts as resolved", [](ToolUseRowContext& c) { c.resolved_ids = {"t1"}; }, {"OK Bash (ls)"}},
      {"erroring while running", [](ToolUseRowContext& c) { c.erroring_ids = {"t1"}; }, {"ERR Bash (ls)"}},
      {"running with the dot flag", [](ToolUseRowContext& c) { c.dot_flag = true; }, {"... Bash (ls)"}},
      {"waiting for permission",
       [](ToolUseRowContext& c) { c.permission_tool_use_id = "t1"; },
       {".. Bash (ls)", "Waiting for permission…"}},
      {"another call's permission",
       [](ToolUseRowContext& c) { c.permission_tool_use_id = "t2"; },
       {".. Bash (ls)"}},
      {"queued: static bullet, queued text, no permission status",
       [](ToolUseRowContext& c) {
         c.in_progress_ids.clear();
         // Set although the call is queued, to show that the permission row belongs to started
         // calls only.
         c.permission_tool_use_id = "t1";
         c.queued_text = "queued";
       },
       {"● Bash (ls)", "queued"}},
      {"progress detail only",
       [](ToolUseRowContext& c) { c.progress_detail = "12 lines"; },
       {".. Bash (ls)", "12 lines"}},
      {"no dot, detail and an empty input text",
       [](ToolUseRowContext& c) {
         c.show_dot = false;
         c.detail_text = "sandbox";
         c.input_text = "";
       },
       {"Bash () [sandbox]"}},
      {"condensed while started",
       [](ToolUseRowContext& c) {
         // A condensed call has no row of its own: only its progress text is drawn, and nothing
         // when there is none.
         c.condensed = true;
         c.progress_text = "running";
       },
       {"running"}},
      {"condensed without progress", [](ToolUseRowContext& c) { c.condensed = true; }, {}},
      {"condensed and resolved",
       [](ToolUseRowContext& c) {
         c.condensed = true;
         c.resolved_ids = {"t1"};
       },
       {"TransparentWrapperResolved"}},
      {"condensed and queued",
       [](ToolUseRowContext& c) {
         c.condensed = true;
         c.in_progress_ids.clear();
       },
       {"TransparentWrapperQueued"}},
      {"tool missing from a known list",
       [](ToolUseRowContext& c) {
         c.tool_name = "Frobnicate";
         // The missing name is what makes the tool count as missing; tools_known then only chooses
         // which of the two log messages is given.
         c.user_facing_name.reset();
         c.tools_known = true;
       },
       {"MissingTool { log_message: \"Tool Frobnicate not found\" }"}},
      {"tool list unknown",
       [](ToolUseRowContext& c) { c.user_facing_name.reset(); },
       {"MissingTool { log_message: \"Tools array is undefined for tool Bash\" }"}},
      {"empty display name even with input", [](ToolUseRowContext& c) { c.display_name.clear(); }, {"EmptyUserFacingName"}},
      {"no input text", [](ToolUseRowContext& c) { c.input_text.reset(); }, {"NullRenderedToolUseMessage"}},
  };
  for (const Case& k : cases) {
    // Each case edits a fresh context, so no change carries over to the next.
    ToolUseRowContext c = started_bash();
    k.edit(c);
    EXPECT_EQ(row_texts(render_tool_use(c)), k.rows) << k.name;
  }
}

TEST(ToolUseRowDecision, RowFieldsWidthAndStyles) {
  ToolUseRowContext c = started_bash();
  c.display_name = "Read";
  c.note_text = "note";
  c.row_flag = true;
  c.trailing_text = "tail";
  auto row = std::get<ToolUseRow>(render_tool_use(c));
  // The four columns of "Read" plus two for the dot. Without the dot the width is 4.
  EXPECT_EQ(row.width, 6u);
  EXPECT_TRUE(row.has_note);
  EXPECT_TRUE(row.row_flag);
  EXPECT_EQ(row.trailing_text, std::optional<std::string>("tail"));
  EXPECT_FALSE(row.queued_text);  // only while queued
  c.show_dot = false;
  EXPECT_EQ(std::get<ToolUseRow>(render_tool_use(c)).width, 4u);
  // Width counts terminal columns: 2 for the wide character and 1 for the letter make 3, although
  // the string has four bytes.
  c.display_name = "\xe5\xad\x97x";  // one wide character and one letter
  EXPECT_EQ(std::get<ToolUseRow>(render_tool_use(c)).width, 3u);
  EXPECT_FALSE(std::get<ToolUseRow>(render_tool_use(c)).queued_text);

  // The first row always has four spans; the waiting row is a warning, progress rows are dim.
  RowStyles styles;
  styles.accent = term::Style().add_modifier(term::Modifier::Bold);
  styles.warning = term::Style().add_modifier(term::Modifier::Italic);
  styles.dim = term::Style().add_modifier(term::Modifier::Dim);
  c = started_bash();
  c.show_dot = false;
  c.input_text = "";
  auto rows = render_tool_use_rows(render_tool_use(c), styles);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].spans.size(), 4u);
  // Without a dot its span stays, empty, so the name is still found at index 1.
  EXPECT_EQ(rows[0].spans[0].content, "");
  EXPECT_EQ(rows[0].spans[1].style, styles.accent);
  c.permission_tool_use_id = "t1";
  rows = render_tool_use_rows(render_tool_use(c), styles);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].spans.at(0).style, styles.warning);
  // The permission is cleared first so that the progress text takes the second row.
  c.permission_tool_use_id.reset();
  c.progress_text = "p";
  rows = render_tool_use_rows(render_tool_use(c), styles);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].spans.at(0).style, styles.dim);
  c.display_name.clear();
  // A hidden call with a reason is drawn too, as a warning row. The progress text set above does
  // not replace it.
  EXPECT_EQ(render_tool_use_rows(render_tool_use(c), styles).at(0).spans.at(0).style, styles.warning);
  EXPECT_EQ(hidden_text(render_tool_use(c)), "EmptyUserFacingName");
}

}  // namespace
}  // namespace tavik::messages
