#pragma once
// Drawing the Agent View: an outer box with the filter and the keys of the input line at the
// top, the grouped list of jobs (with the peek panel beside it when open), and the input line
// with the view's last message at the foot. Only the lines in view are formatted.

#include <optional>
#include <string>
#include <string_view>

#include "promptinput/render_prompt_input.hpp"
#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "tui/agent_view/agent_rows.hpp"

namespace tavik::tui::agent_view {

// Records `area` as the view's area (scrolling and clicks use it); `cursor` gets where the
// terminal cursor stands in the input line, which is drawn in the composer's `styles`.
void render(AgentView& view, term::Buffer& buf, term::Rect area, const promptinput::PromptInputStyles& styles,
            std::optional<term::Position>& cursor);

// The text cut to `max_columns` display columns, ending in "…" when cut; 0 leaves it whole.
std::string truncate_to_width(std::string_view text, std::size_t max_columns);

inline constexpr std::string_view kEmptyList = "No agents or background jobs match the filter.";

}  // namespace tavik::tui::agent_view
