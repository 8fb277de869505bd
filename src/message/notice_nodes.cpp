// Nodes drawn as rows without the typed-text machinery: system notices (from the first column, an
// optional " Stop Hooks " box), activity progress with its checklist gauge and
// proposed file edits.
#include <algorithm>

#include "message/layout.hpp"
#include "message/shared.hpp"
#include "message/widget_node.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::message::widget_subtree {
namespace {

using shared::DetailRow;
using term::sat_add;

// The running mark is this one still character: the animate flags decide whether it is drawn, not
// which frame, so the code here needs no clock.
constexpr std::string_view kSpinner = "|";

DetailRow indented(std::string text, const term::Style& style, std::uint16_t indent) {
  return shared::RowIndentedLine{term::Line(term::Span(std::move(text), style)), indent};
}

// What a notice draws, built afresh by both the height and the draw function, so the two work from
// the same content. The box stays unset unless a stop hook summary has something to put in it.
struct NoticeRows {
  std::vector<DetailRow> rows;
  std::optional<shared::TitledBox> box;
};

// Turns a notice into rows and an optional box. A hidden notice leaves both empty, yet
// system_notice_height still reports one row for it; render_message avoids that row by choosing an
// EmptyNode for a hidden result.
NoticeRows notice_rows(const SystemNoticeNode& node) {
  namespace c = messages::common;
  const NodeStyles& styles = node.styles;
  NoticeRows out;
  std::visit(protocol::Overloaded{
                 [](const c::SystemHidden&) {},
                 [&](const c::SystemNotice& n) {
                   // The warning label is tested before the info flag, so a notice carrying both
                   // takes the pending style rather than the muted one.
                   const term::Style& st = n.level_label == std::optional<std::string>("warning") ? styles.pending
                                           : n.is_info                                            ? styles.muted
                                                                                                  : styles.base;
                   out.rows.emplace_back(shared::RowLine{term::Line(term::Span(n.text, st))});
                 },
                 [&](const c::StopHookSummary& s) {
                   // The summary row is added before the body is known, so it shows even when no
                   // box follows. With a box, the same text appears again in the footer.
                   out.rows.emplace_back(shared::RowLine{term::Line(term::Span(s.summary, styles.base))});
                   term::Text body;
                   if (s.notice) body.lines.emplace_back(term::Span(*s.notice, styles.pending));
                   for (const auto& e : s.error_lines) body.lines.emplace_back(term::Span(e, styles.error));
                   for (const auto& i : s.info_lines) body.lines.emplace_back(term::Span(i, styles.muted));
                   // This leaves the lambda, not notice_rows: the summary row already added is
                   // still returned, just without a box.
                   if (body.lines.empty()) return;
                   shared::TitledBox box;
                   box.title = " Stop Hooks ";
                   box.body = std::move(body);
                   box.footer = " " + s.summary + " ";
                   box.title_style = styles.name;
                   box.footer_style = styles.muted;
                   // The border takes the most serious thing inside: one error line outranks a
                   // notice, and a notice outranks info lines.
                   box.border_style = !s.error_lines.empty() ? styles.error : s.notice ? styles.pending : styles.muted;
                   out.box = std::move(box);
                 },
             },
             node.view);
  return out;
}

// One status row per step, with its detail on a row of its own below. From two steps up a gauge
// goes first; a single step's mark already says what the gauge would.
std::vector<DetailRow> step_rows(const std::vector<ActivityStep>& steps, const NodeStyles& styles, bool animate) {
  std::vector<DetailRow> rows;
  if (steps.size() >= 2) {
    std::size_t done = 0, failed = 0;
    for (const auto& s : steps) {
      if (s.failed) ++failed;
      // A step that is neither running nor failed counts as done. Of four steps with two finished,
      // one failed and one running, the label reads "[2/4]" while the gauge fills to (2 + 1) / 4 =
      // 0.75, since a failed step is over too.
      if (!s.running && !s.failed) ++done;
    }
    const term::Style label_style = failed > 0 ? styles.error : done == steps.size() ? styles.base : styles.name;
    rows.emplace_back(shared::RowGauge{"[" + std::to_string(done) + "/" + std::to_string(steps.size()) + "]",
                                       double(done + failed) / double(steps.size()), label_style, styles.muted});
  }
  for (const auto& s : steps) {
    term::Line l;
    // Failure is tested before running, so a step with both flags shows "[!!]" and agrees with the
    // failed count above.
    if (s.failed) {
      l.spans.emplace_back(std::string("[!!]"), styles.error);
    } else if (s.running) {
      // Both forms are four characters wide, like "[OK]" and "[!!]", so the step names stay in one
      // column whether or not the mark spins.
      l.spans.emplace_back(animate && s.spinning ? "[" + std::string(kSpinner) + ".]" : std::string("[..]"),
                           styles.pending);
    } else {
      l.spans.emplace_back(std::string("[OK]"), styles.base);
    }
    l.spans.emplace_back(std::string(" "));
    l.spans.emplace_back(s.name, styles.name);
    if (s.note) {
      l.spans.emplace_back(std::string(" "));
      l.spans.emplace_back(*s.note, styles.base);
    }
    if (s.tag) {
      l.spans.emplace_back(std::string(" "));
      l.spans.emplace_back("[" + *s.tag + "]", styles.pending);
    }
    rows.emplace_back(shared::RowLine{std::move(l)});
    if (s.detail) rows.push_back(indented(*s.detail, styles.muted, 4));
  }
  return rows;
}

// Flattens a summary to rows. For steps the order is the step rows, the summary line, the notes,
// then the key and value pairs; for a single activity line it is the title, the details, then the
// footer. An empty activity gives no rows, which gutter_rows_height counts as one.
std::vector<DetailRow> progress_rows(const ActivitySummary& summary, const NodeStyles& styles, bool animate) {
  return std::visit(protocol::Overloaded{
                        [](const ActivityEmpty&) { return std::vector<DetailRow>{}; },
                        [&](const ActivitySteps& s) {
                          std::vector<DetailRow> rows = step_rows(s.steps, styles, animate);
                          if (s.summary_line)
                            rows.emplace_back(shared::RowLine{term::Line(term::Span(*s.summary_line, styles.muted))});
                          for (const auto& n : s.notes) rows.push_back(indented(n, term::Style{}, 2));
                          for (const auto& [k, v] : s.pairs) {
                            term::Line l;
                            l.spans.emplace_back(k, styles.muted);
                            l.spans.emplace_back(std::string(": "));
                            l.spans.emplace_back(v, styles.base);
                            rows.emplace_back(shared::RowIndentedLine{std::move(l), 2});
                          }
                          return rows;
                        },
                        [&](const ActivitySummaryLine& s) {
                          std::vector<DetailRow> rows;
                          std::string title;
                          if (animate && s.running && s.spinning) title = std::string(kSpinner) + " ";
                          title += s.title;
                          if (s.ellipsis) title += "...";
                          rows.emplace_back(shared::RowLine{
                              term::Line(term::Span(std::move(title), s.dim_title ? styles.muted : styles.base))});
                          for (const auto& d : s.details) rows.push_back(indented(d, styles.muted, 2));
                          if (s.footer) rows.push_back(indented(*s.footer, styles.muted, 2));
                          return rows;
                        },
                    },
                    summary);
}

// The header must stay the first row, because render_gutter_rows puts the glyph on the first row
// of the area.
std::vector<DetailRow> file_preview_rows(const FilePreviewNode& n) {
  std::vector<DetailRow> rows;
  rows.emplace_back(shared::RowLine{term::Line(term::Span(n.header, n.styles.base))});
  term::Text diff =
      structureddiff::fallback::render_diff_lines(structureddiff::fallback::build_diff_lines(n.hunks), n.styles);
  for (term::Line& l : diff.lines) rows.emplace_back(shared::RowLine{std::move(l)});
  return rows;
}

// Measures at the width left beside the gutter, where render_gutter_rows stacks the rows, so the
// gutter's columns are not counted as room for text. Without rows it answers 1, and drawing leaves
// that row blank.
std::uint16_t gutter_rows_height(const std::vector<DetailRow>& rows, std::uint16_t width) {
  if (rows.empty()) return 1;
  return shared::rows_height(rows, layout::content_width(width));
}

void render_gutter_rows(std::vector<DetailRow> rows, std::string_view glyph, const term::Style& glyph_style,
                        term::Rect area, term::Buffer& buffer) {
  if (rows.empty()) return;
  const auto [gutter, content] = layout::split_gutter(area);
  // Drawn before the content check, so an area with a gutter but no room for text still shows its
  // glyph.
  if (gutter.width > 0 && gutter.height > 0) layout::render_glyph_row(gutter, area.y, glyph, glyph_style, buffer);
  if (content.is_empty()) return;
  shared::stack_rows(std::move(rows), content.x, content.width, content.y, content.bottom(), buffer);
}

}  // namespace

