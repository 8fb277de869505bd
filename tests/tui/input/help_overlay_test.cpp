/*
 * Checks the help overlay in two halves: the text lines that help_lines builds for one tab, and
 * the cells that render_help_overlay then puts into a terminal buffer. A tab travels as a plain
 * index, 0 to 2, and the same number selects the entry in command_browser_categories, the content
 * in help_lines and the highlighted title in the drawn row. Built-in and custom commands arrive as
 * separate lists, and the category set by the skill helper keeps an entry off the default tab. The
 * scroll offset is passed in by the caller and corrected in place while drawing.
 */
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

// Compares whole lines, so the padding between a name and its description is part of what each
// check pins down.
bool has(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A prefix is enough to prove that a command is absent, whatever padding or description would
// follow its name.
bool begins(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(HelpOverlay, TheBrowserHasItsThreeTabsInOrder) {
  const auto& tabs = command_browser_categories();
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].title, "general");
  EXPECT_EQ(tabs[0].key, "general");
  // The general tab has no heading of its own, which is why its first line below is "Commands" and
  // not a "Browse ..." line.
  EXPECT_FALSE(tabs[0].heading);
  EXPECT_FALSE(tabs[0].empty_text);
  EXPECT_EQ(tabs[1].title, "commands");
  EXPECT_EQ(tabs[1].key, "commands");
  EXPECT_EQ(tabs[1].heading, "Browse default commands:");
  EXPECT_FALSE(tabs[1].empty_text);
  EXPECT_EQ(tabs[2].title, "custom");
  EXPECT_EQ(tabs[2].key, "custom-commands");
  EXPECT_EQ(tabs[2].heading, "Browse custom commands:");
  EXPECT_EQ(tabs[2].empty_text, "No custom commands found");
  // Three tabs form a ring: forward from 2 wraps to 0, and back from 0 wraps to 2. For the stray
  // 7, 7 modulo 3 is 1, and one step back gives 0.
  EXPECT_EQ(next_help_tab(0, true), 1u);
  EXPECT_EQ(next_help_tab(2, true), 0u);
  EXPECT_EQ(next_help_tab(0, false), 2u);
  EXPECT_EQ(next_help_tab(7, false), 0u);  // a stray index is taken modulo the tabs
}

TEST(HelpOverlay, EachTabListsItsOwnCommands) {
  const std::vector<protocol::SlashCommand> catalogue = {
      command("compact", "engine's compact"), command("review", "Review the current changes"),
      command("tasks", "List and manage background tasks"), skill("batch", "Run work in parallel")};
  // The alias must share the name's column: "/background, /bg" takes 16 of the 20 characters kept
  // for names, so four blanks follow it.
  protocol::SlashCommand bg = command("background", "Move this session into Agent View");
  bg.aliases = {"bg"};
  std::vector<protocol::SlashCommand> with_alias = catalogue;
  with_alias.push_back(bg);
  const std::vector<protocol::SlashCommand> custom = {skill("deploy", "Ship the build")};

  const std::vector<std::string> general = help_lines(with_alias, custom, 0);
  EXPECT_EQ(general.front(), "Commands");
  EXPECT_TRUE(has(general, "  /help               show this help"));
  EXPECT_TRUE(has(general, "  /exit, /quit        leave tavik"));
  EXPECT_TRUE(has(general, "Keys"));
  EXPECT_FALSE(begins(general, "  /review")) << "the catalogue has its own tab";

  const std::vector<std::string> defaults = help_lines(with_alias, custom, 1);
  EXPECT_EQ(defaults.front(), "Browse default commands:");
  EXPECT_TRUE(has(defaults, "  /compact            engine's compact"));
  EXPECT_TRUE(has(defaults, "  /review             Review the current changes"));
  EXPECT_TRUE(has(defaults, "  /background, /bg    Move this session into Agent View"));
  // A skill is not a default command to offer.
  EXPECT_TRUE(has(defaults, "  /tasks              List and manage background tasks"));
  EXPECT_FALSE(begins(defaults, "  /batch"));
  EXPECT_FALSE(begins(defaults, "  /deploy"));

  const std::vector<std::string> own = help_lines(with_alias, custom, 2);
  EXPECT_EQ(own.front(), "Browse custom commands:");
  EXPECT_TRUE(has(own, "  /deploy             Ship the build"));
  EXPECT_FALSE(begins(own, "  /review"));
  EXPECT_FALSE(has(own, "No custom commands found"));
  // Only the custom list is empty here; the filled catalogue must not stop the empty text from
  // appearing.
  const std::vector<std::string> none = help_lines(with_alias, {}, 2);
  EXPECT_TRUE(has(none, "No custom commands found"));

  for (const auto* lines : {&general, &defaults, &own, &none})
    EXPECT_EQ(lines->back(), "Tab switches tabs. Press Enter or Esc to close.");
}

TEST(HelpOverlay, LongNamesKeepTwoBlanksBeforeTheirDescription) {
  // Slash and name take 25 characters, more than the 20-character column, so padding alone would
  // leave no gap before the description.
  const std::vector<std::string> lines = help_lines({command("a-very-long-command-name", "d")}, {}, 1);
  EXPECT_TRUE(has(lines, "  /a-very-long-command-name  d"));
}

TEST(HelpOverlay, TheTabRowMarksTheShownTab) {
  term::Buffer buf = term::Buffer::empty(term::Rect{0, 0, 60, 10});
  std::uint16_t scroll = 0;
  render_help_overlay(help_lines({}, {}, 2), scroll, buf, buf.area(), 2);
  std::string row;
  // The border takes the outermost cells, so the tab row is y = 1 and its text runs from x = 1 to
  // x = 58.
  for (std::uint16_t x = 1; x < 59; ++x) row += buf.cell(x, 1)->symbol;
  EXPECT_TRUE(row.starts_with(" general   commands   custom ")) << row;
  // With the row starting at x = 1, the c of "custom" is character 22 and so lies at x = 23, while
  // x = 2 holds the g of "general". One is in the shown tab and must be reversed, the other must
  // not.
  EXPECT_TRUE(buf.cell(23, 1)->modifier & term::Modifier::Reversed) << row;
  EXPECT_FALSE(buf.cell(2, 1)->modifier & term::Modifier::Reversed) << row;
  std::string next;
  for (std::uint16_t x = 1; x < 59; ++x) next += buf.cell(x, 2)->symbol;
  EXPECT_TRUE(next.starts_with("Browse custom commands:")) << next;
}

TEST(HelpOverlay, ScrollIsClampedSoTheLastPageStaysFull) {
  const std::vector<std::string> lines = help_lines({});
  term::Buffer buf = term::Buffer::empty(term::Rect{0, 0, 40, 7});  // 5 rows inside the border
  // Far past the end on purpose: drawing has to lower the caller's value, not just clamp a copy.
  // Of the 5 inner rows, 3 are left for scrolling text, and the pinned closing line is not part of
  // that text, hence size - 1 - 3.
  std::uint16_t scroll = 1000;
  render_help_overlay(lines, scroll, buf, buf.area());
  // One row of the inside holds the tabs, and the closing line stays pinned to the last.
  EXPECT_EQ(scroll, lines.size() - 1 - 3);
  scroll = 0;
  render_help_overlay(lines, scroll, buf, buf.area());
  EXPECT_EQ(scroll, 0);
}

}  // namespace
}  // namespace tavik::tui::input
