/*
 * Runs a full-screen, scrollable view of a copied transcript on the alternate screen. The run loop
 * gives the caller its turn, redraws if a flag asks for it, then waits briefly for one event.
 * Drawing records the page height and total rows, and scrolling and clamping work from those
 * numbers, so the offset is brought into range only after a frame has measured them. Key handling
 * just changes the pager's state and raises the redraw flag; the loop does the drawing.
 */
#include "tui/runner/inline_pager.hpp"

#include <algorithm>

#include "term/block.hpp"
#include "term/layout.hpp"
#include "term/terminal.hpp"
#include "term/terminal_restore.hpp"

namespace tavik::tui::runner {
namespace {

// Upper limit on each wait for input, so the caller's on_pass work gets its turn even when no key
// arrives.
constexpr std::chrono::milliseconds kPassWait{50};

// The offset that puts the last row at the bottom: 100 rows on a page of 20 give 80. Content that
// fits the page gives 0 rather than wrapping below zero.
std::uint64_t last_offset(const InlinePager& p) { return p.content > p.page ? p.content - p.page : 0; }

// Clamps first, so a scroll past either end that lands on the current offset costs no redraw.
void move_to(InlinePager& p, std::uint64_t offset) {
  offset = std::min(offset, last_offset(p));
  if (offset == p.offset) return;
  p.offset = offset;
  p.redraw = true;
}

// Stops at kFollowBottom instead of wrapping, since the offset may still hold that value when a
// key adds to it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kFollowBottom - b ? kFollowBottom : a + b;
}

// Pass c in lower case: subtracting 32 gives its ASCII capital, so Ctrl+O matches whether reported
// as o or O.
bool with_ctrl(const term::KeyEvent& key, char32_t c) {
  return key.code == term::KeyCode::Char && key.has(term::mods::kControl) && (key.ch == c || key.ch == c - 32);
}

}  // namespace

InlinePager open_inline_pager(const TranscriptState& transcript) {
  InlinePager pager;
  pager.snapshot = transcript;
  return pager;
}

void draw_inline_pager(InlinePager& p, term::Buffer& buf, term::Rect area, const ThemeStyles& styles,
                       const TranscriptRenderOptions& options) {
  const term::Style dim = term::fg(term::Color::Kind::DarkGray);
  buf.reset_area(area);
  term::Block box = term::Block::bordered()
                        .border_type(term::BorderType::Plain)
                        .border_style(dim)
                        .title(term::Line(term::Span(" Transcript pager ")));
  box.render(area, buf);
  const term::Rect inner = box.inner(area);
  if (inner.width == 0 || inner.height == 0) return;
  // The last inner row is kept for the key hints. The check above guarantees a height of at least
  // 1, so this cannot wrap; at exactly 1 the body is empty and only the hints are drawn.
  const term::Rect body{inner.x, inner.y, inner.width, static_cast<std::uint16_t>(inner.height - 1)};
  const std::uint16_t hint_row = static_cast<std::uint16_t>(inner.y + inner.height - 1);
  p.page = body.height;
  if (p.snapshot.entries.empty() && p.snapshot.segments.empty()) {
    if (body.height > 0) buf.set_line(body.x, body.y, term::Line(term::Span("No transcript yet", dim)), body.width);
    p.content = std::max<std::uint64_t>(p.content, 1);
  } else if (body.height > 0) {
    const auto drawn = transcript::render_transcript_lines(p.snapshot, body, buf, styles, p.offset, p.verbosity, 0,
                                                           false, 0, p.cache, false, options);
    p.content = drawn.total_rows;
  }
  buf.set_line(inner.x, hint_row,
               term::Line(std::vector<term::Span>{term::Span("q/Esc/Ctrl+O to close", dim.bold()), term::Span("  •  ", dim),
                                                  term::Span("Ctrl+E toggle verbosity", dim), term::Span("  •  ", dim),
                                                  term::Span("↑/↓ j/k PgUp/PgDn scroll", dim)}),
               inner.width);
}

void clamp_pager_offset(InlinePager& p) { p.offset = std::min(p.offset, last_offset(p)); }

PagerKey handle_pager_key(InlinePager& p, const term::KeyEvent& key) {
  using term::KeyCode;
  if (!key.is_press_or_repeat()) return PagerKey::Ignored;
  // Before the first draw the page is 0; a step of at least 1 keeps the page keys moving.
  const std::uint64_t step = std::max<std::uint16_t>(p.page, 1);
  // The letters count as typed, whatever modifiers come with them; e and o only with Ctrl.
  if (key.code == KeyCode::Esc || with_ctrl(key, U'o') || (key.code == KeyCode::Char && key.ch == U'q'))
    return PagerKey::Close;
  if (with_ctrl(key, U'e')) {
    p.verbosity = p.verbosity == 2 ? 0 : 2;
    p.redraw = true;
    return PagerKey::Ignored;
  }
  const bool up = key.code == KeyCode::Up || (key.code == KeyCode::Char && key.ch == U'k');
  const bool down = key.code == KeyCode::Down || (key.code == KeyCode::Char && key.ch == U'j');
  if (up) {
    move_to(p, p.offset > 0 ? p.offset - 1 : 0);
  } else if (down) {
    move_to(p, saturating_add(p.offset, 1));
  } else if (key.code == KeyCode::PageUp) {
    // Compared before subtracting because the offset is unsigned: from 15 with a step of 20 this
    // goes to 0.
    move_to(p, p.offset > step ? p.offset - step : 0);
  } else if (key.code == KeyCode::PageDown) {
    move_to(p, saturating_add(p.offset, step));
  }
  return PagerKey::Ignored;
}

Status run_inline_pager(InlinePager& pager, const PagerHost& host) {
  term::Console& console = *host.console;
  if (Status st = term::terminal_modes::acquire_alternate_screen(console); !st) return st;
  Status result = ok_status();
  {
    // A failure here is stored rather than returned, so the alternate screen is still released
    // below.
    auto screen = term::Terminal::create(console, term::Viewport::fullscreen());
    if (!screen) {
      result = std::move(screen).error();
    } else {
      pager.redraw = true;
      for (;;) {
        if (host.on_pass && host.on_pass()) break;
        if (pager.redraw) {
          pager.redraw = false;
          const TranscriptRenderOptions options = host.options ? host.options() : TranscriptRenderOptions{};
          if (Status st = screen->draw([&](term::Frame& f) {
                draw_inline_pager(pager, f.buffer(), f.area(), *host.styles, options);
              });
              !st) {
            result = std::move(st);
            break;
          }
          // Turns the initial kFollowBottom into a real row; otherwise the first Up would subtract
          // from it and be clamped straight back to the last page.
          clamp_pager_offset(pager);
        }
        auto event = host.next_event(kPassWait);
        if (!event) {
          result = std::move(event).error();
          break;
        }
        if (!*event) continue;
        if (const auto* key = std::get_if<term::KeyEvent>(&**event)) {
          if (handle_pager_key(pager, *key) == PagerKey::Close) break;
        } else if (std::holds_alternative<term::ResizeEvent>(**event)) {
          // This uses the heights of the previous frame; the redraw measures the new size and
          // clamps again.
          clamp_pager_offset(pager);
          pager.redraw = true;
        }
      }
    }
  }
  (void)term::terminal_modes::release_alternate_screen(console);
  return result;
}

}  // namespace tavik::tui::runner
