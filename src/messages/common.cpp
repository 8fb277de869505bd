/*
 * Cuts and measures text and wraps it in spans for the message renderers; the functions share no
 * state here, so they can be called in any order.
 */
#include "messages/common.hpp"

#include "design-system/shortcut_hint.hpp"
#include "platform/text/text.hpp"

namespace tavik::messages::common {

// The opening tag must match exactly, so one with attributes is not found. The closing tag is
// searched for from the body onwards, so a stray one earlier in the text does not count.
std::optional<std::string> extract_tag(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + open.size();
  const std::size_t end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(body, end - body));
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  if (text::scalar_count(text) <= limit) return std::string(text);
  // Without this test, limit − 1 would wrap around for 0 and nothing would be cut. A limit of 4
  // turns "abcdef" into "abc…", and a limit of 1 leaves just "…".
  if (limit == 0) return std::string();
  std::string out(text::take_scalars(text, limit - 1));
  out += "…";
  return out;
}

std::vector<term::Line> text_lines(std::string_view text, const term::Style& style) {
  std::vector<term::Line> out;
  for (std::string_view l : text::split_lines(text)) out.emplace_back(term::Span(std::string(l), style));
  return out;
}

std::vector<std::string> nonblank_lines(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t nl = text.find('\n');
    const std::string_view piece = text::trim_end(text.substr(0, nl));
    if (!piece.empty()) out.emplace_back(piece);
    // The exit has to come before the prefix is removed: npos + 1 wraps to 0, so the last piece
    // would be read again without end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<term::Line> activity_detail_lines(const std::optional<std::string>& note,
                                              const std::vector<std::string>& texts,
                                              const std::vector<std::pair<std::string, std::string>>& pairs,
                                              const NodeStyles& styles) {
  std::vector<term::Line> out;
  if (note) out.emplace_back(term::Span(*note, styles.muted));
  for (const std::string& t : texts) out.emplace_back(term::Span(t));
  for (const auto& [key, value] : pairs) out.emplace_back(term::Span(key + ": " + value));
  return out;
}

// An empty body still gives " 1 lines ".
std::string lines_footer(std::size_t count) { return " " + std::to_string(count == 0 ? 1 : count) + " lines "; }

std::string expand_hint_text() { return design_system::shortcut_hint::hint_text("ctrl+o", "expand"); }

}  // namespace tavik::messages::common
