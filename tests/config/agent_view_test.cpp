// These tests point TAVIK_CONFIG_DIR at a temporary directory (single-threaded test binary).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/agent_view.hpp"
#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

namespace fs = std::filesystem;
using permissions::PermissionMode;

// dir_ is only named in SetUp, not created, so each test begins without a config file and the code
// under test has to create what it needs.
class AgentViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs of the binary at once apart. The extra "cfg" level lets a test
    // remove dir_ on its own, while cleanup takes the parent and everything below it.
    dir_ = fs::temp_directory_path() / ("tavik-config-test-" + std::to_string(::getpid())) / "cfg";
    fs::remove_all(dir_.parent_path());
    tavik::env::set_override("TAVIK_CONFIG_DIR", dir_.c_str());
    // nullopt makes the variable read as unset, so a value in the shell that runs the tests cannot
    // switch the view off.
    tavik::env::set_override("VERADO_CODE_DISABLE_AGENT_VIEW", std::nullopt);
  }
  void TearDown() override {
    tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
    tavik::env::set_override("VERADO_CODE_DISABLE_AGENT_VIEW", std::nullopt);
    fs::remove_all(dir_.parent_path());
  }
  void write_config(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "config.json") << text;
  }
  // Dereferences the result without checking it, so call this only when config.json is known to
  // parse. The document comes back by value: changing it does not change the file.
  nlohmann::json read_back() { return read_config_document(dir_)->rest; }
  fs::path dir_;
};

TEST_F(AgentViewTest, ConfigDirectoryResolution) {
  EXPECT_EQ(resolve_config_dir(), dir_);
  // An empty override counts as unset, so the directory is then taken from HOME, as ".tavik" below
  // it.
  tavik::env::set_override("TAVIK_CONFIG_DIR", "");
  tavik::env::set_override("HOME", "/home/someone");
  EXPECT_EQ(resolve_config_dir(), fs::path("/home/someone/.tavik"));
}

