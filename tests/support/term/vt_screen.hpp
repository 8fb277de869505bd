/*
 * Splits incoming bytes into escape sequences, control bytes and runs of text, and applies each to
 * a grid of cells, a cursor and a pen that holds the current style. The back end gathers what a
 * program writes and hands it to the screen at flush, so the grid changes then and not at write.
 * Rows pushed off the top become plain text in the scrollback. After the last column is filled the
 * cursor stays there, and a flag shared by printing, control bytes and cursor movement decides
 * whether the next character wraps.
 */
#pragma once
// A small terminal emulator for tests: applies the bytes a program writes to a grid of cells
// and a scrollback, the way a VT-compatible terminal shows them, so tests can assert what a
// person would see. It knows what the kit and the console back end write (printing with
// grapheme clusters and deferred wrap, CR, LF, BS, TAB, cursor movement, erase in display and
// line, SGR, scroll up/down, private modes, OSC strings) and records anything else it skips.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/text.hpp"
#include "term/backend.hpp"
#include "term/buffer.hpp"

namespace tavik::testing {

// Coordinates are zero-based, while escape sequences count from one. A wide character keeps its
// text in its first cell and an empty symbol in the next, which is how the other methods recognise
// its right half.
class VtScreen {
 public:
  using Cell = term::Cell;

  // Both sizes must be at least 1, because cursor clamping computes w_ - 1 and h_ - 1 in unsigned
  // 16-bit values.
  VtScreen(std::uint16_t width, std::uint16_t height) : w_(width), h_(height), grid_(std::size_t(width) * height) {}

  std::uint16_t width() const { return w_; }
  std::uint16_t height() const { return h_; }
  term::Position cursor() const { return {x_, y_}; }
  bool cursor_visible() const { return cursor_visible_; }
  bool mode(int m) const { return std::find(modes_.begin(), modes_.end(), m) != modes_.end(); }
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  const std::vector<std::string>& osc_strings() const { return osc_; }
  const std::vector<std::string>& unknown_sequences() const { return unknown_; }
  int sync_begins() const { return sync_begins_; }
  int sync_ends() const { return sync_ends_; }

  // The index is not checked: x must be below width() and y below height().
  const Cell& cell(std::uint16_t x, std::uint16_t y) const { return grid_[std::size_t(y) * w_ + x]; }

  // Row y as text (the right halves of wide characters left out), trailing blanks trimmed.
  std::string row(std::uint16_t y) const { return trim_right(row_raw(y)); }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (std::uint16_t y = 0; y < h_; ++y) out.push_back(row(y));
    return out;
  }
  // Scrollback followed by the screen, trailing blank screen rows dropped: the whole history a
  // person can scroll through.
  std::vector<std::string> history() const {
    // Blank rows are dropped from the end of the screen part alone; those between text rows or
    // already in the scrollback stay, so line positions hold.
    std::vector<std::string> out = scrollback_;
    std::vector<std::string> screen = rows();
    while (!screen.empty() && screen.back().empty()) screen.pop_back();
    out.insert(out.end(), screen.begin(), screen.end());
    return out;
  }

