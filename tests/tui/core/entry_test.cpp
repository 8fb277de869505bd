// The interface entry's decisions: the UI mode, the project's new MCP servers, the start-up
// dialog's wrapping and keys.

#include <gtest/gtest.h>

#include "tui/entry/startup_dialog.hpp"
#include "tui/entry/tui_run.hpp"

namespace tavik::tui {
namespace {

TEST(UiMode, CommandLineThenEnvironmentThenSettingsAndTheHeightIsChecked) {
  config::InlineUiSettings inline_settings;
  struct Case {
    std::optional<launch::UiMode> option;
    std::optional<std::string> env;
    bool settings_inline;
    bool inline_mode;
  } cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {std::nullopt, std::nullopt, true, true},
      {launch::UiMode::Inline, std::string("screen"), false, true},
      {launch::UiMode::Screen, std::nullopt, true, false},
      {std::nullopt, std::string("  Inline "), false, true},
      {std::nullopt, std::string("SCREEN"), true, false},
      {std::nullopt, std::string("   "), true, true},
  };
  for (const auto& c : cases) {
    auto r = resolve_ui_settings(c.option, c.env, c.settings_inline, inline_settings);
    ASSERT_TRUE(r) << r.error().debug_string();
    EXPECT_EQ(r->inline_mode, c.inline_mode) << c.env.value_or("-");
    EXPECT_EQ(r->inline_settings.viewport_height, 12);
  }
  // A value that does not parse fails even when the command line gives the mode.
  auto bad = resolve_ui_settings(launch::UiMode::Inline, std::string(" Full "), false, inline_settings);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid UI mode configuration");
  EXPECT_EQ(bad.error().causes(), (std::vector<std::string>{"invalid uiMode `full`; expected `screen` or `inline`"}));

  for (std::uint16_t height : {std::uint16_t(3), std::uint16_t(31)}) {
    inline_settings.viewport_height = height;
    auto r = resolve_ui_settings(std::nullopt, std::nullopt, true, inline_settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().causes(), (std::vector<std::string>{"inline.viewportHeight must be between 4 and 30 (got " +
                                                            std::to_string(height) + ")"}));
  }
}

TEST(ProjectMcpServers, OnlyServersNeitherEnabledNorDisabledAreNewInNameOrder) {
  const std::string mcp = R"({"mcpServers": {"zeta": {}, "alpha": {}, "kept": {}, "dropped": {}}})";
  EXPECT_EQ(new_project_mcp_servers(mcp, {"kept"}, {"dropped"}, false), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_TRUE(new_project_mcp_servers(mcp, {}, {}, true).empty());
  EXPECT_TRUE(new_project_mcp_servers("{not json", {}, {}, false).empty());
  EXPECT_TRUE(new_project_mcp_servers(R"({"mcpServers": []})", {}, {}, false).empty());
}

TEST(StartupDialog, WordsWrapGreedilyAndBlanksCollapse) {
  EXPECT_EQ(startup_dialog::wrap_words("one  two three", 7), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(startup_dialog::wrap_words("", 10), (std::vector<std::string>{""}));
  EXPECT_EQ(startup_dialog::wrap_words("averyveryverylongword x", 5),
            (std::vector<std::string>{"averyveryverylongword", "x"}));
}

TEST(StartupDialog, KeysMoveWithinTheOptionsEnterAnswersEscTakesTheEscapeChoice) {
  startup_dialog::Request request;
  request.options = {"Yes", "No", "Maybe"};
  request.escape_choice = 1;
  std::size_t selected = 0;
  using K = term::KeyCode;
  EXPECT_EQ(startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Up)), std::nullopt);
  EXPECT_EQ(selected, 0u);
  startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Tab));
  startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Right));
  startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Down));
  EXPECT_EQ(selected, 2u);
  EXPECT_EQ(startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Enter)), 2u);
  EXPECT_EQ(startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Esc)), 1u);
  term::KeyEvent release = term::KeyEvent::key(K::Enter);
  release.kind = term::KeyKind::Release;
  EXPECT_EQ(startup_dialog::dialog_key(request, selected, release), std::nullopt);
}

}  // namespace
}  // namespace tavik::tui
