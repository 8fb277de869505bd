#pragma once
// The preview of the messages waiting for the running turn, above the composer: a header ("2
// queued messages") and one row per message, its first line shortened to fit the composer.
//
//   auto preview = agent_view::queued_preview(texts, composer_width);
//   // reserve preview->rows.size() + 1 rows, then
//   agent_view::render_queued_preview(buf, area, preview, palette);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "promptinput/prompt_surface.hpp"
#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::agent_view {

// Each row's text is cut to the width less four characters; a width of 4 or less leaves the
// preview's own default limit. None when nothing is queued.
std::optional<promptinput::QueuedPreview> queued_preview(const std::vector<std::string>& texts, std::uint16_t width);

// One column in from the area's left edge and one column narrower, inactive and dim, as far as
// the area's rows go. Nothing for an absent preview or an area without rows.
void render_queued_preview(term::Buffer& buf, term::Rect area, const std::optional<promptinput::QueuedPreview>& preview,
                           const screen::Palette& palette);

}  // namespace tavik::tui::agent_view
