#pragma once
// A terminal hyperlink carried by cells: the first cell of a linked run holds the opening
// sequence (ESC "]8;;" url BEL) before its cluster, the last cell the closing sequence
// (ESC "]8;;" BEL) after it. Everything that measures, compares or writes a cell sees the
// cluster alone; only the terminal writer turns the sequences back into bytes.

#include <string_view>

namespace tavik::term {

inline constexpr std::string_view kHyperlinkOpen = "\x1b]8;;";
inline constexpr std::string_view kHyperlinkClose = "\x1b]8;;\x07";

struct LinkedSymbol {
  std::string_view url;      // non-empty when the cell opens a link
  std::string_view visible;  // the cluster itself
  bool closes = false;
};

// A link target may only be printable ASCII without spaces: it is written to the terminal as
// it stands, and anything else could end the sequence early and smuggle in another.
inline bool is_safe_link_url(std::string_view url) {
  if (url.empty()) return false;
  for (unsigned char c : url)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// Splits a cell's symbol into its link and its cluster. A symbol that is not exactly that form
// (a malformed sequence, a target with control bytes, nothing left to show) comes back whole as
// its own visible text, so the writer's check of ordinary symbols refuses it.
inline LinkedSymbol split_linked_symbol(std::string_view symbol) {
  LinkedSymbol out{{}, symbol, false};
  if (symbol.size() < 2 || (symbol.front() != '\x1b' && symbol.back() != '\x07')) return out;
  std::string_view rest = symbol;
  std::string_view url;
  if (rest.starts_with(kHyperlinkOpen)) {
    rest.remove_prefix(kHyperlinkOpen.size());
    std::size_t bel = rest.find('\x07');
    if (bel == std::string_view::npos || !is_safe_link_url(rest.substr(0, bel))) return out;
    url = rest.substr(0, bel);
    rest.remove_prefix(bel + 1);
  }
  bool closes = false;
  if (rest.size() > kHyperlinkClose.size() && rest.ends_with(kHyperlinkClose)) {
    rest.remove_suffix(kHyperlinkClose.size());
    closes = true;
  }
  if ((url.empty() && !closes) || rest.empty()) return out;
  return {url, rest, closes};
}

}  // namespace tavik::term