  // Input may be cut in the middle of an escape sequence: the unfinished tail stays in pending_
  // and is parsed again from its ESC byte once more bytes arrive.
  void feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t i = 0;
    const std::string& s = pending_;
    while (i < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == 0x1B) {
        std::size_t used = parse_escape(std::string_view(s).substr(i));
        if (used == 0) break;  // incomplete: wait for more bytes
        i += used;
        continue;
      }
      if (b < 0x20 || b == 0x7F) {
        control(b);
        ++i;
        continue;
      }
      // Takes the longest stretch free of control bytes in one go, so that a grapheme cluster of
      // several code points reaches print_run whole. Bytes from 0x80 up count as text, which keeps
      // UTF-8 together.
      std::size_t j = i;
      while (j < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[j]);
        if (c < 0x20 || c == 0x7F) break;
        ++j;
      }
      print_run(std::string_view(s).substr(i, j - i));
      i = j;
    }
    // Erasing once after the loop keeps s and the views into it valid while sequences are being
    // applied.
    pending_.erase(0, i);
  }

  // Resizes without reflow: rows beyond the new height above the cursor go into the scrollback.
  void resize(std::uint16_t width, std::uint16_t height) {
    std::vector<Cell> g(std::size_t(width) * height);
    int shift = 0;
    // Rows move up only as far as needed to keep the cursor on screen. Going from 10 rows to 6
    // with the cursor on row 8 gives a shift of 3: rows 0 to 2 go to the scrollback and the cursor
    // lands on row 5. With the cursor on row 4 the shift is 0 and the rows below the new height
    // are cut off.
    if (height < h_ && y_ >= height) shift = y_ - height + 1;
    for (int y = 0; y < shift; ++y) scrollback_.push_back(row(std::uint16_t(y)));
    for (std::uint16_t y = 0; y < height; ++y) {
      int sy = y + shift;
      // When the screen grows, the rows past the old height keep the default cells g was made
      // with.
      if (sy >= h_) break;
      for (std::uint16_t x = 0; x < std::min(width, w_); ++x)
        g[std::size_t(y) * width + x] = cell(x, std::uint16_t(sy));
    }
    // The copy above reads the old grid through cell(), which uses w_, so the grid and the sizes
    // are replaced only after it.
    grid_ = std::move(g);
    w_ = width;
    h_ = height;
    y_ = std::uint16_t(std::max(0, int(y_) - shift));
    y_ = std::min<std::uint16_t>(y_, std::uint16_t(h_ - 1));
    x_ = std::min<std::uint16_t>(x_, std::uint16_t(w_ - 1));
    wrap_pending_ = false;
  }

 private:
  Cell& at(std::uint16_t x, std::uint16_t y) { return grid_[std::size_t(y) * w_ + x]; }

  static std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string row_raw(std::uint16_t y) const {
    std::string out;
    for (std::uint16_t x = 0; x < w_; ++x) out += cell(x, y).symbol;  // wide tails hold ""
    return out;
  }

  // The blank takes only the pen's background; foreground and modifiers stay at their defaults.
  Cell blank() const {
    Cell c;
    c.bg = pen_.bg;  // erasing paints the current background, as terminals do
    return c;
  }

  // Saves the top row as text before it is overwritten, so a scroll asked for by CSI S feeds the
  // scrollback just as a line feed on the bottom row does.
  void scroll_up(int n) {
    for (int k = 0; k < n; ++k) {
      scrollback_.push_back(row(0));
      std::move(grid_.begin() + w_, grid_.end(), grid_.begin());
      std::fill(grid_.end() - w_, grid_.end(), blank());
    }
  }
  // Rows pushed off the bottom are lost; the scrollback is neither read nor written.
  void scroll_down(int n) {
    for (int k = 0; k < n; ++k) {
      std::move_backward(grid_.begin(), grid_.end() - w_, grid_.end());
      std::fill(grid_.begin(), grid_.begin() + w_, blank());
    }
  }
  // Moves down without touching the column, so a bare LF continues under the current position and
  // a return to column 0 needs a CR.
  void line_feed() {
    wrap_pending_ = false;
    if (y_ + 1 >= h_)
      scroll_up(1);
    else
      ++y_;
  }

  void control(unsigned char b) {
    switch (b) {
      case '\r':
        x_ = 0;
        wrap_pending_ = false;
        break;
      case '\n':
      case 0x0B:
      case 0x0C:
        line_feed();
        break;
      case '\b':
        if (x_ > 0) --x_;
        wrap_pending_ = false;
        break;
      case '\t':
        // Tab stops are every 8 columns: column 3 goes to 8, column 8 to 16, and a stop past the
        // right edge becomes the last column. Cells passed over keep their content.
        x_ = std::min<std::uint16_t>(std::uint16_t((x_ / 8 + 1) * 8), std::uint16_t(w_ - 1));
        break;
      default:
        break;  // BEL and the rest: nothing visible
    }
  }

  void clear_cell(std::uint16_t x, std::uint16_t y) {
    // Overwriting half of a wide character blanks the other half.
    Cell& c = at(x, y);
    // An empty symbol here means this is a right half, so the character to its left loses its
    // text. Otherwise an empty symbol to the right means this cell is the left half, and the
    // orphaned half is blanked.
    if (c.symbol.empty() && x > 0)
      at(std::uint16_t(x - 1), y) = blank();
    else if (x + 1 < w_ && at(std::uint16_t(x + 1), y).symbol.empty())
      at(std::uint16_t(x + 1), y) = blank();
  }

  void print_run(std::string_view run) {
    for (const text::Grapheme& g : text::Graphemes(run)) {
      std::size_t w = g.width;
      // Zero-width text takes no cell of its own: it joins the cluster printed last, and is
      // dropped when nothing has been printed yet.
      if (w == 0) {
        if (last_) at(last_->x, last_->y).symbol.append(g.text);
        continue;
      }
      // Wraps when an earlier character filled the line or when this one does not fit. On 10
      // columns, a character of width 2 at column 9 needs 11, so it moves whole to the next line.
      if (wrap_pending_ || x_ + w > w_) {
        if (x_ + w > w_ || wrap_pending_) {
          x_ = 0;
          line_feed();
        }
      }
      clear_cell(x_, y_);
      Cell& c = at(x_, y_);
      // Starting from a fresh cell drops zero-width text appended to the previous occupant.
      c = Cell{};
      c.symbol.assign(g.text);
      c.fg = pen_.fg;
      c.bg = pen_.bg;
      c.modifier = pen_.modifier;
      last_ = term::Position{x_, y_};
      // The following cells copy the style, so that the background covers the full width, but hold
      // no text, so that row_raw counts the character once.
      for (std::size_t k = 1; k < w && x_ + k < w_; ++k) {
        clear_cell(std::uint16_t(x_ + k), y_);
        Cell& t = at(std::uint16_t(x_ + k), y_);
        t = c;
        t.symbol.clear();
      }
      // On 80 columns a character printed at column 79 leaves the cursor at 79 with the wrap
      // pending. The line feed waits for the next printed character, so a full last row does not
      // scroll the screen by itself, and a CR in between cancels the wrap.
      if (x_ + w >= w_) {
        x_ = std::uint16_t(w_ - 1);
        wrap_pending_ = true;
      } else {
        x_ = std::uint16_t(x_ + w);
      }
    }
  }

  // Returns the bytes used, 0 when the sequence is incomplete.
  std::size_t parse_escape(std::string_view s) {
    // A lone ESC could begin any sequence, so it waits for its second byte.
    if (s.size() < 2) return 0;
    char k = s[1];
    if (k == '[') {
      std::size_t i = 2;
      while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x3F) ++i;
      // The scan passes bytes 0x20 to 0x3F and takes the next one as the final byte. For ESC [ 2 J
      // it stops at index 3, calls csi with "2" and 'J', and reports 4 bytes used.
      if (i >= s.size()) return 0;
      csi(s.substr(2, i - 2), s[i]);
      return i + 1;
    }
    // These five kinds of string share one form, ended by BEL or by ESC and a backslash. Their
    // bodies all go into osc_ without the introducer, so a reader of osc_strings() cannot tell the
    // kinds apart.
    if (k == ']' || k == 'P' || k == '_' || k == '^' || k == 'X') {
      for (std::size_t i = 2; i < s.size(); ++i) {
        if (s[i] == '\x07') {
          osc_.emplace_back(s.substr(2, i - 2));
          return i + 1;
        }
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') {
          osc_.emplace_back(s.substr(2, i - 2));
          return i + 2;
        }
      }
      return 0;
    }
    if (k == '7') {
      // Saves the position alone; the pen and a pending wrap are not part of it.
      saved_ = {x_, y_};
      return 2;
    }
    if (k == '8') {
      x_ = saved_.x;
      y_ = saved_.y;
      wrap_pending_ = false;
      return 2;
    }
    if (k == 'M') {
      // Reverse line feed: on the top row the content moves down instead of the cursor moving up.
      if (y_ == 0)
        scroll_down(1);
      else
        --y_;
      return 2;
    }
    unknown_.emplace_back(s.substr(0, 2));
    return 2;
  }

  // An omitted parameter becomes -1, so callers can tell it from a written 0: "1;;3" gives 1, -1,
  // 3. The result is never empty, since even an empty string yields a single -1.
  static std::vector<int> params(std::string_view p) {
    std::vector<int> out;
    int cur = -1;
    for (char c : p) {
      if (c >= '0' && c <= '9')
        cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
      else if (c == ';') {
        out.push_back(cur);
        cur = -1;
      }
    }
    out.push_back(cur);
    return out;
  }

  void csi(std::string_view p, char f) {
    const bool priv = !p.empty() && p[0] == '?';
    std::vector<int> a = params(priv ? p.substr(1) : p);
    // Missing, omitted and zero parameters all give the default, so CSI 0 A moves up one row, as
    // CSI A does.
    auto arg = [&](std::size_t i, int def) { return i < a.size() && a[i] > 0 ? a[i] : def; };
    if (priv) {
      for (int m : a) {
        if (f == 'h') {
          if (m == 25) cursor_visible_ = true;
          if (m == 2026) ++sync_begins_;
          // A mode set twice is stored once, while the counter for mode 2026 still counts each
          // request, so tests can compare begins with ends.
          if (!mode(m)) modes_.push_back(m);
        } else if (f == 'l') {
          if (m == 25) cursor_visible_ = false;
          if (m == 2026) ++sync_ends_;
          modes_.erase(std::remove(modes_.begin(), modes_.end(), m), modes_.end());
        }
      }
      return;
    }
    // A style change must not cancel a pending wrap, or coloured text crossing the right edge
    // would overwrite the last column. The other sequences reaching this point do cancel it.
    wrap_pending_ = wrap_pending_ && f == 'm';
    switch (f) {
      case 'H':
      case 'f':
        // Turns one-based row and column into zero-based ones after clamping: CSI 5;10H puts the
        // cursor at y 4, x 9, and CSI 999;999H at the bottom right corner.
        y_ = std::uint16_t(std::min(arg(0, 1), int(h_)) - 1);
        x_ = std::uint16_t(std::min(arg(1, 1), int(w_)) - 1);
        break;
      case 'A':
        y_ = std::uint16_t(std::max(0, int(y_) - arg(0, 1)));
        break;
      case 'B':
        y_ = std::uint16_t(std::min(int(h_) - 1, int(y_) + arg(0, 1)));
        break;
      case 'C':
        x_ = std::uint16_t(std::min(int(w_) - 1, int(x_) + arg(0, 1)));
        break;
      case 'D':
        x_ = std::uint16_t(std::max(0, int(x_) - arg(0, 1)));
        break;
      case 'G':
        x_ = std::uint16_t(std::min(arg(0, 1), int(w_)) - 1);
        break;
      case 'd':
        y_ = std::uint16_t(std::min(arg(0, 1), int(h_)) - 1);
        break;
      case 'J': {
        int m = a.empty() || a[0] < 0 ? 0 : a[0];
        // The cursor's index in row order. Mode 0 erases from it to the end and mode 1 from the
        // start through the cursor cell. Mode 3 clears the scrollback and leaves the grid alone.
        std::size_t here = std::size_t(y_) * w_ + x_;
        if (m == 0)
          std::fill(grid_.begin() + long(here), grid_.end(), blank());
        else if (m == 1)
          std::fill(grid_.begin(), grid_.begin() + long(here) + 1, blank());
        else if (m == 2)
          std::fill(grid_.begin(), grid_.end(), blank());
        else if (m == 3)
          scrollback_.clear();
        break;
      }
      case 'K': {
        int m = a.empty() || a[0] < 0 ? 0 : a[0];
        // The range excludes its end. With 80 columns and the cursor at 10, mode 0 clears 10 to
        // 79, mode 1 clears 0 to 10 and mode 2 the whole row.
        std::uint16_t from = m == 0 ? x_ : 0, to = m == 1 ? std::uint16_t(x_ + 1) : w_;
        for (std::uint16_t x = from; x < to; ++x) at(x, y_) = blank();
        break;
      }
      case 'S':
        scroll_up(arg(0, 1));
        break;
      case 'T':
        scroll_down(arg(0, 1));
        break;
      case 'm':
        sgr(a);
        break;
      default:
        unknown_.push_back(std::string("CSI ") + std::string(p) + f);
        break;
    }
  }

  void sgr(const std::vector<int>& a) {
    using term::Color;
    using term::Modifier;
    for (std::size_t i = 0; i < a.size(); ++i) {
      int v = a[i] < 0 ? 0 : a[i];
      // Reads an extended colour and moves i past its parameters, so they are not taken as codes
      // of their own. In 38;5;196;1 the colour uses up to 196 and the loop goes on with 1, bold.
      // An incomplete colour leaves the target unchanged.
      auto ext = [&](Color& target) {
        if (i + 1 < a.size() && a[i + 1] == 5 && i + 2 < a.size()) {
          target = Color::indexed(std::uint8_t(a[i + 2]));
          i += 2;
        } else if (i + 1 < a.size() && a[i + 1] == 2 && i + 4 < a.size()) {
          target = Color::rgb(std::uint8_t(a[i + 2]), std::uint8_t(a[i + 3]), std::uint8_t(a[i + 4]));
          i += 4;
        }
      };
      // Relies on Color::Kind listing the eight basic colours in ANSI order from Black and the
      // bright ones from DarkGray: 31 gives Black + 1 and 91 gives DarkGray + 1.
      auto named = [](int base) { return Color(Color::Kind(int(Color::Kind::Black) + base)); };
      auto bright = [](int base) { return Color(Color::Kind(int(Color::Kind::DarkGray) + base)); };
      switch (v) {
        case 0:
          pen_ = Cell{};
          break;
        case 1:
          pen_.modifier |= Modifier::Bold;
          break;
        case 2:
          pen_.modifier |= Modifier::Dim;
          break;
        case 3:
          pen_.modifier |= Modifier::Italic;
          break;
        case 4:
          pen_.modifier |= Modifier::Underlined;
          break;
        case 5:
          pen_.modifier |= Modifier::SlowBlink;
          break;
        case 6:
          pen_.modifier |= Modifier::RapidBlink;
          break;
        case 7:
          pen_.modifier |= Modifier::Reversed;
          break;
        case 8:
          pen_.modifier |= Modifier::Hidden;
          break;
        case 9:
          pen_.modifier |= Modifier::CrossedOut;
          break;
        case 22:
          // Bold and dim share one off code, so both bits go.
          pen_.modifier &= Modifier::Bits(~(Modifier::Bold | Modifier::Dim));
          break;
        case 23:
          pen_.modifier &= Modifier::Bits(~Modifier::Italic);
          break;
        case 24:
          pen_.modifier &= Modifier::Bits(~Modifier::Underlined);
          break;
        case 25:
          pen_.modifier &= Modifier::Bits(~(Modifier::SlowBlink | Modifier::RapidBlink));
          break;
        case 27:
          pen_.modifier &= Modifier::Bits(~Modifier::Reversed);
          break;
        case 28:
          pen_.modifier &= Modifier::Bits(~Modifier::Hidden);
          break;
        case 29:
          pen_.modifier &= Modifier::Bits(~Modifier::CrossedOut);
          break;
        case 38:
          ext(pen_.fg);
          break;
        case 39:
          pen_.fg = Color::reset();
          break;
        case 48:
          ext(pen_.bg);
          break;
        case 49:
          pen_.bg = Color::reset();
          break;
        default:
          if (v >= 30 && v <= 37)
            pen_.fg = named(v - 30);
          else if (v >= 40 && v <= 47)
            pen_.bg = named(v - 40);
          else if (v >= 90 && v <= 97)
            pen_.fg = bright(v - 90);
          else if (v >= 100 && v <= 107)
            pen_.bg = bright(v - 100);
          break;
      }
    }
  }

  std::uint16_t w_, h_;
  // Cells in row order: cell (x, y) is at y * w_ + x.
  std::vector<Cell> grid_;
  std::vector<std::string> scrollback_;
  std::uint16_t x_ = 0, y_ = 0;
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  // The current style. Its colours and modifiers are copied into printed cells; its symbol is not
  // used.
  Cell pen_;
  // First cell of the cluster printed last, where zero-width text is added.
  std::optional<term::Position> last_;
  term::Position saved_;
  std::vector<int> modes_;
  std::vector<std::string> osc_;
  std::vector<std::string> unknown_;
  // Bytes not yet applied; between calls to feed it holds at most one unfinished escape sequence.
  std::string pending_;
  int sync_begins_ = 0, sync_ends_ = 0;
};

