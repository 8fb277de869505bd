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

// The view's rows: the title, "⎿  Referenced file <path>" (or "⎿  Read <path> (<note>)") per
// file, the context, the section headings and the hint.
std::vector<term::Line> render_read_summary(const CompactSummaryView& view, const NodeStyles& styles);

}  // namespace tavik::messages::compact_summary
