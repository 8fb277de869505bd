// The replace-goal question as drawn: a long new goal is cut inside the box, its "…" shown before
// the border.

#include "tui/input/replace_goal_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tui::input {
namespace {

// The row of the drawn dialog that holds `needle`, from the box's left border to its right one.
std::string box_row_with(const term::Buffer& buf, term::Rect box, std::string_view needle) {
  for (std::uint16_t y = box.y; y < box.bottom(); ++y) {
    std::string row;
    for (std::uint16_t x = box.x; x < box.right(); ++x) row += buf.cell(x, y)->symbol;
    if (row.find(needle) != std::string::npos) return row;
  }
  return "";
}

TEST(ReplaceGoalDialog, ALongGoalIsCutInsideTheBoxWithItsEllipsisShown) {
  struct Case {
    const char* name;
    std::uint16_t width;  // of the area; the box takes 72% of it, at least 20 columns
    std::string goal;
    std::string row;  // the goal's row of the box, border to border
  };
  const std::string g60(60, 'g');
  const std::vector<Case> cases{
      // 100 columns: a box of 72, 70 inside, 60 left after the label.
      {"exactly the room left", 100, g60, "\u2502New goal: " + g60 + "\u2502"},
      {"one column more", 100, g60 + "h", "\u2502New goal: " + std::string(59, 'g') + "\u2026\u2502"},
      // Cut to the box's width less 6, the "…" of this one fell past the border.
      {"well past the border", 100, std::string(80, 'g'), "\u2502New goal: " + std::string(59, 'g') + "\u2026\u2502"},
      {"smallest box", 20, "abcdefghijkl", "\u2502New goal: abcdefg\u2026\u2502"},
      {"short goal", 20, "fix it", "\u2502New goal: fix it  \u2502"},
      {"no room after the label", 12, "fix it", "\u2502New goal: \u2502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const term::Rect area{0, 0, c.width, 30};
    term::Buffer buf(area);
    ReplaceGoalDialog dialog{c.goal, std::nullopt, false};
    render_replace_goal(dialog, buf, area);
    EXPECT_EQ(box_row_with(buf, replace_goal_box(area), "New goal: "), c.row);
  }
}

}  // namespace
}  // namespace tavik::tui::input
