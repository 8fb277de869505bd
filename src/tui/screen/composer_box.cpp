/*
 * Draws the composer box in layers: the bordered block with its title, the badge and notification
 * over the top border, the prompt glyph, the text, the argument hint, and last the selection
 * highlight. The order matters because later layers overwrite cells of earlier ones, and a copied
 * selection is read back from the finished cells. The text goes through the caller's renderer, or
 * through the plain one here when none is given, and the cursor cell it returns also places the
 * hint.
 */
#include "tui/screen/composer_box.hpp"

#include <algorithm>
#include <array>

#include "platform/text/compact_count.hpp"
#include "platform/text/duration.hpp"
#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::screen {

namespace {

using term::Span;
using term::Style;

// Trailing blanks do not count as an argument: "/model " still qualifies, "/model x" does not.
bool bare_slash_command(std::string_view input) {
  if (input.empty() || input.front() != '/') return false;
  std::string_view trimmed = text::trim_end(input);
  return trimmed.find(' ') == std::string_view::npos;
}

bool notification_allowed(const ComposerBoxState& s) {
  return s.text.empty() && !s.turn_in_flight && !s.overlays.any_dialog() && !s.notifications_held;
}

struct Ordered {
  term::Position a, b;
};

// Sorts the ends into reading order, row before column, so a selection dragged upwards behaves
// like one dragged down.
Ordered ordered(term::Position p, term::Position q) {
  if (std::tie(p.y, p.x) <= std::tie(q.y, q.x)) return {p, q};
  return {q, p};
}

// Both ends are inclusive. From column 5 of row 2 to column 3 of row 4, row 2 is selected from
// column 5 on, row 3 in full and row 4 up to column 3.
bool selected(const Ordered& o, std::uint16_t x, std::uint16_t y) {
  if (y < o.a.y || y > o.b.y) return false;
  if (y == o.a.y && x < o.a.x) return false;
  if (y == o.b.y && x > o.b.x) return false;
  return true;
}

// Works on displayed cells, so a line wrapped on screen is copied as several lines.
std::string selection_text(const term::Buffer& buf, term::Rect area, const Ordered& o) {
  std::string out;
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    std::string row;
    bool any = false;
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      if (!selected(o, x, y)) continue;
      any = true;
      const term::Cell& c = buf.at(x, y);
      if (!c.skip) row += c.symbol;
    }
    if (!any) continue;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // The break is added only once there is text, so blank rows at the start of a selection vanish
    // while later ones stay as empty lines.
    if (!out.empty()) out += "\n";
    out += row;
  }
  return out;
}

}  // namespace

bool is_shell_line(std::string_view text, std::string_view mode_text) {
  return text.starts_with('!') || mode_text == "bash";
}

std::string_view spinner_frame(std::uint64_t elapsed_ms) {
  static constexpr std::array<std::string_view, 12> kFrames = {"·", "✢", "*", "✶", "✻", "✽",
                                                               "✽", "✻", "✶", "*", "✢", "·"};
  // A full cycle takes 960 ms; at 1000 ms the index is 12 % 12, the first frame again.
  return kFrames[std::size_t((elapsed_ms / 80) % 12)];
}

std::string busy_title(std::string_view verb, const std::optional<RetryStatus>& retry, std::uint32_t tokens,
                       std::uint64_t elapsed_ms, std::size_t width) {
  std::string retry_count;
  if (retry) retry_count = "Retry " + std::to_string(retry->attempt) + "/" + std::to_string(retry->limit);
  std::string token_text = tokens == 0 ? std::string() : " · " + text::format_compact_count(tokens) + " tokens";
  std::string duration = elapsed_ms >= 1000 ? " " + text::format_duration_ms(elapsed_ms, true, true) : std::string();
  const std::string head = " " + std::string(spinner_frame(elapsed_ms)) + " " + std::string(verb) + "…";
  // Builds the whole title around a given reason, so that the same code first measures the title
  // without one and then produces the final text.
  auto title = [&](std::string_view reason) {
    std::string retry_text;
    if (retry) retry_text = " (" + retry_count + (reason.empty() ? "" : " · " + std::string(reason)) + ")";
    return head + retry_text + duration + token_text + " ";
  };
  if (!retry || retry->error.empty()) return title({});
  // The failure being retried stands beside the count: the retries of a refused connection or a
  // failing server can run for minutes, and the count alone would keep the failure from the user
  // all that time. A server's message may span lines; the title is one.
  std::string reason;
  for (char ch : retry->error) reason += (ch == '\n' || ch == '\r' || ch == '\t') ? ' ' : ch;
  const std::size_t bare = text::display_width(title({})) + 3;  // " · " before the reason
  // If the bare title takes 40 columns, bare is 43 and a width of 60 leaves 17 for the reason.
  // With no column left the reason is dropped, but the retry count stays.
  if (bare >= width) return title({});
  return title(text_width::truncate_end(reason, width - bare));
}

