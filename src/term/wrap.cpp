/*
 * Wraps a line's spans to a column width in one greedy pass over grapheme clusters, holding back
 * the current word and the whitespace before it until their row is known. LineClusters cuts the
 * spans into pieces, and wrap_line builds rows of cluster indexes from them; RowCounter takes the
 * same decisions on widths alone, straight from the spans. The two loops must change together, or
 * rows reserved by the count would not match the rows drawn.
 */
#include "term/wrap.hpp"

#include <deque>

#include "platform/text/text.hpp"
#include "term/clusters.hpp"
#include "term/geometry.hpp"

namespace tavik::term {
namespace {

// Row and width sums stop at 65535 instead of wrapping round to a small number.
std::uint16_t sat16(std::uint32_t v) { return v > 0xFFFF ? std::uint16_t(0xFFFF) : std::uint16_t(v); }
std::uint16_t add16(std::uint16_t a, std::uint32_t b) { return sat16(std::uint32_t(a) + b); }

}  // namespace

// The row breaks before a cluster that would not fit whole. (Testing only whether the row is
// already full would let a wide character overhang the width by one column and be cut off when
// drawn; for clusters one column wide the two tests are the same.)

bool is_wrap_whitespace(std::string_view g) {
  if (g.size() == 1) return g[0] == ' ' || (g[0] >= '\t' && g[0] <= '\r');
  if (g.empty()) return true;
  // Unicode does not class U+200B as White_Space, so the loop below would call it a word
  // character.
  if (g == "\u200B") return true;
  std::size_t i = 0;
  while (i < g.size()) {
    text::DecodedScalar d = text::decode_at(g, i);
    if (d.scalar == U'\u00A0' || !text::is_white_space(d.scalar)) return false;
    i += d.length;
  }
  return true;
}

LineClusters::LineClusters(const std::vector<Span>& spans) {
  std::size_t col = 0;
  std::uint32_t piece_start = 0;
  for (std::uint32_t si = 0; si < spans.size(); ++si) {
    col = detail::for_each_cluster(
        spans[si].content, col,
        [&](std::string_view g, std::size_t w) {
          // The offset is the length of `symbols` before the append, so the record has to be made
          // first.
          Cluster c{std::uint32_t(symbols.size()), std::uint16_t(g.size()), sat16(std::uint32_t(w)), si,
                    is_wrap_whitespace(g)};
          symbols.append(g);
          clusters.push_back(c);
        },
        [&] {
          pieces.emplace_back(piece_start, std::uint32_t(clusters.size()));
          piece_start = std::uint32_t(clusters.size());
        });
  }
  // Closes a piece that no line feed ended. After a trailing line feed there are no clusters left,
  // so no empty piece is added.
  if (clusters.size() > piece_start) pieces.emplace_back(piece_start, std::uint32_t(clusters.size()));
}

namespace {

// The row count of one line, fed cluster by cluster; keeps only counters and the widths of the
// pending whitespace.
class RowCounter {
 public:
  explicit RowCounter(std::uint16_t width) : W(width) {}

  void cluster(std::uint16_t w, bool ws) {
    // Counted before the width test, so a piece holding nothing but clusters that are too wide
    // still gets its one row in finish().
    ++since_break_;
    if (w > W) return;
    // Moves the held whitespace and word onto the row, either because the word has ended or
    // because it starts the row and cannot grow further. The second case breaks long words: "abcd"
    // at width 3 gives "abc" and "d".
    if ((after_word_ && ws) || (line_ == 0 && std::uint32_t(space_) + word_ + w > W)) {
      line_ = add16(line_, std::uint32_t(space_) + word_);
      space_ = word_ = 0;
      spaces_.clear();
    }
    // Starts a new row while the held word stays held, so it moves down whole: for "ab cde" at
    // width 5, the "e" would make 2+1+2+1 = 6 columns, so the rows are "ab" and "cde".
    if (line_ >= W || (w > 0 && std::uint32_t(line_) + space_ + word_ + w > W)) {
      rows_ = add16(rows_, 1);
      line_ = 0;
      std::uint16_t room = W;
      while (!spaces_.empty() && spaces_.front() <= room) {
        room = std::uint16_t(room - spaces_.front());
        space_ = sat_sub(space_, spaces_.front());
        spaces_.pop_front();
      }
      touched_ = true;
      // Whitespace that causes the break is itself dropped once no held whitespace remains.
      // Further whitespace leads the next row: "abc", two spaces and "d" at width 3 give "abc" and
      // " d".
      if (ws && spaces_.empty()) {
        after_word_ = false;
        return;
      }
      // Example at width 4: "x", whitespace of width 0, "abc", then a cluster two columns wide.
      // "abc" moves down, but 3+2 > 4, so the rows are "x", "abc" and the wide cluster.
      if (std::uint32_t(space_) + word_ + w > W && space_ + word_ > 0) {
        // A wide cluster that does not fit after the word carried over: the word gets a row
        // of its own.
        rows_ = add16(rows_, 1);
        space_ = word_ = 0;
        spaces_.clear();
      }
    }
    if (ws) {
      space_ = add16(space_, w);
      spaces_.push_back(w);
    } else {
      word_ = add16(word_, w);
    }
    after_word_ = !ws;
    touched_ = true;
  }

