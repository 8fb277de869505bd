// The interface entry's decisions: the UI mode, the project's new MCP servers, the start-up
// dialogs' wrapping, keys and drawing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/entry/startup_dialog.hpp"
#include "tui/entry/tui_run.hpp"
#include "tui/render/theme.hpp"

namespace tavik::tui {
namespace {

// The tests feed plain values and key events straight into the start-up code and check what comes
// back, so none of them needs a real terminal. The settings and server checks map input to result,
// while the dialogs work on an object the test owns: key handlers move its cursor or marks and
// return an answer only once there is one. The draw functions put the same object into a memory
// buffer, which is read back as text or as coloured cells. The one thing the tests share is the
// current theme, a global that the colour test changes and sets to Dark at its end.
TEST(UiMode, CommandLineThenEnvironmentThenSettingsAndTheHeightIsChecked) {
  // The default height is part of the test: it is never set before the first loop, and each
  // accepted case must hand it back as 12.
  config::InlineUiSettings inline_settings;
  // The first three fields stand in falling order of precedence. With Inline on the command line
  // and "screen" in the environment the result is inline, and with Screen on the command line an
  // inline setting is overruled.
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
  // Environment text is trimmed and compared without regard to case, so "  Inline " selects inline
  // mode. Text of blanks alone counts as unset: "   " with the setting on falls through to the
  // setting and gives inline.
  for (const auto& c : cases) {
    auto r = resolve_ui_settings(c.option, c.env, c.settings_inline, inline_settings);
    ASSERT_TRUE(r) << r.error().debug_string();
    EXPECT_EQ(r->inline_mode, c.inline_mode) << c.env.value_or("-");
    EXPECT_EQ(r->inline_settings.viewport_height, 12);
  }
  // A value that does not parse fails even when the command line gives the mode.
  auto bad = resolve_ui_settings(launch::UiMode::Inline, std::string(" Full "), false, inline_settings);
  // The environment value is parsed even though the command line has already decided. The general
  // message and the precise reason are kept apart, and the reason quotes the value as normalised:
  // " Full " is reported as `full`.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid UI mode configuration");
  EXPECT_EQ(bad.error().causes(), (std::vector<std::string>{"invalid uiMode `full`; expected `screen` or `inline`"}));

  // 3 and 31 are the nearest heights outside the accepted range of 4 to 30, so a bound that is off
  // by one shows up here. The settings object is changed in place, which is why this comes after
  // the cases that expect 12.
  for (std::uint16_t height : {std::uint16_t(3), std::uint16_t(31)}) {
    inline_settings.viewport_height = height;
    auto r = resolve_ui_settings(std::nullopt, std::nullopt, true, inline_settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().causes(), (std::vector<std::string>{"inline.viewportHeight must be between 4 and 30 (got " +
                                                            std::to_string(height) + ")"}));
  }
}

TEST(UserSettingsFile, TheCoworkSwitchTakesOneOrTrueInAnyCase) {
  // An unset switch gives the ordinary file name, just as a value that is not recognised does
  // below.
  EXPECT_EQ(user_settings_file_name(std::nullopt), "settings.json");
  for (const char* on : {"1", "true", "TRUE", "True"})
    EXPECT_EQ(user_settings_file_name(on), "cowork_settings.json") << on;
  // Unlike the UI mode, this switch is not trimmed: " 1" and "true " both count as off. An empty
  // value is off too, and no value is an error.
  for (const char* off : {"", "0", "yes", " 1", "true "})
    EXPECT_EQ(user_settings_file_name(off), "settings.json") << off;
}

TEST(ProjectMcpServers, OnlyServersNeitherEnabledNorDisabledAreNewInNameOrder) {
  // The names are written out of order on purpose: zeta precedes alpha in the JSON, and the result
  // must still be alpha, zeta.
  const std::string mcp = R"({"mcpServers": {"zeta": {}, "alpha": {}, "kept": {}, "dropped": {}}})";
  EXPECT_EQ(new_project_mcp_servers(mcp, {"kept"}, {"dropped"}, false), (std::vector<std::string>{"alpha", "zeta"}));
  // With the last argument true the result is empty, although none of the four servers is in
  // either list.
  EXPECT_TRUE(new_project_mcp_servers(mcp, {}, {}, true).empty());
  // Text that is not JSON gives an empty list instead of an error, and so does an mcpServers value
  // of the wrong type, such as the array below.
  EXPECT_TRUE(new_project_mcp_servers("{not json", {}, {}, false).empty());
  EXPECT_TRUE(new_project_mcp_servers(R"({"mcpServers": []})", {}, {}, false).empty());
}

TEST(StartupDialog, ChoiceListsChannelTextAndTheServerAnswer) {
  using startup_dialog::DialogChoice;
  // The number beside each label is the value the dialog answers with, so the order and the
  // numbers have to stay in step with the code that acts on the answer.
  EXPECT_EQ(startup_dialog::dev_channel_choices(),
            (std::vector<DialogChoice>{{"I am using this for local development", 0}, {"Exit", 1}}));
  EXPECT_EQ(startup_dialog::config_error_choices(),
            (std::vector<DialogChoice>{{"Exit and fix manually", 0}, {"Reset with default configuration", 1}}));
  EXPECT_EQ(startup_dialog::settings_error_choices(),
            (std::vector<DialogChoice>{{"Exit and fix manually", 0}, {"Continue without these settings", 1}}));
  EXPECT_EQ(startup_dialog::labels(startup_dialog::mcp_server_choices()),
            (std::vector<std::string>{"Use this and all future MCP servers in this project", "Use this MCP server",
                                      "Continue without using this MCP server"}));

  launch::ChannelEntry docs;
  docs.kind = launch::ChannelEntry::Kind::Server;
  docs.name = "docs";
  launch::ChannelEntry alpha;
  alpha.kind = launch::ChannelEntry::Kind::Plugin;
  alpha.name = "alpha";
  alpha.marketplace = "tools";
  // A plugin is written with its marketplace after an @, a server with its name alone. Entries
  // keep the order they are given in, and no entries give an empty text.
  EXPECT_EQ(startup_dialog::channel_list_text({docs, alpha}), "server:docs, plugin:alpha@tools");
  EXPECT_EQ(startup_dialog::channel_list_text({}), "");

  using Kind = config::project_settings::McpApprovalDecision::Kind;
  struct Case {
    std::uint64_t choice;
    Kind kind;
    bool all;
  };
  // Only choice 0 covers all servers, and only 0 and 1 approve. 7 is outside the three choices and
  // must come out as Reject, so an unexpected number cannot enable a server.
  for (const Case& c : {Case{0, Kind::Approve, true}, Case{1, Kind::Approve, false}, Case{2, Kind::Reject, false},
                        Case{7, Kind::Reject, false}}) {
    const auto d = startup_dialog::mcp_server_decision(c.choice, "fs");
    EXPECT_EQ(d.kind, c.kind) << c.choice;
    EXPECT_EQ(d.all, c.all) << c.choice;
    EXPECT_EQ(d.server, "fs");
  }
}

TEST(StartupDialog, WordsWrapGreedilyAndBlanksCollapse) {
  // "one two" is exactly 7 columns and still fits, which makes the width inclusive. Counting both
  // blanks of the input would make it 8 and break the line earlier.
  EXPECT_EQ(startup_dialog::wrap_words("one  two three", 7), (std::vector<std::string>{"one two", "three"}));
  // Empty text still gives one empty row, not an empty list, so a blank line in a dialog keeps its
  // height.
  EXPECT_EQ(startup_dialog::wrap_words("", 10), (std::vector<std::string>{""}));
  // A word longer than the width is neither split nor cut, so a returned row can be wider than
  // asked for and the caller has to cope with that.
  EXPECT_EQ(startup_dialog::wrap_words("averyveryverylongword x", 5),
            (std::vector<std::string>{"averyveryverylongword", "x"}));
}

TEST(StartupDialog, KeysMoveWithinTheOptionsEnterAnswersEscTakesTheEscapeChoice) {
  startup_dialog::Request request;
  request.options = {"Yes", "No", "Maybe"};
  request.escape_choice = 1;
  // The cursor belongs to the caller: dialog_key changes it by reference and returns a value only
  // when the dialog has been answered.
  std::size_t selected = 0;
  using K = term::KeyCode;
  // Up on the first option is taken without wrapping round to the last one.
  EXPECT_EQ(startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Up)), std::nullopt);
  EXPECT_EQ(selected, 0u);
  // Three forward keys from index 0 would reach 3 in a list of three, so the cursor must stop at
  // 2. Wrapping would bring it back to 0.
  startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Tab));
  startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Right));
  startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Down));
  EXPECT_EQ(selected, 2u);
  EXPECT_EQ(startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Enter)), 2u);
  // Esc gives escape_choice, here 1, although the cursor stands on 2.
  EXPECT_EQ(startup_dialog::dialog_key(request, selected, term::KeyEvent::key(K::Esc)), 1u);
  // Some terminals report the release of a key as well as the press. If the release counted, a
  // single Enter could answer this dialog and then the next one.
  term::KeyEvent release = term::KeyEvent::key(K::Enter);
  release.kind = term::KeyKind::Release;
  EXPECT_EQ(startup_dialog::dialog_key(request, selected, release), std::nullopt);
}

