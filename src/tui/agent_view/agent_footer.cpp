#include "tui/agent_view/agent_footer.hpp"

#include <algorithm>
#include <string>

#include "platform/text/text.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::agent_view {
namespace {

using screen::Role;

// Only the names a teammate can be configured with map to a colour; anything else reads as text.
Role name_role(const std::optional<std::string>& color) {
  if (!color) return Role::Text;
  if (*color == "blue") return Role::Blue;
  if (*color == "error") return Role::Error;
  if (*color == "verado") return Role::Brand;
  if (*color == "success") return Role::Success;
  if (*color == "warning") return Role::Warning;
  return Role::Text;
}

}  // namespace

void render_agent_footer(term::Buffer& buf, term::Rect area, const std::vector<SessionRow>& rows, std::size_t selected,
                         bool focused, const screen::Palette& p) {
  if (area.width == 0 || area.height == 0 || rows.empty()) return;
  const std::size_t s = std::min(selected, rows.size() - 1);
  const std::size_t visible = std::min<std::size_t>(area.height, rows.size());
  const std::size_t first = s < visible ? 0 : s - visible + 1;
  const std::uint16_t right = area.right();
  for (std::size_t i = 0; i < visible; ++i) {
    const SessionRow& row = rows[first + i];
    const bool marked = focused && first + i == s;
    const auto y = static_cast<std::uint16_t>(area.y + i);
    std::uint16_t x = area.x;
    auto put = [&](std::string_view text, const term::Style& style) {
      if (x < right) x = buf.set_stringn(x, y, text, static_cast<std::size_t>(right - x), style).x;
    };
    put(marked ? "> " : "  ", marked ? p.style(Role::Accent).bold() : p.style(Role::Inactive));
    const std::string name = "@" + row.name;
    term::Style name_style = p.style(name_role(row.color));
    if (marked) name_style = name_style.bold();
    if (row.idle) name_style = name_style.dim();
    put(name, name_style);
    put("  ", p.style(Role::Inactive));
    const std::size_t used = text::display_width(name) + 4;
    const std::size_t room = area.width > used ? area.width - used : 0;
    put(screen::text_width::truncate_end(row.label, room), p.style(Role::Inactive));
  }
}

}  // namespace tavik::tui::agent_view