std::uint16_t system_notice_height(const SystemNoticeNode& n, std::uint16_t width) {
  const NoticeRows r = notice_rows(n);
  std::uint16_t h = shared::rows_height(r.rows, std::max<std::uint16_t>(width, 1));
  // A box adds its two border rows to the body's rows, measured inside the side borders. At width
  // 40, a one-row summary and a three-row body give 1 + 2 + 3 = 6. At width 2 or less no inner
  // column remains, so only the borders count and the subtraction cannot go below zero.
  if (r.box) h = sat_add(h, width <= 2 ? 2 : sat_add(2, layout::text_rows(r.box->body, std::uint16_t(width - 2))));
  return std::max<std::uint16_t>(h, 1);
}

void render_system_notice(SystemNoticeNode n, term::Rect area, term::Buffer& buffer) {
  NoticeRows r = notice_rows(n);
  const std::uint16_t bottom = area.bottom();
  const std::uint16_t cursor = shared::stack_rows(std::move(r.rows), area.x, area.width, area.y, bottom, buffer);
  // The box starts where the stacked rows ended. The test keeps bottom - cursor positive, and the
  // box is cut to the rows left in the area.
  if (r.box && cursor < bottom) {
    const std::uint16_t h = shared::box_height(*r.box, area.width);
    shared::render_titled_box(
        std::move(*r.box), term::Rect{area.x, cursor, area.width, std::min<std::uint16_t>(bottom - cursor, h)}, buffer);
  }
}

// Must pass progress_rows the same arguments as render_progress_block does: a row built in only
// one of them would be cut off or leave a gap.
std::uint16_t progress_block_height(const ProgressBlockNode& n, std::uint16_t width) {
  return gutter_rows_height(progress_rows(n.summary, n.styles, n.animate), width);
}

void render_progress_block(ProgressBlockNode n, term::Rect area, term::Buffer& buffer) {
  render_gutter_rows(progress_rows(n.summary, n.styles, n.animate), n.glyph, n.glyph_style, area, buffer);
}

std::uint16_t file_preview_height(const FilePreviewNode& n, std::uint16_t width) {
  return gutter_rows_height(file_preview_rows(n), width);
}

void render_file_preview(FilePreviewNode n, term::Rect area, term::Buffer& buffer) {
  render_gutter_rows(file_preview_rows(n), n.glyph, n.glyph_style, area, buffer);
}

}  // namespace tavik::message::widget_subtree
