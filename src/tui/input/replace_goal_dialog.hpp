#pragma once
// The question asked when /goal names a new objective while the session holds a complete or
// archived goal: replace it, or keep it. The keys only say which answer was given.

#include <cstdint>
#include <optional>
#include <string>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/input_event.hpp"

namespace tavik::tui::input {

struct ReplaceGoalDialog {
  std::string new_goal;
  std::optional<std::uint32_t> session_limit;
  bool cancel_selected = false;  // "Replace goal" is highlighted first
};

enum class ReplaceGoalKey : std::uint8_t { Handled, Replace, Cancel };

// Arrows and Tab switch the highlight; Enter answers the highlighted option; Esc cancels; every
// other key is swallowed.
ReplaceGoalKey handle_replace_goal_key(ReplaceGoalDialog& dialog, const term::KeyEvent& key);

// The box: 42% of the area's height (at least 8 rows, at most the area) and 72% of its width (at
// least 20 columns, at most the area), centred.
term::Rect replace_goal_box(term::Rect area);

void render_replace_goal(const ReplaceGoalDialog& dialog, term::Buffer& buf, term::Rect area);

}  // namespace tavik::tui::input
