#include "tui/render/rows.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/hyperlink.hpp"
#include "term/paragraph.hpp"

namespace tavik::tui {

namespace {

constexpr std::string_view kLinkOpen = "\x1b]8;;";
constexpr char kBel = '\x07';

// One linked run inside a text: the url and the visible text.
struct Piece {
  std::string_view visible;
  std::string_view url;  // empty outside links
};

// Splits a text into visible pieces and the links around them. A malformed sequence is dropped
// from the visible text as far as it goes.
std::vector<Piece> link_pieces(std::string_view s) {
  std::vector<Piece> out;
  std::string_view url;
  while (!s.empty()) {
    std::size_t at = s.find(kLinkOpen);
    if (at != 0) {
      out.push_back({s.substr(0, at), url});
      if (at == std::string_view::npos) break;
      s.remove_prefix(at);
    }
    s.remove_prefix(kLinkOpen.size());
    std::size_t bel = s.find(kBel);
    if (bel == std::string_view::npos) break;
    url = s.substr(0, bel);
    s.remove_prefix(bel + 1);
  }
  return out;
}

}  // namespace

void clear_area(term::Rect area, term::Buffer& buf) {
  if (area.is_empty()) return;
  buf.reset_area(area);
}

namespace transcript_segments {

std::uint16_t wrapped_line_count(std::string_view text, std::uint16_t width) {
  if (width == 0) return 1;
  std::uint64_t total = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::uint64_t w = std::max<std::uint64_t>(text::display_width(piece), 1);
    total += std::min<std::uint64_t>((w + width - 1) / width, 0xFFFF);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::max<std::uint16_t>(sat16(total), 1);
}

}  // namespace transcript_segments

namespace tool_helpers {

namespace {

// `lines` hold at most the rows used: every line takes a row at least, so those past the last row
// could not show anyway.
std::uint16_t draw_glyph_and_lines(std::vector<term::Line> lines, std::uint16_t used, std::string_view glyph,
                                   const term::Style& glyph_style, term::Rect area, term::Buffer& buf) {
  const std::uint16_t text_width = std::max<std::uint16_t>(term::sat_sub(area.width, 2), 1);
  clear_area({area.x, area.y, area.width, used}, buf);
  if (area.width != 1) {
    term::Line g(term::Span(std::string(glyph) + " ", glyph_style));
    term::Paragraph(term::Text(std::move(g))).render({area.x, area.y, 2, 1}, buf);
  }
  term::Paragraph(term::Text(std::move(lines)))
      .wrap(true)
      .render({term::sat_add(area.x, 2), area.y, text_width, used}, buf);
  return used;
}

}  // namespace

std::uint16_t draw_bullet_row(std::vector<term::Line> lines, std::string_view text, std::string_view glyph,
                              const term::Style& glyph_style, term::Rect area, term::Buffer& buf) {
  if (area.is_empty()) return 0;
  const std::uint16_t text_width = std::max<std::uint16_t>(term::sat_sub(area.width, 2), 1);
  const std::uint16_t needed = transcript_segments::wrapped_line_count(transcript::strip_hyperlinks(text), text_width);
  const std::uint16_t used = std::min(area.height, needed);
  if (lines.size() > used) lines.erase(lines.begin() + used, lines.end());
  return draw_glyph_and_lines(std::move(lines), used, glyph, glyph_style, area, buf);
}

std::uint16_t draw_bullet_rows(std::span<const term::Line> lines, std::uint16_t rows, std::string_view glyph,
                               const term::Style& glyph_style, term::Rect area, term::Buffer& buf) {
  if (area.is_empty()) return 0;
  const std::uint16_t used = std::min(area.height, rows);
  return draw_glyph_and_lines({lines.begin(), lines.begin() + std::ptrdiff_t(std::min<std::size_t>(lines.size(), used))},
                              used, glyph, glyph_style, area, buf);
}

}  // namespace tool_helpers

namespace render::streaming {

std::uint16_t draw_text_rows(std::string_view text, const term::Style& style, term::Rect area, term::Buffer& buf) {
  if (area.is_empty()) return 0;
  std::vector<term::Line> lines;
  for (std::string_view piece : split_into_slices(text, '\n'))
    lines.emplace_back(term::Span(std::string(piece), style));
  const std::uint16_t width = std::max<std::uint16_t>(term::sat_sub(area.width, 2), 1);
  const std::uint16_t r = std::min(area.height, transcript_segments::wrapped_line_count(text, width));
  clear_area({area.x, area.y, area.width, r}, buf);
  if (area.width != 1) buf.set_string(area.x, area.y, "  ", style);
  term::Paragraph(term::Text(std::move(lines))).wrap(true).render({term::sat_add(area.x, 2), area.y, width, r}, buf);
  return r;
}

}  // namespace render::streaming

std::vector<std::string> take_first_lines(const std::vector<std::string>& lines, std::size_t n) {
  return {lines.begin(), lines.begin() + std::ptrdiff_t(std::min(n, lines.size()))};
}

std::vector<std::string_view> split_into_slices(std::string_view text, char c) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(c, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

namespace output_line {

std::optional<std::string> path_to_file_url(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Everything outside the unreserved set and "/" is percent-encoded, so that no byte of a
  // model-made path can end the escape sequence the URL travels in.
  for (unsigned char ch : path) {
    bool keep = std::isalnum(ch) || ch == '/' || ch == '-' || ch == '.' || ch == '_' || ch == '~';
    if (keep) {
      out += char(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

std::string hyperlink_path(std::string_view text, std::string_view path, bool enabled) {
  if (!enabled) return std::string(text);
  auto url = path_to_file_url(path);
  if (!url) return std::string(text);
  return std::string(kLinkOpen) + *url + kBel + std::string(text) + std::string(kLinkOpen) + kBel;
}

}  // namespace output_line

namespace transcript {

std::string strip_hyperlinks(std::string_view text) {
  if (text.find(kLinkOpen) == std::string_view::npos) return std::string(text);
  std::string out;
  for (const Piece& p : link_pieces(text)) out += p.visible;
  return out;
}

std::vector<term::Line> strip_line_hyperlinks(const std::vector<term::Line>& lines) {
  std::vector<term::Line> out = lines;
  for (term::Line& l : out)
    for (term::Span& s : l.spans)
      if (s.content.find(kLinkOpen) != std::string::npos) s.content = strip_hyperlinks(s.content);
  return out;
}

void restore_hyperlinks(const std::vector<term::Line>& lines, term::Rect area, term::Buffer& buf) {
  std::uint16_t row = area.y;
  for (const term::Line& line : lines) {
    if (row >= area.bottom()) return;
    std::size_t col = area.x;
    for (const term::Span& span : line.spans) {
      if (span.content.find(kLinkOpen) == std::string::npos) {
        col += text::display_width(span.content);
        continue;
      }
      for (const Piece& p : link_pieces(span.content)) {
        std::size_t w = text::display_width(p.visible);
        // Only a target of printable ASCII is written back: it travels as it stands to the
        // terminal, and text from a tool or a model could otherwise smuggle escape sequences in
        // as a "link". (The terminal writer refuses any other form too.)
        if (term::is_safe_link_url(p.url) && w > 0 && col < area.right()) {
          std::size_t last = std::min<std::size_t>(col + w - 1, std::size_t(area.right()) - 1);
          // The right half of a wide character is never written on its own: the link closes on
          // the character itself, or it would stay open past the run.
          if (last > col) {
            const term::Cell* before = buf.cell(std::uint16_t(last - 1), row);
            if (before && text::display_width(term::split_linked_symbol(before->symbol).visible) > 1) --last;
          }
          term::Cell* first_cell = buf.cell(std::uint16_t(col), row);
          term::Cell* last_cell = buf.cell(std::uint16_t(last), row);
          if (first_cell && last_cell) {
            first_cell->symbol = std::string(kLinkOpen) + std::string(p.url) + kBel + first_cell->symbol;
            last_cell->symbol += std::string(kLinkOpen) + kBel;
          }
        }
        col += w;
      }
    }
    ++row;
  }
}

}  // namespace transcript

}  // namespace tavik::tui