const Notification* pick_notification(const std::vector<Notification>& list) {
  const Notification* best = nullptr;
  for (const Notification& n : list) {
    // The <= on the key lets a later entry replace an equal one. The result points into the list,
    // and is null when the list is empty.
    if (!best || n.priority > best->priority || (n.priority == best->priority && n.key <= best->key)) best = &n;
  }
  return best;
}

// Works in two passes: the first gives graphemes a row and column, the second draws them. The
// scroll position depends on the cursor's row, which is known only after the first pass.
std::optional<term::Position> render_plain_prompt(term::Buffer& buffer, term::Rect area, std::string_view textv,
                                                  std::size_t cursor) {
  if (area.is_empty()) return std::nullopt;
  cursor = std::min(cursor, textv.size());
  struct Placed {
    std::string_view g;
    std::uint32_t row;
    std::uint16_t col;
  };
  std::vector<Placed> placed;
  std::uint32_t row = 0;
  std::uint16_t col = 0;
  std::optional<std::pair<std::uint32_t, std::uint16_t>> cursor_cell;
  for (const text::Grapheme& g : text::Graphemes(textv)) {
    // A cursor offset inside a grapheme resolves to the start of the next one.
    if (!cursor_cell && g.offset >= cursor) cursor_cell = {row, col};
    if (g.text == "\n") {
      ++row;
      col = 0;
      continue;
    }
    // A grapheme is never split across rows: at column 9 of a 10-column area, one of width 2 moves
    // to the next row. Zero-width ones stay where they are.
    if (g.width > 0 && col + g.width > area.width) {
      ++row;
      col = 0;
      // The cursor standing before the wrapped grapheme has to follow it to the new row.
      if (cursor_cell && g.offset == cursor) cursor_cell = {row, col};
    }
    placed.push_back({g.text, row, col});
    col = std::uint16_t(col + g.width);
  }
  // The cursor is at the end of the text. After an exactly full row it goes to the start of the
  // next row, since there is no cell left beside the text.
  if (!cursor_cell) {
    if (col >= area.width) {
      ++row;
      col = 0;
    }
    cursor_cell = {row, col};
  }
  // With the cursor on row 7 and a height of 3, top is 5 and rows 5 to 7 are shown.
  const std::uint32_t top = cursor_cell->first >= area.height ? cursor_cell->first - area.height + 1 : 0;
  for (const Placed& p : placed) {
    if (p.row < top || p.row >= top + area.height) continue;
    buffer.set_string(std::uint16_t(area.x + p.col), std::uint16_t(area.y + (p.row - top)), p.g, Style{});
  }
  return term::Position{std::uint16_t(area.x + cursor_cell->second),
                        std::uint16_t(area.y + (cursor_cell->first - top))};
}

