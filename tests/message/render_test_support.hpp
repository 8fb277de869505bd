/*
 * Draws a node into an in-memory buffer and turns the cells into strings that tests can compare,
 * with fixed styles for checks on colour choice.
 */
#pragma once
// Drawing a node or message into a buffer and reading the rows back as text.
#include <string>
#include <vector>

#include "message/shared.hpp"
#include "message/widget_node.hpp"
#include "term/buffer.hpp"

namespace tavik::message::testing {

// Cells marked skip add no text, and trailing spaces are cut, so a blank row reads as "" and
// expected rows need no padding.
inline std::vector<std::string> buffer_rows(const term::Buffer& buf) {
  std::vector<std::string> rows;
  for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) {
    std::string row;
    for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) {
      const term::Cell& c = buf.at(x, y);
      if (!c.skip) row += c.symbol;
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

// The by-value parameter lets render consume it while the caller's node stays usable for another
// draw.
inline std::vector<std::string> draw(WidgetNode node, std::uint16_t width, std::uint16_t height) {
  term::Buffer buf(term::Rect{0, 0, width, height});
  std::move(node).render(buf.area(), buf);
  return buffer_rows(buf);
}

// Each style gets its own colour index, so comparing styles shows which one was picked.
inline messages::NodeStyles test_styles() {
  messages::NodeStyles s;
  s.base = term::fg(term::Color::indexed(1));
  s.muted = term::fg(term::Color::indexed(2));
  s.error = term::fg(term::Color::indexed(3));
  s.pending = term::fg(term::Color::indexed(4));
  s.name = term::fg(term::Color::indexed(5)).bold();
  return s;
}

}  // namespace tavik::message::testing
