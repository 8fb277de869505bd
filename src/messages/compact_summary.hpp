#pragma once
// The short view of a compaction summary: a title, the files the summary names, one line of where
// the work stood and the headings of its sections, with the hint that the full text expands.
// Pure: it reads the summary text the model wrote (numbered sections, "- " bullets) and copes with
// text that does not follow that shape.
//
//   auto view = compact_summary::render_compact_summary(text, "Ctrl+O");
//   // view.files: up to 8 paths from "Files and Code Sections"; view.sections: "- Primary Request..."

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/node_styles.hpp"
#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages::compact_summary {

struct CompactFileEntry {
  std::string path;
  std::optional<std::string> note;
};

struct CompactSummaryView {
  std::string title;
  std::vector<CompactFileEntry> files;  // at most 8
  std::optional<std::string> context;
  std::optional<std::string> sections;  // one per line
  std::string expand_hint;
};

// The lines under the numbered heading whose title (after "N. ", trailing colons dropped) is one of
// `names`, ASCII case ignored, up to the next numbered heading; none without such a heading.
std::optional<std::string> find_section(std::string_view text, std::initializer_list<std::string_view> names);

// The "- " and "* " items of a text, a continuation line joined with one space, a blank line
// ending an item.
std::vector<std::string> bullet_items(std::string_view text);

// The summary a compacted conversation carries: the text inside its history-summary element, or
// the whole text when it has none.
std::string summary_body(std::string_view text);

// True when a user text carries a compaction summary (its history-summary element).
bool carries_summary(std::string_view text);

CompactSummaryView render_compact_summary(std::string_view text, std::string_view expand_key);

// What the transcript draws of a compaction: a title (or the override in its place), the files
// the summary read or referenced, or else its body, then a note and a hint, one row each.
struct CompactSummaryFile {
  std::string path;
  std::optional<std::string> detail;
  friend bool operator==(const CompactSummaryFile&, const CompactSummaryFile&) = default;
};
struct CompactSummaryDisplay {
  std::string title;
  std::vector<CompactSummaryFile> files;
  std::optional<std::string> title_override;
  std::optional<std::string> body;
  std::optional<std::string> note;
  std::optional<std::string> hint;
  friend bool operator==(const CompactSummaryDisplay&, const CompactSummaryDisplay&) = default;
};

// The view as its display: the section headings are the body, the line of where the work stood
// the note, the expand hint the hint.
CompactSummaryDisplay display_of(const CompactSummaryView& view);

// The view's rows (the rows of common::render_read_summary for its display).
std::vector<term::Line> render_read_summary(const CompactSummaryView& view, const NodeStyles& styles);

// The detailed view's rows: the title "Summarized conversation", then every line of the summary.
// The short view's hint sends the user here to read the summary expanded, so nothing of it is cut.
std::vector<term::Line> render_full_summary(std::string_view body, const NodeStyles& styles);

}  // namespace tavik::messages::compact_summary

namespace tavik::messages::common {

// The title (or its override) in the accent; then "⎿  Read <path> (<detail>)" or "⎿  Referenced
// file <path>" per file, or, without files, each line of the body; then the note and the hint;
// all but the title dim.
std::vector<term::Line> render_read_summary(const compact_summary::CompactSummaryDisplay& display,
                                            const RowStyles& styles);

}  // namespace tavik::messages::common