TEST(StartupDialog, SeveralServersStartMarkedSpaceTogglesEnterTakesTheMarksEscRejectsAll) {
  using K = term::KeyCode;
  auto key = [](K code) { return term::KeyEvent::key(code); };
  const term::KeyEvent space = term::KeyEvent::character(U' ');
  using Selection = startup_dialog::McpServerSelection;
  // In the wanted selection the first list holds the enabled servers and the second the rejected
  // ones. Both keep the order in which the servers were offered.
  struct Case {
    const char* name;
    std::vector<term::KeyEvent> keys;
    Selection want;
  } cases[] = {
      {"enter at once enables every server", {key(K::Enter)}, {{"a", "b", "c"}, {}}},
      {"esc rejects every server", {space, key(K::Esc)}, {{}, {"a", "b", "c"}}},
      {"space unmarks the server under the cursor", {key(K::Down), space, key(K::Enter)}, {{"a", "c"}, {"b"}}},
      {"toggling twice leaves it enabled", {space, space, key(K::Enter)}, {{"a", "b", "c"}, {}}},
      {"the cursor stays within the list",
       {key(K::Up), key(K::Down), key(K::Down), key(K::Down), space, key(K::Enter)},
       {{"a", "b"}, {"c"}}},
      {"left, right and tab do nothing",
       {key(K::Right), key(K::Tab), space, key(K::Left), key(K::Enter)},
       {{"b", "c"}, {"a"}}},
  };
  for (const Case& c : cases) {
    // Each case needs its own choice, because select_key changes the cursor and the marks inside
    // it. In the case with surplus arrows, Up stays on a and three Downs end on c, so Space
    // unmarks c.
    auto choice = startup_dialog::server_choice({"a", "b", "c"});
    std::optional<Selection> got;
    for (const auto& k : c.keys) {
      // Only the last key of a case may give the answer. Without this check an early answer would
      // be overwritten by the next key and go unnoticed.
      ASSERT_FALSE(got.has_value()) << c.name << ": answered before its last key";
      got = startup_dialog::select_key(choice, k);
    }
    // The comparison is between optionals, so a case that is never answered fails here as well.
    EXPECT_EQ(got, std::optional<Selection>(c.want)) << c.name;
  }
  auto choice = startup_dialog::server_choice({"a", "b"});
  term::KeyEvent release = term::KeyEvent::key(K::Enter);
  release.kind = term::KeyKind::Release;
  EXPECT_EQ(startup_dialog::select_key(choice, release), std::nullopt);
}

