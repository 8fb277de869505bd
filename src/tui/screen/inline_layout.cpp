/*
 * Splits the inline viewport's rows between transcript tail, prompt block, footer and switcher,
 * from counts and flags alone, keeping no state between calls. compute sizes the prompt block
 * first, decides the footer next, then trims the parts in turn so that the four rectangles stack
 * from the top and never exceed the viewport's height. live_overflows applies the same separator
 * and prompt rules with the screen height in place of the viewport's, so a change to those helpers
 * moves both answers.
 */
#include "tui/screen/inline_layout.hpp"

#include <algorithm>

namespace tavik::tui::screen::inline_layout {

namespace {

using term::sat_add;
using term::sat_sub;

std::uint16_t clamp16(std::uint64_t v) { return v > 0xFFFF ? std::uint16_t(0xFFFF) : std::uint16_t(v); }

bool main_dialog(const Overlays& o) {
  return o.agents_manager || o.settings || o.replace_goal || o.bridge || o.quick_open || o.global_search ||
         o.history_search || o.resume || o.background_tasks || o.rewind;
}

bool live_content(const InlineLayoutInput& in) {
  // The committed count can exceed the finished one once the row list was shortened, so it is
  // capped before the comparison.
  const std::uint64_t m = std::min<std::uint64_t>(in.finished, in.committed);
  if (in.turn_running || m < in.finished || in.live_segments > 0) return true;
  return in.overlays.modal_open();
}

bool separator(const InlineLayoutInput& in, std::uint16_t measured, std::uint16_t height) {
  const std::uint64_t m = std::min<std::uint64_t>(in.finished, in.committed);
  // Needs every finished entry committed and at least one of them. With fewer than two measured
  // rows it also takes a height of 4 or more.
  return m == in.finished && m != 0 && live_content(in) && (measured >= 2 || height >= 4);
}

struct Block {
  std::uint16_t queued = 0, ultraplan = 0, tasks = 0, composer = 0, pickers = 0, need = 0;
};

Block prompt_block(const InlineLayoutInput& in, std::uint16_t screen_rows, std::uint16_t height) {
  Block b;
  const Overlays& o = in.overlays;
  const bool modal = o.modal_open();
  // A permission modal leaves only the queued strip in the sum; a main dialog still counts the
  // composer but drops panels and pickers.
  const bool plain = !main_dialog(o) && !modal;
  b.queued = in.queued_strip_rows ? sat_add(*in.queued_strip_rows, 1) : 0;
  if (plain) {
    b.ultraplan = std::min<std::uint16_t>(in.ultraplan_rows, screen_rows / 3);
    b.tasks = in.task_panel_rows;
    std::uint16_t slash = in.slash_candidates ? sat_add(in.slash_candidates, 2) : 0;
    std::uint16_t mention = in.mention_candidates ? sat_add(in.mention_candidates, 2) : 0;
    // The taller picker counts, not the sum: 5 slash and 3 mention candidates need max(7, 5) = 7
    // rows.
    b.pickers = std::max(slash, mention);
  }
  if (!modal) b.composer = in.composer_rows;
  std::uint16_t total = sat_add(sat_add(sat_add(b.ultraplan, b.tasks), sat_add(b.composer, b.queued)), b.pickers);
  if (o.agent_view || o.background_tasks || o.settings) {
    // These views claim at least the full height, which squeezes the transcript in compute.
    b.need = std::max<std::uint16_t>(std::max(total, height), 1);
  } else {
    b.need = total;
  }
  return b;
}

}  // namespace

InlineLayout compute(const InlineLayoutInput& in) {
  InlineLayout out;
  const std::uint16_t h = in.viewport.height;
  const std::uint16_t s = std::max<std::uint16_t>(std::max(in.screen_height, h), 1);
  out.live_content = live_content(in);
  out.measured = in.viewport.width == 0 ? 0 : clamp16(in.measured_tail);
  out.separator = separator(in, out.measured, h);
  out.desired = sat_add(out.measured, out.separator ? 1 : 0);

  Block b = prompt_block(in, s, h);
  out.queued = b.queued, out.ultraplan = b.ultraplan, out.tasks = b.tasks, out.composer = b.composer;
  out.pickers = b.pickers, out.need = b.need;
  const std::uint16_t n = b.need;

  std::uint16_t v = 0;
  if (!in.overlays.modal_open()) {
    // One row is for the footer itself, the second keeps a transcript row when the queued strip is
    // shown too. With n = 5 and both present, the footer needs h of at least 8.
    const std::uint16_t extra = (b.queued == 0 || out.desired == 0) ? 1 : 2;
    out.footer = (b.queued == 0 && out.desired == 0) || sat_add(n, extra) < h;
  }
  if (out.footer) v = in.switcher_rows;

  std::uint16_t r = sat_add(n, v);
  // Without a footer the prompt would fill the viewport, so it gives up one row to the transcript.
  if (!out.footer && out.desired > 0 && h >= 2 && std::max<std::uint16_t>(r, 1) >= h) r = std::uint16_t(h - 1);

  const std::uint16_t footer_rows = out.footer ? 1 : 0;
  out.compact = out.desired;
  if (h != 0 && out.desired != 0 && sat_sub(h, std::max<std::uint16_t>(r, 1)) <= footer_rows) out.compact = 1;

  const std::uint16_t f = (out.footer && h > 0) ? 1 : 0;
  const std::uint16_t h2 = out.footer ? sat_sub(h, 1) : h;
  const std::uint16_t rh = std::min(r, h2);
  // The switcher gets only what is left after the prompt's need. For h = 10, n = 4, v = 2, desired
  // = 8 and no queued strip: r = 6, sw = 2, p = 4, f = 1, and the transcript keeps 3 of its 8
  // rows.
  const std::uint16_t sw0 = std::min<std::uint16_t>(sat_sub(rh, std::max<std::uint16_t>(n, 1)), v);
  const std::uint16_t sw = std::min<std::uint16_t>(sw0, sat_sub(sat_sub(h, f), 1));
  const std::uint16_t p = rh > sw0 ? std::min<std::uint16_t>(sat_sub(sat_sub(h, f), sw), std::uint16_t(rh - sw0)) : 0;
  const std::uint16_t t = std::min<std::uint16_t>(sat_sub(sat_sub(sat_sub(h, p), f), sw), out.compact);

  const term::Rect& vp = in.viewport;
  std::uint16_t y = vp.y;
  out.transcript = {vp.x, y, vp.width, t};
  y = sat_add(y, t);
  out.prompt = {vp.x, y, vp.width, p};
  y = sat_add(y, p);
  out.footer_area = {vp.x, y, vp.width, f};
  y = sat_add(y, f);
  out.switcher = {vp.x, y, vp.width, sw};
  return out;
}

bool live_overflows(const InlineLayoutInput& in) {
  if (in.overlays.agent_view || in.overlays.background_tasks || in.viewport.width == 0) return false;
  const std::uint16_t e = std::max<std::uint16_t>(in.screen_height, 1);
  const std::uint16_t measured = clamp16(in.measured_tail);
  const std::uint16_t live_rows = sat_add(measured, separator(in, measured, in.screen_height) ? 1 : 0);
  std::uint16_t need = 0;
  if (in.overlays.modal_open()) {
    need = in.queued_strip_rows ? sat_add(*in.queued_strip_rows, 1) : 0;
  } else if (in.overlays.settings) {
    need = e;
  } else {
    need = prompt_block(in, e, e).need;
  }
  // With e = 24, need = 6 and no switcher this gives 17, so 18 live rows overflow. When nothing is
  // left it gives 0, and then a single live row is enough.
  const std::uint16_t rows = sat_sub(sat_sub(std::max<std::uint16_t>(sat_sub(e, need), 1), 1), in.switcher_rows);
  return rows < live_rows;
}

}  // namespace tavik::tui::screen::inline_layout
