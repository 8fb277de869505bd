// The command popup's rows: the marker, the name, the kind's bracket in its own colour and the
// description cut so that the row stays inside the popup.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/runner/picker_popup.hpp"

namespace tavik::tui::runner {
namespace {

std::string line_text(const term::Buffer& buf, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.at(x, y).symbol;
  return out;
}

struct Case {
  const char* name;
  CommandPopupRow row;
  std::uint16_t popup_width;
  std::string drawn;  // the row inside the borders, blanks at its end left out
};

std::string trimmed_end(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(CommandPopupRows, MarkerNameKindAndDescriptionInsideThePopup) {
  const std::vector<Case> cases = {
      {"a command with its kind", {"cost", "Show the cost", false, "cmd"}, 40, "  /cost [cmd] Show the cost"},
      {"the selected one", {"cost", "Show the cost", true, "cmd"}, 40, "▸ /cost [cmd] Show the cost"},
      {"no kind: one space before the description", {"greet", "Say hi", false, ""}, 20, "  /greet Say hi"},
      {"a long description is cut at the border", {"greet", "Greet the team warmly", false, "skill"}, 24,
       "  /greet [skill] Greet"},
      {"no room for a description", {"deploy", "Ship it", false, "agent"}, 19, "  /deploy [agent]"},
  };
  const screen::Palette palette = screen::Palette::for_theme(0);
  for (const Case& c : cases) {
    const term::Rect inner{1, 0, static_cast<std::uint16_t>(c.popup_width - 2), 1};
    term::Buffer buf(term::Rect{0, 0, c.popup_width, 1});
    draw_command_rows(buf, inner, c.popup_width, {c.row}, palette);
    std::string row;
    for (std::uint16_t x = inner.x; x < inner.right(); ++x) row += buf.at(x, 0).symbol;
    EXPECT_EQ(trimmed_end(row), c.drawn) << c.name;
  }
}

TEST(CommandPopupRows, KindsHaveTheirColoursAndTheSelectedNameIsBold) {
  const screen::Palette p = screen::Palette::for_theme(0);
  const std::vector<CommandPopupRow> rows = {
      {"cost", "", true, "cmd"}, {"greet", "", false, "skill"}, {"deploy", "Ship it", false, "agent"}};
  term::Buffer buf(term::Rect{0, 0, 40, 3});
  draw_command_rows(buf, term::Rect{0, 0, 40, 3}, 42, rows, p);
  // "▸ /cost [cmd]": the name at column 2, the bracket after it and a space.
  auto bold = [&](std::uint16_t x, std::uint16_t y) { return (buf.at(x, y).modifier & term::Modifier::Bold) != 0; };
  EXPECT_EQ(buf.at(2, 0).fg, *p.style(screen::Role::Accent).fg);
  EXPECT_TRUE(bold(2, 0));
  EXPECT_EQ(buf.at(8, 0).fg, *p.style(screen::Role::Subtle).fg);
  EXPECT_FALSE(bold(3, 1));
  EXPECT_EQ(buf.at(9, 1).fg, *p.style(screen::Role::Success).fg);
  EXPECT_EQ(buf.at(10, 2).fg, *p.style(screen::Role::Warning).fg);
  EXPECT_EQ(buf.at(18, 2).fg, *p.style(screen::Role::Inactive).fg);
  EXPECT_EQ(line_text(buf, 2).substr(0, 18), "  /deploy [agent] ");
}

}  // namespace
}  // namespace tavik::tui::runner