// Rows as text, blanks at the ends trimmed, so a row reads as what the user sees in the box.
std::vector<std::string> box_rows(const term::Buffer& buf) {
  std::vector<std::string> rows;
  // Rows are counted from 0, so the helper suits only buffers whose area starts at the origin.
  for (std::uint16_t y = 0; y < buf.area().height; ++y) {
    std::string row = buf.row_text(y);
    const auto first = row.find_first_not_of(' ');
    // Blank rows above and below the box are left out, so the expected list does not depend on
    // where the box sits. Blank rows inside it survive because their side borders are not blanks.
    if (first == std::string::npos) continue;
    row = row.substr(first);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

TEST(StartupDialog, SeveralServersAreListedWithTheirMarksUnderTheWarningAndAboveTheHint) {
  // The second name has 38 characters. The box has 34 columns inside and the mark with its blank
  // takes 4, so 30 remain: 27 characters of the name and three dots.
  auto choice = startup_dialog::server_choice({"alpha", "a-server-name-far-too-long-for-the-box"});
  term::KeyEvent down = term::KeyEvent::key(term::KeyCode::Down);
  // Down and then Space take the mark off the second server, so the drawing has to show both kinds
  // of mark.
  startup_dialog::select_key(choice, down);
  startup_dialog::select_key(choice, term::KeyEvent::character(U' '));
  term::Buffer buf = term::Buffer::empty(term::Rect{0, 0, 40, 16});
  startup_dialog::draw_select(choice, buf.area(), buf);
  // The body takes what the choices and the hint leave; the hint follows the choices and the row
  // left over stays empty. A title wider than the box is cut by the frame.
  const std::vector<std::string> want{
      "┌ 2 new MCP servers found in .mcp.j┐", "│MCP servers may execute code or   │",
      "│access system resources. All tool │", "│calls require approval.           │",
      "│Select any you wish to enable.    │", "│                                  │",
      "│                                  │", "│[x] alpha                         │",
      "│[ ] a-server-name-far-too-long-...│", "│Space select · Enter confirm · ...│",
      "│                                  │", "└──────────────────────────────────┘",
  };
  EXPECT_EQ(box_rows(buf), want);
}

TEST(StartupDialog, ColoursFollowTheThemeAndTheToneChoosesTheFrameColour) {
  startup_dialog::Request request;
  request.title = "Settings Error";
  request.lines = {"1 invalid settings file(s) detected:", "a — b"};
  request.options = {"Exit and fix manually", "Continue without these settings"};
  // The corner is searched for because its place depends on how the box is laid out. The buffer is
  // returned along with it so that the cells can be examined later.
  auto frame_cell = [&](startup_dialog::Tone tone) {
    request.tone = tone;
    term::Buffer buf = term::Buffer::empty(term::Rect{0, 0, 60, 20});
    startup_dialog::draw(request, 1, buf.area(), buf);
    for (std::uint16_t y = 0; y < 20; ++y) {
      for (std::uint16_t x = 0; x < 60; ++x) {
        if (buf.at(x, y).symbol == "┌") return std::pair{buf, std::pair{x, y}};
      }
    }
    // A fatal assertion returns without a value and so cannot be used in a lambda that returns
    // one. The failure is recorded instead, and the fallback pair spells out its types to match
    // the other return.
    ADD_FAILURE() << "no frame drawn";
    return std::pair{buf, std::pair<std::uint16_t, std::uint16_t>{0, 0}};
  };
  // The theme has to be set before anything is drawn, since it decides which colours end up in the
  // buffer.
  theme::set_current_theme(ThemeName::Light);
  auto [ordinary, corner] = frame_cell(startup_dialog::Tone::Ordinary);
  EXPECT_EQ(ordinary.at(corner.first, corner.second).fg, term::Color::rgb(150, 108, 30));
  EXPECT_EQ(ordinary.at(corner.first, corner.second).bg, term::Color::rgb(255, 255, 255));
  // The corner found in the ordinary drawing is used again here, which relies on the tone changing
  // colours and not the layout.
  EXPECT_EQ(frame_cell(startup_dialog::Tone::Alarm).first.at(corner.first, corner.second).fg,
            term::Color::rgb(171, 43, 63));
  // The selected option is bold in the highlight colour; the "detected:" line bold in the text colour.
  bool saw_selected = false;
  bool saw_detected = false;
  for (std::uint16_t y = 0; y < 20; ++y) {
    const std::string row = ordinary.row_text(y);
    const auto at = row.find("> Continue");
    if (at != std::string::npos) {
      const term::Cell& c = ordinary.at(static_cast<std::uint16_t>(at + 2), y);
      EXPECT_EQ(c.fg, term::Color::rgb(87, 105, 247));
      // The modifiers are a set of bits, so Bold is tested with a mask and other modifiers may be
      // set beside it.
      EXPECT_NE(c.modifier & term::Modifier::Bold, 0);
      saw_selected = true;
    }
    const auto detected = row.find("1 invalid");
    if (detected != std::string::npos) {
      const term::Cell& c = ordinary.at(static_cast<std::uint16_t>(detected), y);
      EXPECT_EQ(c.fg, term::Color::rgb(0, 0, 0));
      EXPECT_NE(c.modifier & term::Modifier::Bold, 0);
      saw_detected = true;
    }
  }
  // The checks in the loop run only for rows that match. Without the two flags a drawing that
  // lacks these texts would pass.
  EXPECT_TRUE(saw_selected && saw_detected);
  theme::set_current_theme(ThemeName::Dark);
}

TEST(StartupDialog, ATerminalTooSmallForTheBoxShowsOnlyTheFrame) {
  auto choice = startup_dialog::server_choice({"a", "b"});
  // The borders alone take two of the three rows and two of the six columns, which leaves no space
  // for the warning, the choices and the hint.
  term::Buffer buf = term::Buffer::empty(term::Rect{0, 0, 6, 3});
  startup_dialog::draw_select(choice, buf.area(), buf);
  for (std::uint16_t y = 0; y < 3; ++y) EXPECT_EQ(buf.row_text(y).find('['), std::string::npos) << buf.row_text(y);
  // The dialog can still be answered when its choices cannot be seen, so a tiny terminal does not
  // trap the user.
  EXPECT_TRUE(startup_dialog::select_key(choice, term::KeyEvent::key(term::KeyCode::Enter)).has_value());
}

}  // namespace
}  // namespace tavik::tui
