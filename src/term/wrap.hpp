#pragma once
// Word wrapping of styled lines, shared by the paragraph widget and by callers that must know
// how many rows a line takes before they draw it.
//
// A line is taken as the sanitized contents of its spans, cut into pieces at line feeds (a line
// feed at the very end starts no further piece), each piece walked by extended grapheme
// clusters (clusters never cross span boundaries; escape sequences take no room; a tab is
// spaces to the next multiple of four columns). Wrapping keeps leading and inner whitespace (no
// trimming): words move to the next row whole when they fit there, longer words are broken,
// whitespace at a break is dropped as far as it fits in one row, a wide character that does not
// fit whole in the rest of a row starts the next one, and a cluster wider than the row is left
// out.
//
// `wrapped_row_count` and `wrap_line` implement the same rule; the paragraph draws exactly the
// rows the count promises.

#include <cstdint>
#include <string>
#include <vector>

#include "term/style.hpp"
#include "term/text.hpp"

namespace tavik::term {

// The clusters of one line, ready for wrapping or truncating.
struct LineClusters {
  struct Cluster {
    std::uint32_t offset;  // into `symbols`
    std::uint16_t length;
    std::uint16_t width;
    std::uint32_t span;  // index of the span it came from
    bool whitespace;
  };
  std::string symbols;
  std::vector<Cluster> clusters;
  // Pieces between line feeds, as [first, last) ranges of `clusters`.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;

  explicit LineClusters(const std::vector<Span>& spans);
  std::string_view symbol(const Cluster& c) const { return std::string_view(symbols).substr(c.offset, c.length); }
};

// Rows a line takes at `width` columns: 0 when the width is 0, else at least 1.
std::uint16_t wrapped_row_count(const std::vector<Span>& spans, std::uint16_t width);
inline std::uint16_t wrapped_row_count(const Line& line, std::uint16_t width) {
  return wrapped_row_count(line.spans, width);
}

// The wrapped rows of a line at `width` (> 0) columns, each a list of indexes into
// `lc.clusters`. At least one row.
std::vector<std::vector<std::uint32_t>> wrap_line(const LineClusters& lc, std::uint16_t width);

// Whether a cluster counts as whitespace for wrapping: empty, U+200B ZERO WIDTH SPACE, or made
// only of White_Space characters other than U+00A0 NO-BREAK SPACE.
bool is_wrap_whitespace(std::string_view cluster);

}  // namespace tavik::term
