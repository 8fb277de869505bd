/*
 * Shapes the queued-message texts into a preview and paints it above the composer. Shortening is
 * left to the prompt input's helper, which gets the width less four, held at zero for narrower
 * composers. The painter then turns that result into styled lines.
 */
#include "tui/agent_view/queued_preview.hpp"

#include "term/paragraph.hpp"

namespace tavik::tui::agent_view {

std::optional<promptinput::QueuedPreview> queued_preview(const std::vector<std::string>& texts, std::uint16_t width) {
  return promptinput::surface_lines(texts, term::sat_sub(width, 4));
}

void render_queued_preview(term::Buffer& buf, term::Rect area, const std::optional<promptinput::QueuedPreview>& preview,
                           const screen::Palette& palette) {
  if (!preview || area.height == 0) return;
  const term::Rect inset{term::sat_add(area.x, 1), area.y, term::sat_sub(area.width, 1), area.height};
  if (inset.is_empty()) return;
  const term::Style style = palette.style(screen::Role::Inactive).dim();
  std::vector<term::Line> lines;
  lines.push_back(term::Line::styled(preview->header, style));
  for (const auto& row : preview->rows) lines.push_back(term::Line::styled(std::string(row.glyph) + " " + row.text, style));
  // The header went in first, so a short area loses messages from the end: two rows keep the
  // header and the first message.
  if (lines.size() > inset.height) lines.resize(inset.height);
  term::Paragraph(term::Text(std::move(lines))).render(inset, buf);
}

}  // namespace tavik::tui::agent_view
