#include "term/wrap.hpp"

#include <deque>

#include "platform/text/text.hpp"
#include "term/clusters.hpp"
#include "term/geometry.hpp"

namespace tavik::term {
namespace {

std::uint16_t sat16(std::uint32_t v) { return v > 0xFFFF ? std::uint16_t(0xFFFF) : std::uint16_t(v); }
std::uint16_t add16(std::uint16_t a, std::uint32_t b) { return sat16(std::uint32_t(a) + b); }

}  // namespace

// The row breaks before a cluster that would not fit whole. (Testing only whether the row is
// already full would let a wide character overhang the width by one column and be cut off when
// drawn; for clusters one column wide the two tests are the same.)

bool is_wrap_whitespace(std::string_view g) {
  if (g.empty()) return true;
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
  if (clusters.size() > piece_start) pieces.emplace_back(piece_start, std::uint32_t(clusters.size()));
}

std::uint16_t wrapped_row_count(const std::vector<Span>& spans, std::uint16_t width) {
  const std::uint16_t W = width;
  if (W == 0) return 0;
  LineClusters lc(spans);
  std::uint16_t total = 0;
  std::deque<std::uint16_t> pending_spaces;
  for (const auto& [first, last] : lc.pieces) {
    std::uint16_t rows = 0, line_width = 0, word_width = 0, space_width = 0;
    bool after_word = false, touched = false;
    pending_spaces.clear();
    for (std::uint32_t k = first; k < last; ++k) {
      const LineClusters::Cluster& g = lc.clusters[k];
      const std::uint16_t w = g.width;
      if (w > W) continue;
      const bool ws = g.whitespace;
      if ((after_word && ws) || (line_width == 0 && std::uint32_t(space_width) + word_width + w > W)) {
        line_width = add16(line_width, std::uint32_t(space_width) + word_width);
        space_width = word_width = 0;
        pending_spaces.clear();
      }
      if (line_width >= W || (w > 0 && std::uint32_t(line_width) + space_width + word_width + w > W)) {
        rows = add16(rows, 1);
        line_width = 0;
        std::uint16_t room = W;
        while (!pending_spaces.empty() && pending_spaces.front() <= room) {
          room = std::uint16_t(room - pending_spaces.front());
          space_width = sat_sub(space_width, pending_spaces.front());
          pending_spaces.pop_front();
        }
        touched = true;
        if (ws && pending_spaces.empty()) {
          after_word = false;
          continue;
        }
        if (std::uint32_t(space_width) + word_width + w > W && space_width + word_width > 0) {
          // A wide cluster that does not fit after the word carried over: the word gets a row
          // of its own.
          rows = add16(rows, 1);
          space_width = word_width = 0;
          pending_spaces.clear();
        }
      }
      if (ws) {
        space_width = add16(space_width, w);
        pending_spaces.push_back(w);
      } else {
        word_width = add16(word_width, w);
      }
      after_word = !ws;
      touched = true;
    }
    std::uint16_t piece_rows;
    if (!touched) piece_rows = 1;
    else if (line_width != 0 || word_width != 0 || space_width != 0) piece_rows = add16(rows, 1);
    else piece_rows = std::max<std::uint16_t>(rows, 1);
    total = add16(total, piece_rows);
  }
  return std::max<std::uint16_t>(total, 1);
}

std::vector<std::vector<std::uint32_t>> wrap_line(const LineClusters& lc, std::uint16_t W) {
  std::vector<std::vector<std::uint32_t>> out;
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
