/*
 * Composes one full frame: it clears the area, lets a full-screen overlay take over if one is
 * open, and otherwise chooses between a centred landing card and the stacked layout of header,
 * transcript, panels, composer and footer. Drawing also updates state, since the transcript step
 * writes scroll heights, moves the mouse selection along with scrolled content and stores the
 * visible rows for the next frame. Optional panels are callbacks, tested before each call. The
 * cursor, copied text and screen text travel back in FrameOutput.
 */
#include "tui/screen/frame.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <tuple>

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "term/hyperlink.hpp"
#include "term/layout.hpp"
#include "term/paragraph.hpp"
#include "tui/screen/inline_banner.hpp"
#include "tui/screen/sizing.hpp"

namespace tavik::tui::screen {

namespace {

using term::Constraint;
using term::Line;
using term::Rect;
using term::sat_add;
using term::sat_sub;
using term::Span;
using term::Style;

std::uint16_t frame_composer_height(const ComposerBoxState& c, std::uint16_t width, std::uint16_t height) {
  if (height == 0) return 0;
  // The composer may take a third of the height, but at least 3 rows where they exist: 24 rows
  // give a cap of 8, 6 rows give 3, and 2 rows give 2.
  std::uint16_t cap = std::max<std::uint16_t>(height / 3, std::min<std::uint16_t>(height, 3));
  return landing::composer_box_rows({c.text, c.cursor}, width, cap);
}

void draw_line(term::Buffer& buf, Rect area, Line line) {
  if (area.is_empty()) return;
  term::Paragraph(term::Text(std::move(line))).render(area, buf);
}

void draw_header(term::Buffer& buf, Rect r, const FrameInputs& in, const Palette& p) {
  if (r.is_empty()) return;
  const HeaderStatus& h = in.header;
  Line line;
  line.push(Span(" *", term::fg(shimmer_color(false, h.turn_elapsed_ms)).bold()));
  line.push(Span(" Tavik v" + std::string(kProductVersion), p.style(Role::Brand).bold()));
  line.push(Span("  " + h.provider_name + "  " + h.model_name, p.style(Role::Inactive)));
  if (!h.model_note.empty()) line.push(Span(" " + h.model_note, p.style(Role::Amber).bold()));
  if (!h.status_note.empty()) line.push(Span("  " + h.status_note, p.style(Role::Brand)));
  std::optional<std::string> badge;
  if (in.coordinator_mode) {
    badge = " Coordinator Mode ";
  } else if (in.ultraplan_planning) {
    badge = " Ultraplan Planning ";
  }
  if (badge) {
    std::size_t used = line.width() + text::display_width(*badge);
    // Padding pushes the badge to the right edge: with 40 columns used and the 18-column
    // coordinator badge, a width of 80 needs 22 spaces. When there is no spare room the badge
    // follows the text directly.
    if (r.width > used) line.push(Span(std::string(r.width - used, ' ')));
    line.push(Span(*badge, p.style(Role::Amber).bold()));
  }
  draw_line(buf, r.row(0), std::move(line));
}

void draw_empty_state(term::Buffer& buf, Rect r, std::uint64_t now_ms, const Palette& p) {
  if (r.is_empty()) return;
  const std::uint64_t k = now_ms / 120;
  const std::uint16_t h = r.height;
  // For a height of 20 the title stands on row 8, the hint on row 10 and the dots on row 12. In
  // small areas the min() calls keep the indexes inside the line vector; with one or two rows the
  // hint lands on the title's row and replaces it.
  const std::uint16_t title_row = h >= 7 ? std::uint16_t(h / 2 - 2) : std::uint16_t(h / 2);
  const std::uint16_t last = std::uint16_t(h - 1);
  const std::uint16_t hint_row = std::min<std::uint16_t>(sat_add(title_row, 2), last);
  // Dots appear only if at least one row remains under the hint.
  const bool dots = std::uint32_t(title_row) + 2 < last;
  const std::uint16_t dots_row = std::min<std::uint16_t>(sat_add(hint_row, 2), last);

  std::string title = r.width < 28 ? "Ready" : "No messages yet";
  Line t;
  const std::int64_t m = std::int64_t(title.size());
  // The bright spot runs from 4 columns before the title to 3 past its last index plus one, so it
  // enters and leaves unseen. For the 15-letter title that is -4 to 18, a cycle of 23 steps of 120
  // ms. Counting bytes as columns works because both titles are ASCII.
  const std::int64_t pos = std::int64_t(k % std::uint64_t(m + 8)) - 4;
  for (std::int64_t i = 0; i < m; ++i) {
    std::int64_t d = std::llabs(i - pos);
    Role role = d == 0 ? Role::Brand : d <= 2 ? Role::Shimmer : Role::Inactive;
    t.push(Span(std::string(1, title[std::size_t(i)]), p.style(role).bold()));
  }
  // Starts with a blank line for each row, so that the three texts can be put in place by index.
  std::vector<Line> lines(h, Line(std::string(r.width, ' ')));
  lines[title_row] = std::move(t);
  lines[hint_row] = Line(Span("Type a prompt and press Enter", p.style(Role::Inactive).dim()));
  if (dots) {
    Line dl;
    // The lit dot moves one place per step and jumps from the last back to the first.
    const std::int64_t d = std::int64_t(k % 8);
    for (std::int64_t j = 0; j < 8; ++j) {
      if (j > 0) dl.push(Span(" "));
      std::int64_t dist = std::llabs(j - d);
      Style st = dist == 0 ? p.style(Role::Brand) : dist == 1 ? p.style(Role::Shimmer) : p.style(Role::Inactive).dim();
      dl.push(Span("•", st));
    }
    lines[dots_row] = std::move(dl);
  }
  for (auto& l : lines) l.align(term::Alignment::Center);
  term::Paragraph(term::Text(std::move(lines))).render(r, buf);
}

struct Ordered {
  term::Position a, b;
};

Ordered ordered(term::Position p, term::Position q) {
  if (std::tie(p.y, p.x) <= std::tie(q.y, q.x)) return {p, q};
  return {q, p};
}

// Inclusive at both ends; rows between the two are selected across the full width.
bool in_selection(const Ordered& o, std::uint16_t x, std::uint16_t y) {
  if (y < o.a.y || y > o.b.y) return false;
  if (y == o.a.y && x < o.a.x) return false;
  if (y == o.b.y && x > o.b.x) return false;
  return true;
}

// The column range is half-open: x1 itself is not read.
std::string row_text(const term::Buffer& buf, std::uint16_t y, std::uint16_t x0, std::uint16_t x1) {
  std::string out;
  for (std::uint16_t x = x0; x < x1; ++x) {
    const term::Cell& c = buf.at(x, y);
    // A linked cell copies as the text it shows, never with the link's escape sequence.
    if (!c.skip) out += term::split_linked_symbol(c.symbol).visible;
  }
  return out;
}

// The row an end of the selection stands on, also when scrolling carried it out of the area.
std::int64_t true_row(const term::Position& p, const std::optional<std::int32_t>& outside) {
  return outside ? *outside : p.y;
}

// Both ends carried out of the area on the same side: nothing of the selection is in view.
bool wholly_out_of_view(const MouseSelection& sel, Rect r) {
  if (!sel.anchor_row_outside || !sel.end_row_outside) return false;
  const std::int64_t a = *sel.anchor_row_outside, e = *sel.end_row_outside;
  // Ends on opposite sides do not count as out of view: the selection then spans the whole area.
  return (a < r.y && e < r.y) || (a >= r.bottom() && e >= r.bottom());
}

// The rows of a transcript selection that the last frame showed in [from, to] and that now left
// the view: kept above (scrolled out at the top) or below, in their top-to-bottom order. An end
// whose row leaves takes the far column of the area's edge row, so the row it is held on shows
// as selected up to that edge.
void capture_scrolled_rows(MouseSelection& sel, Rect r, std::int64_t from, std::int64_t to, bool at_bottom) {
  if (!sel.has_range() || from > to) return;
  const std::int64_t anchor_row = true_row(*sel.anchor, sel.anchor_row_outside);
  const std::int64_t end_row = true_row(*sel.end, sel.end_row_outside);
  const std::int64_t start = std::min(anchor_row, end_row), stop = std::max(anchor_row, end_row);
  // Limits the departing rows to the selected ones: if rows 2 to 6 leave and the selection starts
  // on row 5, just 5 and 6 are kept.
  const std::int64_t first = std::max<std::int64_t>(from, start);
  const std::int64_t last = std::min<std::int64_t>(to, stop);
  if (first > last) return;
  std::vector<std::string> rows;
  for (std::int64_t y = first; y <= last; ++y) {
    // Screen rows are turned into indexes of the previous frame's text, which starts at the area's
    // top. A row that frame did not have is kept as an empty string.
    const std::int64_t i = std::max<std::int64_t>(y - r.y, 0);
    rows.push_back(std::size_t(i) < sel.last_frame_rows.size() ? sel.last_frame_rows[std::size_t(i)] : "");
  }
  if (at_bottom) {
    // Rows leaving at the bottom lie above those that left there earlier, so they go in front.
    // Rows leaving at the top lie below the earlier ones and are appended.
    sel.rows_below.insert(sel.rows_below.begin(), rows.begin(), rows.end());
    if (to >= stop && anchor_row == stop) sel.anchor->x = r.width == 0 ? r.x : std::uint16_t(r.right() - 1);
  } else {
    sel.rows_above.insert(sel.rows_above.end(), rows.begin(), rows.end());
    if (start >= from && anchor_row == start) sel.anchor->x = r.x;
  }
}

// Moves a transcript selection with the content when the view scrolled under it. An end carried
// out of the area is held at its edge, and the row it would have is kept.
void carry_selection(MouseSelection& sel, std::int64_t delta, Rect r) {
  // Capturing has to come before the ends are moved, because it compares the old positions with
  // the old frame's rows. In an area of rows 2 to 21, a delta of 3 captures rows 2 to 4 and a
  // delta of -3 captures rows 19 to 21. A larger jump is limited to the area.
  if (delta > 0) {
    capture_scrolled_rows(sel, r, r.y, std::min<std::int64_t>(r.y + delta, r.bottom()) - 1, false);
  } else if (delta < 0) {
    capture_scrolled_rows(sel, r, std::max<std::int64_t>(std::int64_t(r.bottom()) + delta, r.y), r.bottom() - 1, true);
  }
  auto move = [&](std::optional<term::Position>& p, std::optional<std::int32_t>& outside) {
    if (!p) return;
    // Starting from the true row makes the move reversible. With the area's top at 2, an end on
    // row 5 moved by 8 gets true row -3 and is held on row 2; scrolling back by 8 returns it to
    // row 5 and clears the outside value.
    const std::int64_t y = true_row(*p, outside) - delta;
    if (y < r.y || y >= r.bottom())
      outside = std::int32_t(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX));
    else
      outside.reset();
    p->y = std::uint16_t(std::clamp<std::int64_t>(y, r.y, std::int64_t(r.bottom()) - 1));
  };
  move(sel.anchor, sel.anchor_row_outside);
  move(sel.end, sel.end_row_outside);
}

// The order of steps matters. The render supplies the content height, which fixes the scroll
// offset, and the offset change moves the selection while last_frame_rows still holds the previous
// frame. Only after that are the rows read again and stored.
void draw_transcript(term::Buffer& buf, Rect r, FrameInputs& in, FrameOutput& out) {
  ScrollState& sc = *in.scroll;
  MouseSelection& sel = *in.selection;
  const std::uint16_t modal_h = in.overlays.permission_modal.value_or(0);
  TranscriptRender req;
  req.scroll = sc.follow_bottom ? TranscriptRender::kBottom : sc.scroll_offset;
  req.modal_height = modal_h;
  req.turn_elapsed_ms = in.header.turn_elapsed_ms;
  TranscriptDrawn drawn = in.transcript->render(&buf, r, req);
  sc.content_height = drawn.total_rows;
  // While following, the offset is set to a real row, so that the change against the previous
  // frame can be measured: 100 rows in a 30-row area give 70.
  if (sc.follow_bottom) sc.scroll_offset = sc.content_height > r.height ? sc.content_height - r.height : 0;
  if (sc.scroll_offset != sc.previous_scroll_offset && !sel.in_composer && sel.anchor) {
    carry_selection(sel, std::int64_t(sc.scroll_offset) - std::int64_t(sc.previous_scroll_offset), r);
  }
  sc.previous_scroll_offset = sc.scroll_offset;
  if (in.overlays.modal_open() && in.panels.permission_modal) {
    // The modal starts right under the last transcript row drawn, and gets the rest of the area.
    std::uint16_t top = sat_add(r.y, drawn.end_row);
    if (top < r.bottom())
      in.panels.permission_modal(buf, Rect{r.x, top, r.width, std::uint16_t(r.bottom() - top)},
                                 drawn.modal_rows_skipped);
  }
  // Ends held at the edge would otherwise highlight a row that is not part of the selection.
  if (!sel.in_composer && sel.has_range() && !wholly_out_of_view(sel, r)) {
    Ordered o = ordered(*sel.anchor, *sel.end);
    for (std::uint16_t y = r.y; y < r.bottom(); ++y)
      for (std::uint16_t x = r.x; x < r.right(); ++x)
        if (in_selection(o, x, y)) buf.at(x, y).modifier |= term::Modifier::Reversed;
  }
  // Read after the modal is drawn, so its text is included. The highlight changes only cell
  // modifiers and leaves the text as it is.
  out.screen_text.clear();
  for (std::uint16_t y = r.y; y < r.bottom(); ++y)
    out.screen_text.emplace_back(text::trim_end(row_text(buf, y, r.x, r.right())));
  sel.last_frame_rows = out.screen_text;
  sc.last_transcript_area = r;
  // A request for a composer selection is left pending for render_composer_box, which runs later
  // in the frame.
  if (sel.copy_pending && !sel.in_composer) {
    sel.copy_pending = false;
    if (sel.has_range()) {
      // Whole rows: the ends' columns only shape the highlight.
      Ordered o = ordered(*sel.anchor, *sel.end);
      // The copied text is put together from top to bottom: rows scrolled out above, rows in view,
      // rows scrolled out below.
      std::vector<std::string> lines = sel.rows_above;
      // The rows an end is held on at the edge are no part of a selection wholly out of view.
      if (!wholly_out_of_view(sel, r))
        for (std::uint16_t y = std::max(o.a.y, r.y); y <= o.b.y && y < r.bottom(); ++y)
          lines.push_back(out.screen_text[y - r.y]);
      lines.insert(lines.end(), sel.rows_below.begin(), sel.rows_below.end());
      std::string text = text::join(lines, "\n");
      if (!text.empty()) out.copied = std::move(text);
    }
  }
}

void draw_composer(term::Buffer& buf, Rect r, FrameInputs& in, const Palette& p, FrameOutput& out) {
  if (r.is_empty()) return;
  ComposerBoxResult res = render_composer_box(buf, r, in.composer, *in.selection, in.turn_active,
                                              in.header.turn_elapsed_ms, in.composer_badge, p, in.render_text);
  out.composer_text_area = res.text_area;
  if (res.cursor) out.cursor = res.cursor;
  if (res.copied) out.copied = res.copied;
  // Popups come after the box so that they can cover parts of it.
  if (in.panels.popups) in.panels.popups(buf, r);
}

std::pair<std::uint64_t, bool> footer_flags(const FrameInputs& in, std::uint16_t h) {
  const ScrollState& sc = *in.scroll;
  // With a saved height of 100, a frame of 40 rows and an offset of 60, 60 + 34 is below 100 and
  // the flag is set. sat_sub keeps frames under 6 rows from wrapping around.
  bool away = sc.height_when_left && sc.scroll_offset + sat_sub(h, 6) < *sc.height_when_left;
  return {in.unseen_count, away};
}

Line info_row(const FrameInputs& in, const Palette& p) {
  static constexpr std::array<const char*, 4> kSymbols = {"○", "◐", "●", "◉"};
  static constexpr std::array<const char*, 4> kNames = {"low", "medium", "high", "xhigh"};
  Line l;
  l.push(Span("provider: ", p.style(Role::Inactive).dim()));
  l.push(Span(in.header.provider_name, p.style(Role::Accent)));
  l.push(Span("  ·  ", p.style(Role::Subtle)));
  l.push(Span("model: ", p.style(Role::Inactive).dim()));
  l.push(Span(in.header.model_name, p.style(Role::Text)));
  if (!in.header.model_note.empty()) l.push(Span(" " + in.header.model_note, p.style(Role::Amber).bold()));
  l.push(Span("  ·  ", p.style(Role::Subtle)));
  l.push(Span("effort: ", p.style(Role::Inactive).dim()));
  // The range check protects the two four-element arrays; a missing or unknown level shows as
  // "auto".
  if (in.effort_level && *in.effort_level >= 0 && *in.effort_level <= 3) {
    std::size_t e = std::size_t(*in.effort_level);
    l.push(Span(std::string(kSymbols[e]) + " " + kNames[e], p.style(Role::Teal).bold()));
  } else {
    l.push(Span("auto", p.style(Role::Inactive).dim()));
  }
  if (in.coordinator_mode) {
    l.push(Span("  ·  ", p.style(Role::Subtle)));
    l.push(Span("mode: ", p.style(Role::Inactive).dim()));
    l.push(Span("Coordinator Mode", p.style(Role::Amber).bold()));
  }
  return std::move(l).centered();
}

void draw_landing(term::Buffer& buf, Rect area, FrameInputs& in, const Palette& p, FrameOutput& out) {
  const std::uint16_t w = area.width, h = area.height;
  const std::uint16_t fh = in.agent_footer_rows;
  // Rows left above the status footer: a height of 30 with 2 agent rows gives 27.
  const std::uint16_t above = sat_sub(sat_sub(h, fh), 1);
  const auto [unseen, away] = footer_flags(in, h);
  if (w != 0 && std::uint32_t(fh) + 1 < h) {
    std::uint16_t card_top = area.y;
    std::uint16_t space = above;
    // The product line is drawn only if a row remains for the card beneath it.
    if (above >= 2) {
      Line t;
      t.push(Span("*", term::fg(shimmer_color(false, in.header.turn_elapsed_ms)).bold()));
      t.push(Span(" Tavik", p.style(Role::Brand).bold()));
      draw_line(buf, area.row(0), std::move(t));
      card_top = sat_add(area.y, 1);
      space = std::uint16_t(above - 1);
    }
    if (space > 0) {
      // From 5 columns on, the card leaves 4 free and stops at 88: a width of 100 gives cw 88,
      // starting 6 columns in. Narrower areas are used in full.
      const std::uint16_t cw = w >= 5 ? std::min<std::uint16_t>(std::uint16_t(w - 4), 88) : w;
      const std::uint16_t cx = std::uint16_t(area.x + (w - cw) / 2);
      const std::uint16_t c = frame_composer_height(in.composer, cw, space);
      // The extras are granted in order of importance as long as rows remain: tagline, info row,
      // then the gap. A 3-row composer in a space of 5 gets the first two but no gap; the bools
      // count as 0 or 1 in the sums.
      const bool tagline = c < space;
      const bool info = std::uint32_t(c) + tagline < space;
      const bool gap = std::uint32_t(c) + tagline + info < space;
      const std::uint16_t card_h = std::min<std::uint16_t>(std::uint16_t(c + tagline + info + gap), space);
      // Centres the card: 6 rows in a space of 26 start 10 rows down.
      std::uint16_t y = std::uint16_t(card_top + (space - card_h) / 2);
      const std::uint16_t limit = std::uint16_t(card_top + space);
      if (tagline) {
        draw_line(buf, Rect{cx, y, cw, 1},
                  Line(Span("What's the plan for today?", p.style(Role::Text).bold())).centered());
        ++y;
      }
      if (gap) ++y;
      // The box is cut at the limit so it cannot run into the footer.
      const std::uint16_t box_h = std::min<std::uint16_t>(c, sat_sub(limit, y));
      Rect box{cx, y, cw, box_h};
      draw_composer(buf, box, in, p, out);
      y = sat_add(y, box_h);
      if (info && y < limit) draw_line(buf, Rect{cx, y, cw, 1}, info_row(in, p));
    }
  }
  if (h != 0) {
    Rect footer{area.x, std::uint16_t(area.bottom() - fh - 1), w, 1};
    frame::render_status_footer(buf, footer, in.footer, in.footer_status, unseen, away, p);
    if (fh > 0 && in.panels.agent_footer) in.panels.agent_footer(buf, Rect{area.x, footer.bottom(), w, fh});
  }
  // Drawn last and given the whole area, so that a dialog lies over the card and the footer.
  if (in.panels.dialog) in.panels.dialog(buf, area);
}

}  // namespace

