#pragma once
// Kit-internal: the display clusters of a text as every kit operation sees them. The text is
// sanitized first; a tab becomes spaces up to the next multiple of four columns (counted from
// `start_col`), a line feed is reported as a break; everything else is one extended grapheme
// cluster with its display width.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/text.hpp"
#include "term/hyperlink.hpp"
#include "term/sanitize.hpp"

namespace tavik::term::detail {

inline constexpr std::size_t kTabStop = 4;
inline constexpr std::string_view kSpace = " ";

inline std::size_t symbol_width(std::string_view s) {
  if (s.size() == 1) return static_cast<unsigned char>(s[0]) >= 0x20 ? 1 : 0;
  return text::grapheme_width(split_linked_symbol(s).visible);
}

// f(cluster, width) for every cluster; on_break() for every line feed (the column restarts at
// 0). Returns the column after the last cluster.
template <class F, class B>
std::size_t for_each_cluster(std::string_view raw, std::size_t start_col, F&& f, B&& on_break) {
  std::string storage;
  std::string_view s = sanitized_view(raw, SanitizeMode::Layout, storage);
  std::size_t col = start_col;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // An ASCII character followed by another ASCII character (or nothing) is a cluster of its
    // own: the common case needs no segmentation.
    if (b < 0x80 && (i + 1 == n || static_cast<unsigned char>(s[i + 1]) < 0x80)) {
      if (b == '\t') {
        std::size_t k = kTabStop - col % kTabStop;
        for (std::size_t j = 0; j < k; ++j) f(kSpace, std::size_t(1));
        col += k;
      } else if (b == '\n') {
        on_break();
        col = 0;
      } else {
        f(s.substr(i, 1), std::size_t(1));
        ++col;
      }
      ++i;
      continue;
    }
    std::size_t len = text::grapheme_length_at(s, i);
    std::string_view g = s.substr(i, len);
    std::size_t w = text::grapheme_width(g);
    f(g, w);
    col += w;
    i += len;
  }
  return col;
}

template <class F>
std::size_t for_each_cluster(std::string_view raw, std::size_t start_col, F&& f) {
  return for_each_cluster(raw, start_col, std::forward<F>(f), [] {});
}

}  // namespace tavik::term::detail
