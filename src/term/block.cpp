/*
 * Draws a frame into a cell buffer and works out the space left inside it. Rendering is layered:
 * the area style first, then the sides, then the corners over the side ends, then the titles over
 * the border rows, so later writes decide what stays visible. The inner area is computed apart
 * from the drawing but from the same border and title settings, so a change to the rows or columns
 * the frame takes has to be made in both.
 */
#include "term/block.hpp"

#include <algorithm>

namespace tavik::term {
namespace {

struct BorderSet {
  const char* horizontal;
  const char* vertical;
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
};

// The tables are static, so the returned reference outlives the call. Plain also serves any value
// outside the enumerators.
const BorderSet& border_set(BorderType t) {
  static constexpr BorderSet kPlain{"─", "│", "┌", "┐", "└", "┘"};
  static constexpr BorderSet kRounded{"─", "│", "╭", "╮", "╰", "╯"};
  static constexpr BorderSet kDouble{"═", "║", "╔", "╗", "╚", "╝"};
  static constexpr BorderSet kThick{"━", "┃", "┏", "┓", "┗", "┛"};
  switch (t) {
    case BorderType::Rounded:
      return kRounded;
    case BorderType::Double:
      return kDouble;
    case BorderType::Thick:
      return kThick;
    case BorderType::Plain:
      break;
  }
  return kPlain;
}

}  // namespace

// Takes borders off first, then padding. With all borders and a left padding of 1, a 10 by 4 area
// at (0, 0) becomes 7 by 2 at (2, 1). Unlike render, it does not clip to a buffer.
Rect Block::inner(Rect area) const {
  Rect r = area;
  // Capping n at the remaining width keeps the subtraction from wrapping: width 2 with padding 5
  // moves x by 2 and leaves 0.
  auto shrink_left = [&](std::uint16_t n) {
    n = std::min(n, r.width);
    r.x = sat_add(r.x, n);
    r.width = std::uint16_t(r.width - n);
  };
  auto shrink_top = [&](std::uint16_t n) {
    n = std::min(n, r.height);
    r.y = sat_add(r.y, n);
    r.height = std::uint16_t(r.height - n);
  };
  bool has_top_title = false, has_bottom_title = false;
  for (const Title& t : titles_) {
    (t.position.value_or(title_position_) == TitlePosition::Top ? has_top_title : has_bottom_title) = true;
  }
  if ((borders_ & Borders::Left) != 0) shrink_left(1);
  // A title takes a row even without a border; with both, they share that one row.
  if ((borders_ & Borders::Top) != 0 || has_top_title) shrink_top(1);
  if ((borders_ & Borders::Right) != 0) r.width = sat_sub(r.width, 1);
  if ((borders_ & Borders::Bottom) != 0 || has_bottom_title) r.height = sat_sub(r.height, 1);
  shrink_left(padding_.left);
  shrink_top(padding_.top);
  r.width = sat_sub(r.width, padding_.right);
  r.height = sat_sub(r.height, padding_.bottom);
  return r;
}

void Block::render(Rect area_in, Buffer& buf) const {
  // Clipping comes first because the cell writes below are unchecked. The frame is therefore drawn
  // around the visible part of the area.
  Rect area = area_in.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);
  const BorderSet& bs = border_set(border_type_);
  const std::uint16_t l = area.left(), r = std::uint16_t(area.right() - 1);
  const std::uint16_t t = area.top(), b = std::uint16_t(area.bottom() - 1);
  auto put = [&](std::uint16_t x, std::uint16_t y, const char* sym) {
    Cell& c = buf.at(x, y);
    c.set_symbol(sym);
    c.set_style(border_style_);
  };
  if ((borders_ & Borders::Left) != 0)
    for (std::uint16_t y = t; y <= b; ++y) put(l, y, bs.vertical);
  if ((borders_ & Borders::Right) != 0)
    for (std::uint16_t y = t; y <= b; ++y) put(r, y, bs.vertical);
  if ((borders_ & Borders::Top) != 0)
    for (std::uint16_t x = l; x <= r; ++x) put(x, t, bs.horizontal);
  if ((borders_ & Borders::Bottom) != 0)
    for (std::uint16_t x = l; x <= r; ++x) put(x, b, bs.horizontal);
  // A corner needs both of its sides; with just one, that side's line runs through to the end.
  auto has = [&](Borders::Bits bits) { return (borders_ & bits) == bits; };
  if (has(Borders::Top | Borders::Left)) put(l, t, bs.top_left);
  if (has(Borders::Top | Borders::Right)) put(r, t, bs.top_right);
  if (has(Borders::Bottom | Borders::Left)) put(l, b, bs.bottom_left);
  if (has(Borders::Bottom | Borders::Right)) put(r, b, bs.bottom_right);
  render_titles(area, buf, TitlePosition::Top);
  render_titles(area, buf, TitlePosition::Bottom);
}

void Block::render_titles(Rect area, Buffer& buf, TitlePosition pos) const {
  // Titles sit on the border row between the corners.
  const std::uint16_t left_pad = (borders_ & Borders::Left) != 0 ? 1 : 0;
  const std::uint16_t right_pad = (borders_ & Borders::Right) != 0 ? 1 : 0;
  Rect row{sat_add(area.x, left_pad), pos == TitlePosition::Top ? area.y : std::uint16_t(area.bottom() - 1),
           sat_sub(area.width, std::uint16_t(left_pad + right_pad)), 1};
  if (row.width == 0) return;

  // Groups are placed independently, so where they overlap the later one overwrites the earlier.
  for (Alignment align : {Alignment::Left, Alignment::Center, Alignment::Right}) {
    std::vector<const Line*> group;
    for (const Title& t : titles_)
      if (t.position.value_or(title_position_) == pos && t.line.alignment.value_or(title_alignment_) == align)
        group.push_back(&t.line);
    if (group.empty()) continue;
    std::size_t total = 0;
    for (const Line* l : group) total += l->width();
    total += group.size() - 1;
    const std::size_t avail = row.width;
    std::size_t start = 0;
    // With 10 columns and a total of 4, centred titles start at 3 and right-aligned ones at 6. A
    // group that is too wide starts at 0 and loses its right end.
    if (align == Alignment::Center)
      start = total < avail ? (avail - total) / 2 : 0;
    else if (align == Alignment::Right)
      start = total < avail ? avail - total : 0;
    std::uint16_t x = std::uint16_t(row.x + start);
    for (std::size_t i = 0; i < group.size(); ++i) {
      // The gap column is stepped over, not written, so it keeps the border character already
      // there.
      if (i > 0) {
        if (x >= row.right()) break;
        x = std::uint16_t(x + 1);
      }
      if (x >= row.right()) break;
      Line styled = *group[i];
      styled.style = title_style_.patch(styled.style);
      Position p = buf.set_line(x, row.y, styled, std::uint16_t(row.right() - x));
      x = p.x;
    }
  }
}

}  // namespace tavik::term
