/*
 * Turns the long text of a conversation summary into a short view and checks each stage on the way
 * to the rows on screen. summary_body takes the text out of its tags, and render_compact_summary
 * then finds the numbered sections and draws the files, one line of context and the headings from
 * them. find_section and bullet_items, which deal with sections and bullets, are also tested
 * alone. Two functions write rows, one from the parsed view and one in common from a
 * CompactSummaryDisplay; both prefer files over the text that would otherwise stand there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/compact_summary.hpp"
#include "messages/palette.hpp"
#include "support/messages/row_spans.hpp"

namespace tavik::messages::compact_summary {
namespace {

// A summary in the shape the compaction prompt asks for.
const char* kSummary =
    "<system-generated-history-summary>\n"
    "This session is being continued from a previous conversation.\n\n"
    "Summary:\n"
    "1. Primary Request and Intent:\n"
    "   - Make the parser strict\n"
    "2. Key Technical Concepts:\n"
    "   - JSON\n"
    "3. Files and Code Sections:\n"
    "   - `src/parser/json.cpp` - the strict parser\n"
    "   - src/parser/json.hpp: its header\n"
    "   - README.md\n"
    "   - main.c\n"
    "   - tools/main.c\n"
    "   - Makefile\n"
    "4. Errors and fixes:\n"
    "   - none\n"
    "5. Problem Solving:\n"
    "   - none\n"
    "6. All user messages:\n"
    "   - make the parser strict\n"
    "   - and refuse\n"
    "     trailing commas\n"
    "7. Pending Tasks:\n"
    "8. Current Work:\n"
    "   Writing the tests.\n"
    "</system-generated-history-summary>";

TEST(CompactSummaryView, TheModelsSummaryGivesFilesContextAndHeadings) {
  const CompactSummaryView v = render_compact_summary(summary_body(kSummary), "Ctrl+O");
  EXPECT_EQ(v.title, "Compacted from last messages");
  std::vector<std::string> paths;
  for (const auto& f : v.files) paths.push_back(f.path);
  // Backquotes and descriptions go; a name with no directory and no known extension is no file.
  EXPECT_EQ(paths, (std::vector<std::string>{"src/parser/json.cpp", "src/parser/json.hpp", "README.md",
                                             "tools/main.c"}));
  // The last user message, its continuation line joined with a space.
  EXPECT_EQ(v.context, "and refuse trailing commas");
  // The text has eight headings and the first five are listed. The later ones are not barred by
  // name, since the next test lists both the user messages and the current work.
  EXPECT_EQ(v.sections, "- Primary Request and Intent\n- Key Technical Concepts\n- Files and Code Sections\n"
                        "- Errors and fixes\n- Problem Solving");
  EXPECT_EQ(v.expand_hint, "(Ctrl+O to expand)");
}

TEST(CompactSummaryView, TextsThatDoNotFollowTheShape) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> context;
    std::optional<std::string> sections;
    std::size_t files = 0;
  };
  // One character over the limit of 120, so this line is cut while the row with 120 characters
  // stays whole. 119 characters and the ellipsis make 120 again.
  const std::string long_line(121, 'w');
  const Case cases[] = {
      {"no headings: the first three lines that are not tags", "<tag>\n\none\ntwo\n  three  \nfour", std::nullopt,
       "one\ntwo\nthree"},
      {"a heading needs the space after the full stop", "1.Current Work:\nbusy", std::nullopt, "1.Current Work:\nbusy"},
      {"headings match whatever their case, trailing colons dropped", "1. ALL USER MESSAGES::\n- hi\n", "hi",
       "- ALL USER MESSAGES"},
      {"current work skips dash lines; 120 characters stay whole",
       "1. Current Work:\n- skipped\n" + std::string(120, 'x'), std::string(120, 'x'), "- Current Work"},
      {"a longer current-work line is cut to 119 and an ellipsis", "1. Current Work\n" + long_line,
       std::string(119, 'w') + "\xE2\x80\xA6", "- Current Work"},
      {"no user messages item falls back to current work", "1. All user messages\n\n2. Current Work\n* doing it",
       "* doing it", "- All user messages\n- Current Work"},
      {"twelve files give eight",
       "1. Files and Code\n- a/1.md\n- a/2.md\n- a/3.md\n- a/4.md\n- a/5.md\n- a/6.md\n- a/7.md\n- a/8.md\n"
       "- a/9.md\n- a/10.md\n- a/11.md\n- a/12.md",
       std::nullopt, "- Files and Code", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompactSummaryView v = render_compact_summary(c.text, "Ctrl+O");
    // A section that is present but empty counts as having no answer, so the context moves on from
    // the user messages to the current work. There, lines with a dash are skipped, but one with an
    // asterisk is taken as it stands.
    EXPECT_EQ(v.context, c.context);
    EXPECT_EQ(v.sections, c.sections);
    // Rows that name no number expect 0, which also proves that ordinary words and bullets are not
    // taken for files.
    EXPECT_EQ(v.files.size(), c.files);
  }
}

TEST(CompactSummaryView, SectionsAndBullets) {
  // A blank line does not end a section; the next numbered heading does. The title matches
  // although the case differs.
  EXPECT_EQ(find_section("1. A\nx\n\ny\n2. B\nz", {"a"}), "x\n\ny");
  EXPECT_EQ(find_section("1. A\nx\n2. B\nz", {"B"}), "z");
  // A heading with nothing below it gives an empty string, while a title without its number is no
  // heading and gives no value. Callers have to keep the two apart.
  EXPECT_EQ(find_section("1. A", {"A"}), "");
  EXPECT_EQ(find_section("A\nx", {"A"}), std::nullopt);
  // The indented line joins its bullet with a space. After the blank line the bullet is closed, so
  // the text standing alone belongs to none and is dropped.
  EXPECT_EQ(bullet_items("- one\n  more\n\ncontinued alone\n* two"), (std::vector<std::string>{"one more", "two"}));
}

TEST(CompactSummaryView, RowsOfTheView) {
  const NodeStyles styles = node_styles(theme_colors());
  CompactSummaryView v;
  v.title = "Compacted from last messages";
  // The second member decides the wording: with a text the row says Read and adds it in brackets,
  // without one it says Referenced file.
  v.files = {{"a/b.md", std::nullopt}, {"c/d.md", std::string("12 lines")}};
  v.context = "where it stood";
  v.sections = "- One\n- Two";
  v.expand_hint = "(Ctrl+O to expand)";
  std::vector<std::string> rows;
  for (const auto& line : render_read_summary(v, styles)) {
    std::string row;
    // The spans are joined because this test is about the text of the rows; styles are compared in
    // the next one.
    for (const auto& span : line.spans) row += span.content;
    rows.push_back(row);
  }
  // Beside the files the section headings are left out; the line of where the work stood follows.
  EXPECT_EQ(rows, (std::vector<std::string>{"Compacted from last messages", "\xE2\x8E\xBF  Referenced file a/b.md",
                                            "\xE2\x8E\xBF  Read c/d.md (12 lines)", "where it stood",
                                            "(Ctrl+O to expand)"}));
  // The opening tag alone is not enough. A summary that was cut off before its closing tag is not
  // taken for one.
  EXPECT_TRUE(carries_summary(kSummary));
  EXPECT_FALSE(carries_summary("<system-generated-history-summary> cut off"));
}

TEST(CompactSummaryRows, FilesOrElseTheBodyThenTheNoteAndTheHint) {
  const RowStyles s = testing::distinct_row_styles();
  CompactSummaryDisplay files;
  files.title = "Compacted from last messages";
  files.files = {{"src/a.cpp", std::string("12 lines")}, {"src/b.cpp", std::nullopt}};
  // Set on purpose beside the files, so that the first case fails if the body is written as well.
  files.body = "- One\n- Two";
  CompactSummaryDisplay body;
  body.title = "Summarized conversation";
  // The newline at the end must not produce a fourth, empty row.
  body.body = "one\ntwo\nthree\n";
  // The body is split at its line breaks but the note is not, so this text stays in a single row
  // with the break inside.
  body.note = "a note\nstays one row";
  body.hint = "(Ctrl+O to expand)";
  // The copy is made after the note and the hint are set, so it carries both. Once its body is
  // reset it has neither files nor body, and the rows go straight from the title to the note.
  CompactSummaryDisplay renamed = body;
  renamed.title_override = "Compacted (3 turns)";
  renamed.body.reset();
  struct Case {
    const char* name;
    CompactSummaryDisplay display;
    testing::Rows want;
  };
  const Case cases[] = {
      {"files, the body left out",
       files,
       {{{"Compacted from last messages", s.accent}},
        {{"\u23bf  Read src/a.cpp (12 lines)", s.dim}},
        {{"\u23bf  Referenced file src/b.cpp", s.dim}}}},
      {"no files: the body by lines, the note and the hint",
       body,
       {{{"Summarized conversation", s.accent}},
        {{"one", s.dim}},
        {{"two", s.dim}},
        {{"three", s.dim}},
        {{"a note\nstays one row", s.dim}},
        {{"(Ctrl+O to expand)", s.dim}}}},
      {"the override replaces the title",
       renamed,
       {{{"Compacted (3 turns)", s.accent}}, {{"a note\nstays one row", s.dim}}, {{"(Ctrl+O to expand)", s.dim}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing spans checks the style along with the text: the accent belongs to the title row,
    // and the rows below it are dim.
    EXPECT_EQ(testing::spans_of(common::render_read_summary(c.display, s)), c.want);
  }
}

}  // namespace
}  // namespace tavik::messages::compact_summary