ComposerBoxResult render_composer_box(term::Buffer& buffer, term::Rect area, const ComposerBoxState& s,
                                      MouseSelection& selection, bool busy, std::uint64_t turn_elapsed_ms,
                                      const std::optional<ComposerBadge>& badge, const Palette& palette,
                                      const PromptTextRenderer& render_text) {
  ComposerBoxResult result;
  const bool bash = is_shell_line(s.text, s.mode_text);

  std::string title;
  Role colour = Role::IdleGrey;
  // A running turn takes the title before bash and help. The prompt glyph below tests bash first,
  // so a shell line typed during a turn still shows "!".
  if (busy) {
    title = busy_title(s.spinner_verb, s.retry, s.turn_tokens, turn_elapsed_ms, term::sat_sub(area.width, 2));
    colour = Role::Warning;
  } else if (bash) {
    title = " bash ";
    colour = Role::Pink;
  } else if (s.help) {
    title = " help ";
    colour = Role::Accent;
  }
  term::Block block = term::Block::bordered().border_style(palette.style(colour));
  if (!title.empty()) block.title(term::Line(Span(title, palette.style(colour).bold())));

  // Top-border extras: a notification (right-aligned, or just before the badge) and the badge.
  std::optional<std::string> badge_text;
  std::uint16_t badge_width = 0;
  if (badge) {
    badge_text = badge->text;
    badge_width = std::uint16_t(std::min<std::size_t>(text::display_width(badge->text), 0xFFFF));
  }
  std::optional<Span> note;
  if (notification_allowed(s)) {
    if (const Notification* n = pick_notification(s.notifications)) {
      Role nc = n->level == 0 ? Role::Accent : n->level == 1 ? Role::Success : Role::Warning;
      std::size_t budget = term::sat_sub(area.width, 4);
      // At width 80 with a 10-column badge, the note may take 80 - 4 - 11 = 65 columns.
      if (badge) budget = term::sat_sub(std::uint16_t(budget), term::sat_add(badge_width, 1));
      std::string cut = text_width::truncate_end(" " + n->text + " ", budget);
      if (!cut.empty()) note = Span(cut, palette.style(nc).bold());
    }
  }
  // Without a badge the block can place the note itself. With one, the note is drawn by hand
  // further down, once the badge's start column is known.
  if (note && !badge) block.title(term::Line(*note).right_aligned());
  block.render(area, buffer);

  if (badge && area.height > 0 && std::uint32_t(badge_width) + 1 < area.width) {
    std::uint16_t end = std::uint16_t(area.right() - 1);  // one column before the right corner
    std::uint16_t start = std::uint16_t(end - badge_width);
    buffer.set_stringn(start, area.y, *badge_text, badge_width,
                       Style{}.with_fg(term::Color(term::Color::Kind::White)).with_bg(badge->background).bold());
    if (note) {
      std::uint16_t w = std::uint16_t(std::min<std::size_t>(note->width(), 0xFFFF));
      // The note is left out unless it fits whole between the left corner and the badge.
      if (w > 0 && start >= area.x + 1 + w) buffer.set_span(std::uint16_t(start - w), area.y, *note, w);
    }
  }

  const term::Rect inner = block.inner(area);
  // Three columns are the least that hold the glyph, its space and one column of text.
  if (inner.width >= 3 && inner.height >= 1) {
    std::string glyph;
    Style gs;
    if (bash) {
      glyph = "!", gs = palette.style(Role::Pink).bold();
    } else if (busy) {
      glyph = "…", gs = palette.style(Role::Warning).dim();
    } else if (s.help) {
      glyph = "?", gs = palette.style(Role::Accent).bold();
    } else {
      glyph = ">", gs = palette.style(Role::Accent).bold();
    }
    buffer.set_string(inner.x, inner.y, glyph + " ", gs);
  }

  const term::Rect text_area{term::sat_add(inner.x, 2), inner.y, term::sat_sub(inner.width, 2), inner.height};
  result.text_area = text_area;
  std::string_view shown = s.text;
  std::size_t cursor = s.cursor;
  // The "!" of a shell line is shown as the prompt glyph, not as text.
  if (!shown.empty() && shown.front() == '!') {
    shown.remove_prefix(1);
    // The cursor is a byte offset and "!" is one byte, so it moves back by one; a cursor before
    // the "!" stays at 0.
    if (cursor > 0) --cursor;
  }
  std::optional<term::Position> cur = render_text ? render_text(buffer, text_area, shown, cursor)
                                                  : render_plain_prompt(buffer, text_area, shown, cursor);

  if (cur && s.argument_hint && !s.argument_hint->empty() && bare_slash_command(s.text) &&
      cur->x + 1 < text_area.right()) {
    // The hint starts on the cursor cell itself, so a space is put first unless the text already
    // ends in one.
    std::string hint = (!s.text.empty() && s.text.back() == ' ' ? "" : " ") + *s.argument_hint;
    std::uint16_t room = std::uint16_t(text_area.right() - cur->x - 1);
    buffer.set_stringn(cur->x, cur->y, hint, room, palette.style(Role::Inactive).dim());
  }

  if (selection.in_composer && selection.has_range()) {
    Ordered o = ordered(*selection.anchor, *selection.end);
    for (std::uint16_t y = text_area.y; y < text_area.bottom(); ++y)
      for (std::uint16_t x = text_area.x; x < text_area.right(); ++x)
        if (selected(o, x, y)) buffer.at(x, y).modifier |= term::Modifier::Reversed;
    if (selection.copy_pending) {
      // Cleared even when the text comes out empty, so one request is answered at most once.
      // Requests for a transcript selection are left untouched here.
      selection.copy_pending = false;
      std::string copied = selection_text(buffer, text_area, o);
      if (!copied.empty()) result.copied = std::move(copied);
    }
  }
  result.cursor = cur;
  return result;
}

}  // namespace tavik::tui::screen
