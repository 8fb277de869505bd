/*
 * Measures spans, lines and texts by summing the widths of their clusters, and splits raw strings
 * into lines.
 */
#include "term/text.hpp"

#include <algorithm>

#include "term/clusters.hpp"

namespace tavik::term {

std::size_t Span::width() const {
  std::size_t w = 0;
  detail::for_each_cluster(content, 0, [&](std::string_view, std::size_t cw) { w += cw; });
  return w;
}

std::size_t Line::width() const {
  std::size_t col = 0, w = 0;
  // The column carries over from span to span, since a tab's width depends on the column it starts
  // at.
  for (const Span& s : spans)
    col = detail::for_each_cluster(s.content, col, [&](std::string_view, std::size_t cw) { w += cw; });
  return w;
}

Text Text::raw(std::string_view s) {
  Text t;
  std::size_t start = 0;
  while (true) {
    // The last piece is kept even when empty: "a\n" gives "a" and "", and an empty string gives
    // one empty line.
    std::size_t nl = s.find('\n', start);
    std::string_view piece = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    t.lines.emplace_back(std::string(piece));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return t;
}

Text Text::styled(std::string_view s, Style st) {
  Text t = raw(s);
  t.style = st;
  return t;
}

std::size_t Text::width() const {
  std::size_t w = 0;
  for (const Line& l : lines) w = std::max(w, l.width());
  return w;
}

}  // namespace tavik::term
