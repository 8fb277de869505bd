#include "messages/common.hpp"

#include "platform/text/text.hpp"

namespace tavik::messages::common {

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

std::string lines_footer(std::size_t count) { return " " + std::to_string(count == 0 ? 1 : count) + " lines "; }

}  // namespace tavik::messages::common
