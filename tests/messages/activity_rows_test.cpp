/*
 * Checks how a summary of tool activity becomes styled terminal rows. A test fills a
 * CollapseSummary, format_activity_display picks the display variant for it, and
 * render_activity_rows draws that variant with the styles of test_row_styles. The helper rows_of
 * reduces the drawn lines to text and style pairs, so one comparison covers wording, order and
 * style. The first test skips the formatting step and builds its ActivitySummary by hand.
 */
#include <gtest/gtest.h>

#include "messages/activity_rows.hpp"

namespace tavik::messages {
namespace {

using collapse_grouping::CollapseSummary;
using collapse_grouping::LiveToolRecord;

// Four slots get a modifier of their own and plain stays as constructed, so a row drawn from the
// wrong one of these four compares unequal even when its text is right.
RowStyles test_row_styles() {
  RowStyles s;
  s.dim = term::Style().add_modifier(term::Modifier::Dim);
  s.error = term::Style().add_modifier(term::Modifier::Bold);
  s.warning = term::Style().add_modifier(term::Modifier::Italic);
  s.accent = term::Style().add_modifier(term::Modifier::Underlined);
  return s;
}

struct Row {
  std::string text;
  term::Style style;
  bool operator==(const Row&) const = default;
};

// Expects one span per line. A failed EXPECT does not stop the test, so at(0) is used: a line
// without spans throws instead of reading past the end.
std::vector<Row> rows_of(const common::CollapsedActivityDisplay& d) {
  std::vector<Row> out;
  for (const term::Line& l : render_activity_rows(d, test_row_styles())) {
    EXPECT_EQ(l.spans.size(), 1u);
    out.push_back({l.spans.at(0).content, l.spans.at(0).style});
  }
  return out;
}

TEST(ActivityRows, SummaryRowsByState) {
  const RowStyles st = test_row_styles();
  common::ActivitySummary s;
  s.summary = "Read 2 files";
  s.dimmed = true;
  EXPECT_EQ(rows_of(s), (std::vector<Row>{{"Read 2 files", st.dim}}));
  s.dimmed = false;
  // The ellipsis goes after the summary only, and clearing dimmed makes only the summary plain:
  // details and the hook line stay dim.
  s.show_ellipsis = true;
  s.summary = "Reading 2 files";
  s.detail_lines = {"a", "  b", "c"};
  s.hook_summary = "Ran 1 PreToolUse hook (0.3s)";
  EXPECT_EQ(rows_of(s), (std::vector<Row>{{"Reading 2 files...", st.plain},
                                         {"a", st.dim},
                                         {"  b", st.dim},
                                         {"c", st.dim},
                                         {"Ran 1 PreToolUse hook (0.3s)", st.dim}}));
  s = {};
  EXPECT_EQ(rows_of(s), (std::vector<Row>{{"", st.plain}}));  // an empty line still gives its row
  EXPECT_TRUE(rows_of(std::monostate{}).empty());
}

TEST(ActivityRows, ExpandedItemsHooksAndMemoryFiles) {
  const RowStyles st = test_row_styles();
  CollapseSummary g;
  g.expanded = true;
  g.tool_use_ids = {"r1", "r2", "r3", "r4", "s1"};
  // r3 is both completed and failed, and the failure decides its style. r2 is pending and r4 is in
  // none of the three sets; both draw as warnings. Of the fallback texts only that of r1,
  // completed without failing, gets a row.
  g.completed_ids = {"r1", "r3"};
  g.failed_ids = {"r3"};
  g.pending_ids = {"r2", "s1"};
  g.expanded_records = {
      {.id = "r1", .activity = std::string("Read"), .preferred_text = "a.txt", .fallback_text = "20 lines"},
      {.id = "r2", .activity = std::string("Grep"), .quoted_text = "todo", .fallback_text = "not shown: running"},
      {.id = "r3", .activity = std::string("Read"), .preferred_text = "gone.txt", .fallback_text = "not shown: failed"},
      {.id = "s1", .activity = collapse_grouping::ShellProgress{12, 40}},
      {.id = "r4", .activity = std::string("Glob"), .preferred_text = "src", .quoted_text = "*.cpp"},
  };
  g.reads = 2;
  const auto display = common::format_activity_display(g);
  const auto& e = std::get<common::ExpandedActivity>(display);
  EXPECT_EQ(e.reads, 2u);
  EXPECT_EQ(e.items.size(), 4u);  // shell progress is no item
  EXPECT_EQ(rows_of(display), (std::vector<Row>{{"Read (a.txt)", st.plain},
                                               {"20 lines", st.dim},
                                               {"Grep [todo]", st.warning},
                                               {"Read (gone.txt)", st.error},
                                               {"Glob (src) [*.cpp]", st.warning}}));

  // Hook runs without a total time say 0.0s; hook lines and memory files carry no style.
  CollapseSummary h;
  h.expanded = true;
  h.hooks.count = 2;
  // 260 ms is 0.26 s and shows as 0.3s; 250 ms is exactly 0.25 s, a tie that goes to the even
  // digit, 0.2s. The 0.0s in the header shows that the runs are not added up.
  h.hooks.runs = {{"lint", 260}, {"audit", 250}};
  h.memory_files = {{"/home/u/.tavik/memory/style.md", "tabs"}, {"notes/..", "x"}};
  EXPECT_EQ(rows_of(common::format_activity_display(h)), (std::vector<Row>{{"Ran 2 PreToolUse hooks (0.0s)", st.dim},
                                                                           {"lint (0.3s)", {}},
                                                                           {"audit (0.2s)", {}},
                                                                           {"style.md: tabs", {}},
                                                                           {"notes/..: x", {}}}));
  // Nothing to list gives no rows; not expanded gives the activity line.
  CollapseSummary none;
  none.expanded = true;
  EXPECT_TRUE(rows_of(common::format_activity_display(none)).empty());
  none.expanded = false;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(common::format_activity_display(none)));
  none.reads = 1;
  EXPECT_TRUE(std::holds_alternative<common::ActivitySummary>(common::format_activity_display(none)));
}

TEST(ActivityRows, FileNameText) {
  // A trailing slash is ignored, so a/b/ gives b. A path that does not end in a name, such as / or
  // a/.., comes back whole, which is why the memory row above reads notes/..: x.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/style.md", "style.md"}, {"style.md", "style.md"}, {"a/b/", "b"}, {"/", "/"},
      {"a/..", "a/.."},              {"..", ".."},              {"", ""},
      // A backslash is an ordinary byte of a Linux file name.
      {"C:\\notes\\style.md", "C:\\notes\\style.md"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(common::file_name_text(path), name) << path;
}

}  // namespace
}  // namespace tavik::messages
