#include "term/ansi.hpp"

#include <cstring>

#include "platform/text/text.hpp"
#include "term/clusters.hpp"

namespace tavik::term::detail {

void append_uint(std::string& out, unsigned v) {
  char buf[12];
  int n = 0;
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void append_move_to(std::string& out, std::uint16_t x, std::uint16_t y) {
  out += "\x1b[";
  append_uint(out, unsigned(y) + 1);
  out.push_back(';');
  append_uint(out, unsigned(x) + 1);
  out.push_back('H');
}

namespace {

void append_color(std::string& out, const Color& c, bool background) {
  using K = Color::Kind;
  const unsigned base = background ? 10 : 0;
  K k = c.kind();
  if (k == K::Reset) {
    append_uint(out, 39 + base);
  } else if (k >= K::Black && k <= K::Gray) {
    append_uint(out, 30 + base + unsigned(k) - unsigned(K::Black));
  } else if (k >= K::DarkGray && k <= K::White) {
    append_uint(out, 90 + base + unsigned(k) - unsigned(K::DarkGray));
  } else if (k == K::Indexed) {
    append_uint(out, 38 + base);
    out += ";5;";
    append_uint(out, c.index());
  } else {
    append_uint(out, 38 + base);
    out += ";2;";
    append_uint(out, c.r());
    out.push_back(';');
    append_uint(out, c.g());
    out.push_back(';');
    append_uint(out, c.b());
  }
}

// A symbol may be written only when it is printable text: the buffer's own operations guarantee
// that, but a caller can set a symbol directly, so the last gate is here.
// Whether terminals may disagree with our width of this symbol: sequences of several code
// points (emoji with modifiers or joiners, flags, combining marks) and the symbol and emoji
// blocks where presentation varies. After writing one, the next cell gets an absolute move, so
// a disagreement cannot shift the rest of the row.
bool uncertain_width(const std::string& s) {
  if (s.size() == 1) return false;
  text::DecodedScalar d = text::decode_at(s, 0);
  if (d.length != s.size()) return true;
  char32_t c = d.scalar;
  return (c >= 0x2300 && c <= 0x2BFF) || c >= 0x1F000;
}

bool is_safe_symbol(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < s.size()) {
      unsigned char n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  return s.size() == 1 || is_clean(s, SanitizeMode::SingleLine);
}

}  // namespace

void CellWriter::move_to(std::uint16_t x, std::uint16_t y) {
  if (cursor_) {
    if (cursor_->y == y && cursor_->x == x) return;
    if (cursor_->y == y && x > cursor_->x) {
      unsigned gap = x - cursor_->x;
      out_ += "\x1b[";
      if (gap != 1) append_uint(out_, gap);
      out_.push_back('C');
      cursor_->x = x;
      return;
    }
    if (y == cursor_->y + 1 && x == 0) {
      // Carriage return and cursor down: never scrolls, even if the screen just got shorter
      // (a line feed on the last row would push a row into the scrollback).
      out_ += "\r\x1b[B";
      *cursor_ = {0, y};
      return;
    }
  }
  append_move_to(out_, x, y);
  cursor_ = Position{x, y};
}

void CellWriter::set_pen(const Cell& cell) {
  if (cell.fg == fg_ && cell.bg == bg_ && cell.modifier == mod_) return;
  const Modifier::Bits want = cell.modifier;
  if (cell.fg.is_reset() && cell.bg.is_reset() && want == Modifier::None) {
    out_ += "\x1b[0m";
    fg_ = bg_ = Color::reset();
    mod_ = Modifier::None;
    return;
  }
  out_ += "\x1b[";
  bool first = true;
  auto code = [&](unsigned c) {
    if (!first) out_.push_back(';');
    first = false;
    append_uint(out_, c);
  };
  Modifier::Bits removed = Modifier::Bits(mod_ & ~want);
  Modifier::Bits on = Modifier::Bits(want & ~mod_);
  if (removed & (Modifier::Bold | Modifier::Dim)) {
    code(22);  // normal intensity ends both bold and dim
    on |= Modifier::Bits(want & (Modifier::Bold | Modifier::Dim));
  }
  if (removed & Modifier::Italic) code(23);
  if (removed & Modifier::Underlined) code(24);
  if (removed & (Modifier::SlowBlink | Modifier::RapidBlink)) {
    code(25);
    on |= Modifier::Bits(want & (Modifier::SlowBlink | Modifier::RapidBlink));
  }
  if (removed & Modifier::Reversed) code(27);
  if (removed & Modifier::Hidden) code(28);
  if (removed & Modifier::CrossedOut) code(29);
  static constexpr struct {
    Modifier::Bits bit;
    unsigned sgr;
  } kOn[] = {
      {Modifier::Bold, 1},       {Modifier::Dim, 2},       {Modifier::Italic, 3},
      {Modifier::Underlined, 4}, {Modifier::SlowBlink, 5}, {Modifier::RapidBlink, 6},
      {Modifier::Reversed, 7},   {Modifier::Hidden, 8},    {Modifier::CrossedOut, 9},
  };
  for (const auto& m : kOn)
    if (on & m.bit) code(m.sgr);
  if (!(cell.fg == fg_)) {
    if (!first) out_.push_back(';');
    first = false;
    append_color(out_, cell.fg, false);
  }
  if (!(cell.bg == bg_)) {
    if (!first) out_.push_back(';');
    first = false;
    append_color(out_, cell.bg, true);
  }
  out_.push_back('m');
  fg_ = cell.fg;
  bg_ = cell.bg;
  mod_ = want;
}

void CellWriter::put(std::uint16_t x, std::uint16_t y, const Cell& cell) {
  const LinkedSymbol linked = split_linked_symbol(cell.symbol);
  const std::string symbol(linked.visible);
  // A link covers only the cells written one after the other from its first: a cell reached by
  // a move (an unchanged stretch skipped, another row) or a new link ends it, so a closing cell
  // that is never written cannot leave the rest of the screen linked.
  if (link_open_ && (!linked.url.empty() || !cursor_ || cursor_->y != y || cursor_->x != x)) close_link();
  move_to(x, y);
  set_pen(cell);
  if (!linked.url.empty()) {
    out_ += kHyperlinkOpen;
    out_ += linked.url;
    out_.push_back('\x07');
    link_open_ = true;
  }
  std::size_t w;
  if (symbol.empty() || !is_safe_symbol(symbol)) {
    out_.push_back(' ');
    w = 1;
  } else {
    out_ += symbol;
    w = symbol_width(symbol);
    if (w == 0) {
      // A lone zero-width symbol would leave the cursor where it was and the cell stale.
      out_.push_back(' ');
      w = 1;
    }
  }
  if (linked.closes) close_link();
  cursor_->x = sat_add(cursor_->x, std::uint16_t(w));
  if (uncertain_width(symbol)) cursor_.reset();
}

void CellWriter::close_link() {
  if (!link_open_) return;
  out_ += kHyperlinkClose;
  link_open_ = false;
}

void CellWriter::erase_rest_of_row(std::uint16_t x, std::uint16_t y) {
  finish();
  if (!cursor_ || cursor_->y != y) move_to(x, y);
  out_ += "\x1b[K";
}

void CellWriter::finish() {
  close_link();
  if (!fg_.is_reset() || !bg_.is_reset() || mod_ != Modifier::None) {
    out_ += "\x1b[0m";
    fg_ = bg_ = Color::reset();
    mod_ = Modifier::None;
  }
}

}  // namespace tavik::term::detail
