#pragma once
// Styled text: spans (text with one style), lines (spans plus a line style and an optional
// alignment) and texts (lines plus a text style and an optional alignment).
//
// Contents may hold anything, including bytes from files, tools or a model: they are cleaned by
// the sanitizer (sanitize.hpp) on their way into cells, never here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/style.hpp"

namespace tavik::term {

enum class Alignment : std::uint8_t { Left, Center, Right };

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string c) : content(std::move(c)) {}  // NOLINT: implicit by design
  Span(const char* c) : content(c) {}             // NOLINT
  Span(std::string_view c) : content(c) {}        // NOLINT
  Span(std::string c, Style s) : content(std::move(c)), style(s) {}

  static Span raw(std::string c) { return Span(std::move(c)); }
  static Span styled(std::string c, Style s) { return Span(std::move(c), s); }

  // Display width of the content as drawn (after sanitizing).
  std::size_t width() const;
};

struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::vector<Span> s) : spans(std::move(s)) {}         // NOLINT
  Line(Span s) { spans.push_back(std::move(s)); }            // NOLINT
  Line(std::string s) { spans.emplace_back(std::move(s)); }  // NOLINT
  Line(const char* s) { spans.emplace_back(s); }             // NOLINT
  Line(std::vector<Span> s, Style st) : spans(std::move(s)), style(st) {}

  static Line raw(std::string s) { return Line(std::move(s)); }
  static Line styled(std::string s, Style st) { return Line(Span(std::move(s), st)); }

  Line& push(Span s) {
    spans.push_back(std::move(s));
    return *this;
  }
  Line& align(Alignment a) {
    alignment = a;
    return *this;
  }
  Line left_aligned() && {
    alignment = Alignment::Left;
    return std::move(*this);
  }
  Line centered() && {
    alignment = Alignment::Center;
    return std::move(*this);
  }
  Line right_aligned() && {
    alignment = Alignment::Right;
    return std::move(*this);
  }

  std::size_t width() const;
};

struct Text {
  std::vector<Line> lines;
  Style style;
  std::optional<Alignment> alignment;

  Text() = default;
  Text(std::vector<Line> l) : lines(std::move(l)) {}  // NOLINT
  Text(Line l) { lines.push_back(std::move(l)); }     // NOLINT

  // One line per "\n"-separated piece of `s` (a trailing "\r" of a piece is dropped).
  static Text raw(std::string_view s);
  static Text styled(std::string_view s, Style st);

  Text& push(Line l) {
    lines.push_back(std::move(l));
    return *this;
  }
  std::size_t height() const { return lines.size(); }
  std::size_t width() const;  // the widest line
};

}  // namespace tavik::term
