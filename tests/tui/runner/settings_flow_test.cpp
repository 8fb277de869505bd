// The rows the settings dialog offers for the session it shows, and what choosing one changes.

#include "tui/runner/settings_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/preferences.hpp"
#include "local-session/local_session.hpp"
#include "platform/json/json.hpp"
#include "session/config_options.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

std::vector<std::string> ids(const std::vector<protocol::ConfigOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.id);
  return out;
}

// The interface's UI mode is the first row. Fast mode is a row only where the provider's endpoint
// takes the priority tier; elsewhere the dialog has no row for it, a choice sent for it anyway
// changes nothing, and the stored choice is kept for a provider that takes it.
TEST(SettingsFlow, FastModeIsOfferedOnlyWhereTheProviderTakesIt) {
  struct Row {
    const char* what;
    bool available;
    bool stored;
    std::vector<std::string> rows;
  };
  const Row rows[] = {
      {"an endpoint that takes the tier", true, false,
       {"uiMode", "permissions", "fast_mode", "update_auto_install", "sub_agents"}},
      {"an endpoint that takes none", false, true, {"uiMode", "permissions", "update_auto_install", "sub_agents"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tavik::testing::TempDir config_home("settings-flow-config");
    const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", config_home.path().string());
    ASSERT_TRUE(config::write_service_tier(row.stored));
    local_session::LocalEngineSession session;
    session.fast_mode_available = row.available;
    session.fast_mode_cell = std::make_shared<std::atomic<bool>>(row.stored);
    App app;
    EXPECT_EQ(ids(settings_items(app, session)), row.rows);

    apply_setting(app, session, "fast_mode", row.stored ? "off" : "on");
    const bool now = row.available ? !row.stored : row.stored;
    EXPECT_EQ(session.fast_mode_cell->load(), now);
    EXPECT_EQ(config::read_service_tier(), now);
    EXPECT_EQ(app.fast_mode, row.available && now);
  }
}

// A fast-mode choice that cannot be saved for the next start is said at once: the row shows the
// session's new value, which would otherwise pass for a stored one.
TEST(SettingsFlow, AFastModeChoiceThatCannotBeSavedSaysSo) {
  tavik::testing::TempDir config_home("settings-flow-config");
  const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", config_home.path().string());
  std::filesystem::create_directories(config_home.path() / "config.json");  // no file can be written there
  local_session::LocalEngineSession session;
  session.fast_mode_available = true;
  session.fast_mode_cell = std::make_shared<std::atomic<bool>>(false);
  App app;
  apply_setting(app, session, "fast_mode", "on");
  EXPECT_TRUE(session.fast_mode_cell->load());
  std::string shown;
  for (const auto& entry : app.transcript.entries)
    if (const auto* m = entry.get_if<protocol::SystemMessage>(); m && m->content) shown += *m->content + "\n";
  EXPECT_NE(shown.find("Could not save the setting: "), std::string::npos) << shown;
}

// A UI mode that cannot be saved says why, not only which file: the settings file here is a
// folder, and the reply carries the system's words under the file's name.
TEST(SettingsFlow, AUiModeThatCannotBeSavedSaysWhy) {
  tavik::testing::TempDir config_home("settings-flow-config");
  const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", config_home.path().string());
  std::filesystem::create_directories(config_home.path() / "settings.json");
  local_session::LocalEngineSession session;
  App app;
  apply_setting(app, session, "uiMode", "inline");
  std::string shown;
  for (const auto& entry : app.transcript.entries)
    if (const auto* m = entry.get_if<protocol::SystemMessage>(); m && m->content) shown += *m->content + "\n";
  const std::string lead = "Could not save the UI mode: failed to read settings at \"" +
                           (config_home.path() / "settings.json").string() + "\": ";
  ASSERT_NE(shown.find(lead), std::string::npos) << shown;
  EXPECT_NE(shown.find("directory", shown.find(lead) + lead.size()), std::string::npos) << shown;
}

// The UI mode row shows the running mode until a choice is made, then the saved choice (the
// running mode changes only at the next launch), so the choice can be cycled back and each
// step lands in settings.json.
TEST(SettingsFlow, UiModeRowShowsTheSavedChoiceAndCyclesBack) {
  struct Row {
    const char* what;
    bool running_inline;
    const char* running;
    const char* other;
  };
  const Row rows[] = {
      {"running in screen mode", false, "screen", "inline"},
      {"running inline", true, "inline", "screen"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tavik::testing::TempDir config_home("settings-flow-config");
    const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", config_home.path().string());
    local_session::LocalEngineSession session;
    App app;
    app.inline_mode = row.running_inline;
    const auto shown = [&] {
      const auto items = settings_items(app, session);
      const protocol::ConfigOption* option = session::find_config_option(items, "uiMode");
      return option ? option->current_value : std::string("(no UI mode row)");
    };
    const auto saved = [&] {
      return json::Value::parse(tavik::testing::TempDir::read(config_home.file("settings.json"))).value("uiMode", "");
    };
    EXPECT_EQ(shown(), row.running);

    apply_setting(app, session, "uiMode", row.other);
    EXPECT_EQ(shown(), row.other);
    EXPECT_EQ(saved(), row.other);
    EXPECT_EQ(app.inline_mode, row.running_inline) << "the running mode waits for the next launch";

    apply_setting(app, session, "uiMode", row.running);
    EXPECT_EQ(shown(), row.running);
    EXPECT_EQ(saved(), row.running);
  }
}

}  // namespace
}  // namespace tavik::tui::runner
