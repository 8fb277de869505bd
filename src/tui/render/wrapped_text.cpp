#include "tui/render/wrapped_text.hpp"

#include <string>

#include "platform/text/text.hpp"

namespace tavik::tui::render::details {

std::uint16_t render_wrapped_text(term::Buffer& buf, term::Rect inner, std::uint16_t row, std::uint16_t bottom,
                                  std::string_view text, const term::Style& style) {
  const std::size_t chunk = inner.width > 3 ? static_cast<std::size_t>(inner.width - 3) : 1;
  std::size_t begin = 0;
  while (row < bottom) {
    const std::size_t end = text.find('\n', begin);
    std::string_view piece = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (piece.empty()) {
      ++row;
    } else {
      while (!piece.empty() && row < bottom) {
        const std::string_view part = text::take_scalars(piece, chunk);
        RowWriter(buf, inner, row).put("  ", style).put(part, style);
        piece.remove_prefix(part.size());
        ++row;
      }
    }
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return row;
}

}  // namespace tavik::tui::render::details