TEST_F(AgentViewTest, ReadingPreferences) {
  // A null or absent `disabled` falls through to the older `disableAgentView`, but an explicit
  // false wins over it. A grouping of the wrong type discards the section, so {"grouping": 5,
  // "disabled": true} reads as not disabled, whereas a bad acceptedBackgroundPermissionModes
  // leaves `disabled` in force. Grouping is trimmed yet case-sensitive: "Directory" falls back to
  // "state".
  struct Case {
    const char* config;
    const char* grouping;
    bool disabled;
  } cases[] = {
      {nullptr, "state", false},
      {R"({"agentView": {"grouping": "  directory "}})", "directory", false},
      {R"({"agentView": {"grouping": "Directory"}})", "state", false},
      {R"({"agentView": {"disabled": false, "disableAgentView": true}})", "state", false},
      {R"({"agentView": {"disabled": null, "disableAgentView": true}})", "state", true},
      {R"({"agentView": {"grouping": 5, "disabled": true}})", "state", false},
      {R"({"agentView": [1]})", "state", false},
      {R"({"agentView": null})", "state", false},
      {R"({"agentView": {"acceptedBackgroundPermissionModes": 3, "disabled": true}})", "state", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    if (c.config) write_config(c.config);
    auto prefs = read_agent_view_preferences();
    ASSERT_TRUE(prefs.ok()) << (c.config ? c.config : "none");
    EXPECT_EQ(prefs->grouping, c.grouping) << (c.config ? c.config : "none");
    EXPECT_EQ(prefs->disabled, c.disabled) << (c.config ? c.config : "none");
  }
  write_config("{broken");
  auto bad = read_agent_view_preferences();
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test; the parser's own
  // words after the colon are left open.
  EXPECT_EQ(bad.error().message().rfind("failed to parse config at \"" + (dir_ / "config.json").string() + "\": ", 0),
            0u);
}

// Ctrl+S in the view stores the grouping: a section that is no object starts afresh, other
// members stay, and `disabled` goes (the older `disableAgentView` spelling is left alone).
TEST_F(AgentViewTest, StoringTheGroupingDropsDisabledAndKeepsTheRestOfTheSection) {
  struct Case {
    const char* config;  // nullptr: no file yet
    bool by_directory;
    const char* section;
  };
  const Case cases[] = {
      {nullptr, true, R"({"grouping":"directory"})"},
      {R"({"agentView": "directory"})", false, R"({"grouping":"state"})"},
      {R"({"agentView": {"disabled": true, "foo": 1}})", false, R"({"foo":1,"grouping":"state"})"},
      {R"({"agentView": {"disabled": false}})", true, R"({"grouping":"directory"})"},
      {R"({"agentView": {"disableAgentView": true, "grouping": "state"}})", true,
       R"({"disableAgentView":true,"grouping":"directory"})"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    if (c.config) write_config(c.config);
    ASSERT_TRUE(write_agent_view_grouping(c.by_directory).ok()) << (c.config ? c.config : "none");
    EXPECT_EQ(read_back()["agentView"], nlohmann::json::parse(c.section)) << (c.config ? c.config : "none");
  }
  // The status reads against the function's name: ok means the view may be used, an error means it
  // is switched off.
  EXPECT_FALSE(agent_view_disabled().ok()) << "the last file's `disableAgentView` still holds";
  write_config(R"({"agentView": {"disabled": true}})");
  ASSERT_TRUE(write_agent_view_grouping(false).ok());
  EXPECT_TRUE(agent_view_disabled().ok()) << "storing the grouping turned the view back on";
  // A file that cannot be read is left as it is.
  write_config("{broken");
  EXPECT_FALSE(write_agent_view_grouping(true).ok());
  std::ifstream in(dir_ / "config.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{broken");
}

TEST_F(AgentViewTest, RecordingAndCheckingAcceptedModes) {
  const std::string refusal =
      "permission mode `bypassPermissions` cannot be used for background sessions until it has "
      "been accepted in an interactive session; run `tavik --permission-mode bypassPermissions` "
      "interactively once, then retry";
  EXPECT_EQ(ensure_background_mode_accepted(PermissionMode::BypassPermissions).error().message(), refusal);
  // Plan needs no acceptance, so it passes with no file at all, while bypassPermissions is refused
  // until it is recorded.
  EXPECT_TRUE(ensure_background_mode_accepted(PermissionMode::Plan).ok());

  ASSERT_TRUE(write_accepted_background_permission_modes(PermissionMode::Plan).ok());
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));  // nothing read or written

  ASSERT_TRUE(write_accepted_background_permission_modes(PermissionMode::Auto).ok());
  EXPECT_EQ(read_back()["agentView"], nlohmann::json::parse(R"({"acceptedBackgroundPermissionModes":["auto"]})"));
  // A newly accepted mode goes after the ones already stored: ["auto"] becomes
  // ["auto","bypassPermissions"].
  ASSERT_TRUE(write_accepted_background_permission_modes(PermissionMode::BypassPermissions).ok());
  EXPECT_EQ(read_back()["agentView"]["acceptedBackgroundPermissionModes"],
            nlohmann::json::parse(R"(["auto","bypassPermissions"])"));
  EXPECT_TRUE(ensure_background_mode_accepted(PermissionMode::BypassPermissions).ok());
  EXPECT_TRUE(ensure_background_mode_accepted(PermissionMode::Auto).ok());

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "config.json").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. Only the owner may read the file, which can
  // hold provider API keys. dir_ was made by the first write above, so its 0700 comes from the
  // code under test too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Names that do not count are dropped; other members stay.
  write_config(R"({"theme": "dark", "agentView": {"grouping": "directory",
                   "acceptedBackgroundPermissionModes": ["x", "bypassPermissions", 7]}})");
  // The mode is already in the list, so this also checks that it is not stored twice: ["x",
  // "bypassPermissions", 7] ends as one entry.
  ASSERT_TRUE(write_accepted_background_permission_modes(PermissionMode::BypassPermissions).ok());
  auto doc = read_back();
  EXPECT_EQ(doc["theme"], "dark");
  EXPECT_EQ(doc["agentView"]["grouping"], "directory");
  EXPECT_EQ(doc["agentView"]["acceptedBackgroundPermissionModes"], nlohmann::json::parse(R"(["bypassPermissions"])"));

  // Case matters.
  write_config(R"({"agentView": {"acceptedBackgroundPermissionModes": ["BypassPermissions"]}})");
  EXPECT_FALSE(ensure_background_mode_accepted(PermissionMode::BypassPermissions).ok());
  // An unreadable file counts as not accepted, and recording refuses to overwrite it.
  write_config("{not json");
  // The caller gets the ordinary refusal, not the parse error: find returning 0 means the message
  // opens with these words.
  EXPECT_EQ(
      ensure_background_mode_accepted(PermissionMode::Auto).error().message().find("permission mode `auto`"),
      0u);
  EXPECT_FALSE(write_accepted_background_permission_modes(PermissionMode::Auto).ok());
  std::ifstream in(dir_ / "config.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

TEST_F(AgentViewTest, AgentViewSwitch) {
  const std::string msg = "agent view is disabled by config or VERADO_CODE_DISABLE_AGENT_VIEW";
  EXPECT_TRUE(agent_view_disabled().ok());
  // Accepted values are trimmed and compared without regard to case.
  for (const char* on : {"1", " YES ", "on", "True"}) {
    tavik::env::set_override("VERADO_CODE_DISABLE_AGENT_VIEW", on);
    auto st = agent_view_disabled();
    ASSERT_FALSE(st.ok()) << on;
    EXPECT_EQ(st.error().message(), msg);
  }
  // "2" is not among the recognised values, so it does not switch the view off. It stays set for
  // the checks below, where config.json gives the answer.
  tavik::env::set_override("VERADO_CODE_DISABLE_AGENT_VIEW", "2");
  EXPECT_TRUE(agent_view_disabled().ok());
  write_config(R"({"agentView": {"disabled": true}})");
  EXPECT_FALSE(agent_view_disabled().ok());  // the environment did not decide: config does
  write_config("{broken");
  EXPECT_TRUE(agent_view_disabled().ok());  // unreadable counts as not disabled
}

}  // namespace
}  // namespace tavik::config
