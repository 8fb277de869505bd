#include "tui/input/help_overlay.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavik::tui::input {
namespace {

protocol::SlashCommand command(std::string name, std::string description) {
  protocol::SlashCommand c;
  c.name = std::move(name);
  c.description = std::move(description);
  return c;
}

protocol::SlashCommand skill(std::string name, std::string description) {
  protocol::SlashCommand c = command(std::move(name), std::move(description));
  c.category = protocol::SlashCommandCategory::Skill;
  return c;
}

bool has(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(HelpOverlay, ListsOwnCommandsThenTheSessionsOthersOnceThenKeys) {
  const std::vector<std::string> lines =
      help_lines({command("compact", "engine's compact"), command("simplify", "Review the changed code"),
                  command("review", "Review the current changes"), command("teams", "Manage agent teams"),
                  command("tasks", "List and manage background tasks"),
                  skill("batch", "Run work in parallel")});
  EXPECT_EQ(lines.front(), "Commands");
  EXPECT_TRUE(has(lines, "  /help               show this help"));
  EXPECT_TRUE(has(lines, "  /exit, /quit        leave tavik"));
  EXPECT_TRUE(has(lines, "  /simplify           Review the changed code"));
  EXPECT_TRUE(has(lines, "  /review             Review the current changes"));
  // One this build cannot carry out yet is left out, and so are the skills (/skills lists them).
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  /batch"); }));
  EXPECT_FALSE(
      std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  /tasks"); }));
  EXPECT_TRUE(has(lines, "  /teams              Manage agent teams"));
  // A catalogue command the interface answers itself is not listed twice.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  /compact"); }),
            1);
  const auto session = std::find(lines.begin(), lines.end(), "Session commands");
  const auto keys = std::find(lines.begin(), lines.end(), "Keys");
  ASSERT_NE(session, lines.end());
  ASSERT_NE(keys, lines.end());
  EXPECT_LT(session, keys);
  EXPECT_EQ(lines.back(), "Press Enter or Esc to close.");
}

TEST(HelpOverlay, NoSessionSectionWithoutOtherCommandsAndLongNamesKeepTwoBlanks) {
  const std::vector<std::string> lines = help_lines({command("exit", "x"), command("a-very-long-command-name", "d")});
  EXPECT_TRUE(has(lines, "  /a-very-long-command-name  d"));
  const std::vector<std::string> bare = help_lines({});
  EXPECT_FALSE(has(bare, "Session commands"));
}

TEST(HelpOverlay, ScrollIsClampedSoTheLastPageStaysFull) {
  const std::vector<std::string> lines = help_lines({});
  term::Buffer buf = term::Buffer::empty(term::Rect{0, 0, 40, 7});  // 5 rows inside the border
  std::uint16_t scroll = 1000;
  render_help_overlay(lines, scroll, buf, buf.area());
  EXPECT_EQ(scroll, lines.size() - 5);
  scroll = 0;
  render_help_overlay(lines, scroll, buf, buf.area());
  EXPECT_EQ(scroll, 0);
}

}  // namespace
}  // namespace tavik::tui::input
