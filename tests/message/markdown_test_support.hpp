/*
 * Test helpers with two complementary views of rendered output: one keeps styles apart by colour,
 * the other drops styles and joins each line's spans into a plain string for exact comparison.
 */
#pragma once
// Distinct styles per markdown slot, so a test can tell from a span which slot drew it.
#include <string>
#include <vector>

#include "message/markdown_render.hpp"

namespace tavik::message::testing {

inline MarkdownStyles distinct_styles() {
  // A new slot needs an index not used here; two slots sharing a colour would make their spans
  // indistinguishable.
  MarkdownStyles s;
  s.text = term::fg(term::Color::indexed(1));
  s.muted = term::fg(term::Color::indexed(2));
  s.strong = term::fg(term::Color::indexed(3));
  s.emphasis = term::fg(term::Color::indexed(4));
  s.inline_code = term::fg(term::Color::indexed(5));
  s.code = term::fg(term::Color::indexed(6));
  s.heading1 = term::fg(term::Color::indexed(7));
  s.heading = term::fg(term::Color::indexed(8));
  s.quote_bar = term::fg(term::Color::indexed(9));
  return s;
}

inline std::string line_text(const term::Line& l) {
  std::string s;
  for (const auto& sp : l.spans) s += sp.content;
  return s;
}

inline std::vector<std::string> plain_lines(const term::Text& t) {
  std::vector<std::string> out;
  for (const auto& l : t.lines) out.push_back(line_text(l));
  return out;
}

}  // namespace tavik::message::testing
