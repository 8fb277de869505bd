#pragma once
// Rows of styled spans read back as (text, style) pairs, and five row styles that tell apart, so
// a renderer's test compares a whole block at once and a wrong slot shows.
#include <string>
#include <utility>
#include <vector>

#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::testing {

using SpanPair = std::pair<std::string, term::Style>;
using Rows = std::vector<std::vector<SpanPair>>;

inline Rows spans_of(const std::vector<term::Line>& lines) {
  Rows out;
  for (const term::Line& l : lines) {
    std::vector<SpanPair> row;
    for (const term::Span& s : l.spans) row.emplace_back(s.content, s.style);
    out.push_back(std::move(row));
  }
  return out;
}

inline messages::RowStyles distinct_row_styles() {
  messages::RowStyles s;
  s.plain = term::fg(term::Color::indexed(1));
  s.dim = term::fg(term::Color::indexed(2));
  s.error = term::fg(term::Color::indexed(3));
  s.warning = term::fg(term::Color::indexed(4));
  s.accent = term::fg(term::Color::indexed(5));
  return s;
}

}  // namespace tavik::testing