// A back end that applies everything written to a VtScreen and keeps the raw bytes.
class VtBackend : public term::Backend {
 public:
  VtBackend(std::uint16_t width, std::uint16_t height) : screen_(width, height) {}

  // The bytes are kept twice: bytes_ for tests that check the raw output and unflushed_ for the
  // screen. A test that looks at the screen must flush first.
  Status write(std::string_view bytes) override {
    bytes_.append(bytes);
    unflushed_.append(bytes);
    return ok_status();
  }
  Status flush() override {
    screen_.feed(unflushed_);
    unflushed_.clear();
    ++flushes_;
    return ok_status();
  }
  Result<term::Size> size() override { return term::Size{screen_.width(), screen_.height()}; }
  Result<term::Position> cursor_position() override {
    // Lets a test play a terminal that does not answer the cursor query.
    if (!report_cursor_) return Error("cursor position not available");
    return screen_.cursor();
  }

  VtScreen& screen() { return screen_; }
  const std::string& bytes() const { return bytes_; }
  std::string take_bytes() { return std::exchange(bytes_, {}); }
  void set_report_cursor(bool on) { report_cursor_ = on; }
  // Moves the cursor as if something other than the program had done it: the sequence goes
  // straight to the screen and leaves bytes_ alone. Position (4, 2) is sent as row 3, column 5.
  void move_cursor(std::uint16_t x, std::uint16_t y) {
    screen_.feed("\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H");
  }

 private:
  VtScreen screen_;
  std::string bytes_;
  std::string unflushed_;
  int flushes_ = 0;
  bool report_cursor_ = true;
};

}  // namespace tavik::testing
