/*
 * Turns an attachment's display variant into styled terminal rows. The visitor has one handler per
 * alternative, and the handlers append to one shared vector, so rows come out in the order they
 * are added. Diagnostics and statuses hold a variant of their own and are visited a second time. A
 * new alternative needs a handler here before the visit compiles.
 */
#include "messages/attachment_rows.hpp"

#include "messages/common.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages {

namespace d = attachment_display;

namespace {

// The tone outranks the dim flag: a dim error line still gets the error style. The result refers
// into the caller's styles and must not outlive them.
const term::Style& line_style(const AttachmentLine& l, const RowStyles& styles) {
  switch (l.tone) {
    case LineTone::Error:
      return styles.error;
    case LineTone::Warning:
      return styles.warning;
    case LineTone::Normal:
      return l.dim ? styles.dim : styles.plain;
  }
  return styles.plain;
}

}  // namespace

// The header row is written before the lines are looked at, so a file without lines still shows
// its name.
std::vector<term::Line> activity_item_rows(const std::vector<FileDiagnostics>& files, const RowStyles& styles) {
  std::vector<term::Line> out;
  for (const FileDiagnostics& f : files) {
    out.emplace_back(term::Span(f.display_path + " " + f.scheme_label + ":", styles.dim));
    for (const std::string& l : f.lines) out.emplace_back(term::Span(l, styles.plain));
  }
  return out;
}

std::vector<term::Line> render_attachment_rows(const AttachmentDisplay& display, const RowStyles& styles) {
  std::vector<term::Line> out;
  const auto row = [&](std::string text, const term::Style& style) { out.emplace_back(term::Span(std::move(text), style)); };
  std::visit(protocol::Overloaded{
                 [](const d::Hidden&) {},
                 [&](const d::Lines& l) {
                   for (const AttachmentLine& x : l.lines) row(x.text, line_style(x, styles));
                 },
                 [&](const d::MemoryRecall& m) {
                   // The number shown is the stored count, not the size of the memories list, and
                   // the noun arrives already chosen to fit it.
                   std::string header = "Recalled " + std::to_string(m.count) + " " + m.noun;
                   if (m.collapsed)
                     header += " (" + common::expand_hint_text() + ")";
                   row(std::move(header), styles.dim);
                   // Collapsed and expanded are separate flags: the first adds the hint, the
                   // second the rows below. With neither set the header stands alone.
                   if (!m.expanded) return;
                   // A memory without content shows its name alone, with no colon after it.
                   for (const RecalledMemory& r : m.memories) row(r.content ? r.name + ": " + *r.content : r.name, styles.dim);
                 },
                 [&](const d::ImageRefs& i) {
                   row(i.text, styles.plain);
                   for (std::uint64_t n : i.image_numbers) row("[image #" + std::to_string(n) + "]", styles.dim);
                 },
                 [&](const d::Diagnostics& dg) {
                   // The summary is either bare counts or the files themselves. With 3 issues in 2
                   // files and the nouns "issues" and "files", the counts read "3 issues across 2
                   // files".
                   std::visit(protocol::Overloaded{
                                  [&](const DiagnosticsCounts& c) {
                                    row(std::to_string(c.issues) + " " + c.issue_noun + " across " +
                                            std::to_string(c.files) + " " + c.file_noun,
                                        styles.warning);
                                  },
                                  [&](const std::vector<FileDiagnostics>& files) {
                                    // The returned vector is a temporary that lives until the loop
                                    // ends, so its lines can be moved out.
                                    for (term::Line& l : activity_item_rows(files, styles)) out.push_back(std::move(l));
                                  },
                              },
                              dg.summary);
                 },
                 [&](const d::Status& s) {
                   std::visit(protocol::Overloaded{
                                  [&](const TaskStatusRow& t) {
                                    // With bullet "*", description "build" and status text "done"
                                    // the row reads: * Task "build" done.
                                    row(t.bullet + " Task \"" + t.description + "\" " + t.status_text, styles.dim);
                                  },
                                  [&](const TeammateStatusRow& t) {
                                    row(t.bullet + " Teammate @" + t.name + " " + t.status_text, styles.dim);
                                  },
                              },
                              s.row);
                 },
                 [&](const d::TeammateMessages& t) {
                   for (term::Line& l : teammate_messages::teammate_protocol_rows(t.messages, styles))
                     out.push_back(std::move(l));
                 },
             },
             display);
  return out;
}

}  // namespace tavik::messages