  // An untouched piece, such as the one between two line feeds, counts as one row. Otherwise a row
  // is added only if something is still held or placed: "abc " at width 3 drops the space and
  // stays at one row.
  void end_piece() {
    std::uint16_t piece;
    if (!touched_)
      piece = 1;
    else if (line_ != 0 || word_ != 0 || space_ != 0)
      piece = add16(rows_, 1);
    else
      piece = std::max<std::uint16_t>(rows_, 1);
    total_ = add16(total_, piece);
    rows_ = line_ = word_ = space_ = 0;
    after_word_ = touched_ = false;
    spaces_.clear();
    since_break_ = 0;
  }

  std::uint16_t finish() {
    if (since_break_ > 0) end_piece();
    return std::max<std::uint16_t>(total_, 1);
  }

 private:
  const std::uint16_t W;
  std::uint16_t total_ = 0, rows_ = 0, line_ = 0, word_ = 0, space_ = 0;
  bool after_word_ = false, touched_ = false;
  std::size_t since_break_ = 0;
  std::deque<std::uint16_t> spaces_;
};

}  // namespace

std::uint16_t wrapped_row_count(const std::vector<Span>& spans, std::uint16_t width) {
  if (width == 0) return 0;
  RowCounter counter(width);
  std::size_t col = 0;
  for (const Span& span : spans) {
    col = detail::for_each_cluster(
        span.content, col,
        [&](std::string_view g, std::size_t w) { counter.cluster(sat16(std::uint32_t(w)), is_wrap_whitespace(g)); },
        [&] { counter.end_piece(); });
  }
  return counter.finish();
}

std::vector<std::vector<std::uint32_t>> wrap_line(const LineClusters& lc, std::uint16_t W) {
  std::vector<std::vector<std::uint32_t>> out;
  // Width 0 is handled as 1 here, whereas wrapped_row_count returns 0 for it.
  if (W == 0) W = 1;
  std::vector<std::uint32_t> line, word;
  std::deque<std::uint32_t> spaces;
  for (const auto& [first, last] : lc.pieces) {
    std::uint16_t rows = 0, line_width = 0, word_width = 0, space_width = 0;
    bool after_word = false, touched = false;
    line.clear();
    word.clear();
    spaces.clear();
    for (std::uint32_t k = first; k < last; ++k) {
      const LineClusters::Cluster& g = lc.clusters[k];
      const std::uint16_t w = g.width;
      // Leaves `touched` unset, so a piece of only such clusters ends as one empty row.
      if (w > W) continue;
      const bool ws = g.whitespace;
      if ((after_word && ws) || (line_width == 0 && std::uint32_t(space_width) + word_width + w > W)) {
        line.insert(line.end(), spaces.begin(), spaces.end());
        line.insert(line.end(), word.begin(), word.end());
        line_width = add16(line_width, std::uint32_t(space_width) + word_width);
        space_width = word_width = 0;
        spaces.clear();
        word.clear();
      }
      if (line_width >= W || (w > 0 && std::uint32_t(line_width) + space_width + word_width + w > W)) {
        out.push_back(std::move(line));
        line.clear();
        rows = add16(rows, 1);
        line_width = 0;
        std::uint16_t room = W;
        while (!spaces.empty() && lc.clusters[spaces.front()].width <= room) {
          const std::uint16_t sw = lc.clusters[spaces.front()].width;
          room = std::uint16_t(room - sw);
          space_width = sat_sub(space_width, sw);
          spaces.pop_front();
        }
        touched = true;
        if (ws && spaces.empty()) {
          after_word = false;
          continue;
        }
        if (std::uint32_t(space_width) + word_width + w > W && space_width + word_width > 0) {
          line.insert(line.end(), spaces.begin(), spaces.end());
          line.insert(line.end(), word.begin(), word.end());
          out.push_back(std::move(line));
          line.clear();
          rows = add16(rows, 1);
          space_width = word_width = 0;
          spaces.clear();
          word.clear();
        }
      }
      if (ws) {
        space_width = add16(space_width, w);
        spaces.push_back(k);
      } else {
        word_width = add16(word_width, w);
        word.push_back(k);
      }
      after_word = !ws;
      touched = true;
    }
    // The same cases as RowCounter::end_piece. `rows == 0` covers a piece whose clusters all have
    // width 0: its widths sum to nothing, yet it needs a row to hold them.
    if (!touched) {
      out.emplace_back();
    } else if (line_width != 0 || word_width != 0 || space_width != 0 || rows == 0) {
      line.insert(line.end(), spaces.begin(), spaces.end());
      line.insert(line.end(), word.begin(), word.end());
      out.push_back(std::move(line));
      line.clear();
    }
  }
  if (out.empty()) out.emplace_back();
  return out;
}

}  // namespace tavik::term