FrameOutput render_frame(term::Buffer& buf, Rect area, FrameInputs& in, const Palette& p) {
  FrameOutput out;
  buf.reset_area(area);
  // The two full-screen views return early: FrameOutput stays at its defaults, and neither the
  // scroll state nor the selection is touched. The agent view wins when both flags are set.
  if (in.overlays.agent_view) {
    if (in.panels.agent_view) in.panels.agent_view(buf, area);
    return out;
  }
  if (in.overlays.background_tasks) {
    if (in.panels.background_tasks) in.panels.background_tasks(buf, area);
    return out;
  }
  const std::uint16_t w = area.width, h = area.height;
  std::uint16_t composer_h = frame_composer_height(in.composer, w, h);
  if (in.overlays.teams) {
    // The teams view takes the composer's rows, which an empty composer keeps to three: one
    // inner row would hide every teammate, and kill or shutdown would act on one the user
    // cannot see. The region grows to what the view needs, up to half the frame.
    const std::uint16_t most = std::max<std::uint16_t>(h / 2, std::min<std::uint16_t>(h, 6));
    // At a height of 40 up to 20 rows are allowed, so a view that wants 9 gets 9. At a height of
    // 10 the limit is 6.
    composer_h = std::max(composer_h, std::min(in.teams_view_rows, most));
  }
  // A preview takes one row more than its lines. Even one with no lines thus has a height, which
  // also rules out the landing screen below.
  const std::uint16_t queued_h = in.queued_preview_lines ? sat_add(*in.queued_preview_lines, 1) : 0;
  const std::uint16_t ultraplan_h = std::min<std::uint16_t>(in.ultraplan_rows, h / 3);
  const std::uint16_t footer_h = std::min<std::uint16_t>(in.agent_footer_rows, 4);

  const std::size_t finished = in.transcript ? in.transcript->finished_count() : 0;
  const std::size_t live = in.transcript ? in.transcript->live_segment_count() : 0;
  // The landing screen has no place for the task panel, the queue, a permission modal or the teams
  // view, so any of them selects the stacked layout even before the first message.
  const bool landing_screen = !in.turn_active && finished == 0 && live == 0 && in.task_panel_rows == 0 &&
                              queued_h == 0 && !in.overlays.modal_open() && !in.overlays.replace_goal &&
                              !in.overlays.teams;
  if (landing_screen) {
    draw_landing(buf, area, in, p, out);
    return out;
  }

  // The indexes used below follow this order, and the zero-length slot at 5 counts too: removing
  // it would shift the composer, footer and agent rows. The transcript at index 1 takes what is
  // left, so a height of 40 with a 3-row composer and no panels gives it 34 rows.
  auto rows = term::Layout::vertical({Constraint::length(2), Constraint::min(1), Constraint::length(ultraplan_h),
                                      Constraint::length(in.task_panel_rows), Constraint::length(queued_h),
                                      Constraint::length(0), Constraint::length(composer_h), Constraint::length(1),
                                      Constraint::length(footer_h)})
                  .split(area);
  for (const Rect& r : rows) buf.reset_area(r);
  draw_header(buf, rows[0], in, p);

  const Rect tr = rows[1];
  // An open modal needs this branch even with no messages, because draw_transcript is what calls
  // the modal's panel.
  if (in.transcript && (finished > 0 || live > 0 || in.overlays.modal_open())) {
    draw_transcript(buf, tr, in, out);
  } else {
    draw_empty_state(buf, tr, in.now_ms, p);
  }
  if (!rows[2].is_empty() && in.panels.ultraplan) in.panels.ultraplan(buf, rows[2]);
  if (!rows[3].is_empty() && in.panels.task_panel) in.panels.task_panel(buf, rows[3]);
  if (!rows[4].is_empty() && in.panels.queued_preview) in.panels.queued_preview(buf, rows[4]);
  if (in.overlays.teams) {
    // The teams view replaces the composer, so no cursor or composer text area is reported while
    // it is open.
    if (in.panels.teams_view && !rows[6].is_empty()) in.panels.teams_view(buf, rows[6]);
  } else {
    draw_composer(buf, rows[6], in, p, out);
  }
  const auto [unseen, away] = footer_flags(in, h);
  if (!rows[7].is_empty()) frame::render_status_footer(buf, rows[7], in.footer, in.footer_status, unseen, away, p);
  if (!rows[8].is_empty() && in.panels.agent_footer) in.panels.agent_footer(buf, rows[8]);
  // Comes after the other parts of the frame, so that the dialog ends up on top of them.
  if (in.panels.dialog) in.panels.dialog(buf, area);
  return out;
}

}  // namespace tavik::tui::screen
