// The client options that stand for the user's configuration: seeded from config.json at
// start-up, applied to the running process and written back when a client changes them.
#include "acp/host/config_persistence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "acp/server/handler.hpp"
#include "engine/policy/builtin_registry.hpp"
#include "engine-core/prompt/session_prompt.hpp"
#include "platform/json/json.hpp"
#include "tool/sub_agents_switch.hpp"
#include "platform/base/environment.hpp"

namespace {

namespace fs = std::filesystem;
namespace acp = tavik::acp;
namespace json = tavik::json;

// Gives each test an empty configuration directory of its own and puts the process-wide settings
// back afterwards. Tests write config.json, start a host state on it, change options, then read
// the file again.
class ConfigPersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes running at the same time, the clock reading
    // separates tests within one process.
    dir = fs::temp_directory_path() / ("tavik-config-options-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    // The value is copied before the override is set. An empty optional records that the variable
    // was unset, which TearDown must restore differently from a set one.
    const char* old = std::getenv("TAVIK_CONFIG_DIR");
    if (old) saved = old;
    tavik::env::set_override("TAVIK_CONFIG_DIR", dir.c_str());
    // The switch outlives a test, so it is turned on both here and in TearDown; otherwise a test
    // that turns it off would affect the next.
    tavik::tool::set_sub_agents_enabled(true);
  }
  void TearDown() override {
    if (saved) {
      tavik::env::set_override("TAVIK_CONFIG_DIR", saved->c_str());
    } else {
      tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
    }
    tavik::tool::set_sub_agents_enabled(true);
    std::error_code ec;
    // The error_code form does not throw, so a directory that cannot be removed does not fail the
    // test.
    fs::remove_all(dir, ec);
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // test goes on. Earlier content is replaced.
  void write_config(const std::string& text) { std::ofstream(dir / "config.json", std::ios::binary) << text; }
  // A missing file reads as empty text.
  std::string config_text() {
    std::ifstream in(dir / "config.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Parsed anew on each call, so it reflects the latest write.
  json::Value config() { return json::Value::parse(config_text()); }

  // A started host: the options seeded and the change callback installed.
  std::shared_ptr<acp::AcpServerState> start(acp::FastModeFlag fast_mode = nullptr) {
    auto state = acp::AcpServerState::make();
    acp::install_config_persistence(*state, std::move(fast_mode));
    return state;
  }
  static std::string value_of(const acp::AcpServerState& state, std::string_view id) {
    for (const auto& option : state.config_options->snapshot()) {
      if (option.id == id) return option.current_value;
    }
    // A marker that is neither "on" nor "off", so an absent option fails the comparison instead of
    // passing for a switched-off one.
    return "<missing>";
  }

  fs::path dir;
  std::optional<std::string> saved;
};

TEST_F(ConfigPersistenceTest, ClientChangesAreAppliedStoredAndReadBackOnTheNextStart) {
  // The file holds no value for the three options, so the first expectations show the defaults.
  // The other keys are there to show that a change leaves them alone.
  write_config(R"({"customProviders": [], "projects": {"/w": {"hasTrustDialogAccepted": true}},
                   "updates": {"channel": "beta", "skippedVersion": "1.2.3", "dismissedAtMs": 5, "disabled": false}})");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto state = start(flag);
  EXPECT_EQ(value_of(*state, "sub_agents"), "on");
  EXPECT_EQ(value_of(*state, "fast_mode"), "off");
  EXPECT_EQ(value_of(*state, "update_auto_install"), "off");

  acp::handler::set_session_config_option(*state, "sess-1", "fast_mode", "on");
  acp::handler::set_session_config_option(*state, "sess-1", "sub_agents", "off");
  acp::handler::set_session_config_option(*state, "sess-1", "update_auto_install", "on");
  // The flag is shared with the installed callback, so the change is visible here without asking
  // the state.
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(tavik::tool::sub_agents_enabled()) << "the switch is process-wide";
  // One switch: the tool catalogue and the prompt assembly read the same value.
  EXPECT_FALSE(tavik::tool_registry::sub_agents_enabled()) << "the Agent tool is no longer offered";
  EXPECT_FALSE(tavik::engine::prompt::sub_agents_enabled()) << "the prompt no longer describes sub-agents";

  const json::Value stored = config();
  // Fast mode is stored under two keys, and both have to be written.
  EXPECT_EQ(stored["serviceTier"], "fast");
  EXPECT_EQ(stored["features"]["fastMode"], true);
  EXPECT_EQ(stored["subAgentsEnabled"], false);
  EXPECT_EQ(stored["updates"]["autoInstall"], true);
  // The rest of the section and of the file is kept.
  EXPECT_EQ(stored["updates"]["channel"], "beta");
  EXPECT_EQ(stored["updates"]["skippedVersion"], "1.2.3");
  EXPECT_EQ(stored["updates"]["dismissedAtMs"], 5);
  EXPECT_EQ(stored["updates"]["disabled"], false);
  EXPECT_EQ(stored["projects"]["/w"]["hasTrustDialogAccepted"], true);

  // The next start, without a provider's flag, reads the stored values.
  tavik::tool::set_sub_agents_enabled(true);
  // The switch was put back to on just before, so the "off" below can only come from the file.
  // With no flag passed, the same goes for fast mode.
  auto next = start();
  EXPECT_EQ(value_of(*next, "sub_agents"), "off");
  EXPECT_FALSE(tavik::tool::sub_agents_enabled());
  EXPECT_EQ(value_of(*next, "fast_mode"), "on");
  EXPECT_EQ(value_of(*next, "update_auto_install"), "on");
}

TEST_F(ConfigPersistenceTest, FastModeOffRemovesItsKeysAndAnEmptyFeaturesSection) {
  write_config(R"({"serviceTier": "fast", "features": {"fastMode": true}})");
  auto flag = std::make_shared<std::atomic<bool>>(true);
  // Called directly, without a server state: the function itself has to update both the flag and
  // the file.
  ASSERT_TRUE(acp::persist_config_option(flag, "fast_mode", "off").ok());
  EXPECT_FALSE(flag->load());
  json::Value stored = config();
  EXPECT_FALSE(stored.contains("serviceTier"));
  // fastMode was the only key, so the emptied section goes as well.
  EXPECT_FALSE(stored.contains("features"));

  write_config(R"({"serviceTier": "fast", "features": {"fastMode": true, "other": 1}})");
  // The flag is already off from the first call, yet the file still has to be cleaned.
  ASSERT_TRUE(acp::persist_config_option(flag, "fast_mode", "off").ok());
  stored = config();
  // Only fastMode is taken out; a section with other keys stays.
  EXPECT_EQ(stored["features"], json::Value({{"other", 1}}));
}

TEST_F(ConfigPersistenceTest, SessionOptionsAndUnknownIdsNeverTouchTheFile) {
  // No config.json exists at this point, and starting a host must not create one either.
  auto state = start();
  acp::handler::set_session_config_option(*state, "sess-1", "permissions", "plan");
  acp::handler::set_session_config_option(*state, "sess-1", "context_prune", "off");
  (void)acp::persist_config_option(nullptr, "no_such_option", "on");
  EXPECT_FALSE(fs::exists(dir / "config.json"));
  // A refused value is not passed on either.
  acp::handler::set_session_config_option(*state, "sess-1", "fast_mode", "On");
  EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST_F(ConfigPersistenceTest, AnUnreadableFileIsLeftAloneAndSeedsOff) {
  // The outer closing brace is missing, so the text does not parse although it contains a readable
  // autoInstall of true. The seeded value must be "off", with nothing salvaged from the fragment.
  const std::string broken = "{\"updates\": {\"autoInstall\": true},";
  write_config(broken);
  auto state = start();
  EXPECT_EQ(value_of(*state, "update_auto_install"), "off");
  EXPECT_EQ(value_of(*state, "sub_agents"), "on");
  // Auto-install only lives in the file: a change that cannot be stored is refused, not lost
  // behind a success.
  auto refused = acp::handler::apply_session_config_option(*state, "sess-1", "update_auto_install", "on");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("failed to change update_auto_install: failed to parse config at"),
            std::string::npos)
      << refused.error().message;
  // A refused change also leaves the option that clients see at its old value.
  EXPECT_EQ(value_of(*state, "update_auto_install"), "off");
  // Unlike auto-install, these two options also have an effect in the running process, so they are
  // tried against the damaged file as well.
  acp::handler::set_session_config_option(*state, "sess-1", "fast_mode", "on");
  acp::handler::set_session_config_option(*state, "sess-1", "sub_agents", "off");
  EXPECT_EQ(config_text(), broken) << "a damaged file is never replaced";
  EXPECT_FALSE(tavik::tool::sub_agents_enabled()) << "the running process still takes the change";
}

// A malformed `updates` section is ignored on reading (defaults), so turning auto-install on
// rewrites the section rather than failing.
TEST_F(ConfigPersistenceTest, AMalformedUpdatesSectionDoesNotBlockAChange) {
  // Three ways to be malformed: a wrong type beside an unknown key, a string in place of the
  // section, and null in place of a boolean.
  for (const std::string section : {R"({"autoInstall": "yes", "x": 1})", R"("yes")", R"({"disabled": null})"}) {
    write_config(R"({"updates": )" + section + "}");
    auto state = start();
    EXPECT_EQ(value_of(*state, "update_auto_install"), "off") << section;
    auto changed = acp::handler::apply_session_config_option(*state, "sess-1", "update_auto_install", "on");
    ASSERT_TRUE(changed.ok()) << section << ": " << changed.error().message;
    EXPECT_EQ(config()["updates"]["autoInstall"], true) << section;
    // The rewritten section spells out disabled as false, even where the input had no such key or
    // held null.
    EXPECT_EQ(config()["updates"]["disabled"], false) << section;
    // A second start reads the file again, which shows that the rewritten section is now well
    // formed.
    EXPECT_EQ(value_of(*start(), "update_auto_install"), "on") << section;
  }
  // The file still holds the result of the last case, {"disabled": null}, which must have become
  // exactly these two keys.
  EXPECT_EQ(config()["updates"], json::Value::parse(R"({"autoInstall": true, "disabled": false})"));
}

// Turning fast mode off discards a `features` value that is not an object.
TEST_F(ConfigPersistenceTest, FastModeOffDiscardsANonObjectFeaturesValue) {
  write_config(R"({"serviceTier": "fast", "features": "x", "keep": 1})");
  // With a null flag there is no running switch to change, but the file is still updated.
  ASSERT_TRUE(acp::persist_config_option(nullptr, "fast_mode", "off").ok());
  // Comparing the whole document shows that both fast mode keys are gone and the unrelated one
  // survives.
  EXPECT_EQ(config(), json::Value::parse(R"({"keep": 1})"));
}

}  // namespace
