/*
 * Checks two detectors of a usable API key against the same environment and config.json. The
 * startup one is given the directory and an optional provider name; the other takes no arguments
 * and depends on the fixture's TAVIK_CONFIG_DIR.
 */
#include "config/env_api_keys.hpp"
#include "config_fixture.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using EnvApiKeysTest = ConfigFixture;

TEST_F(EnvApiKeysTest, StartupAndAnyProviderChecks) {
  // The two answers can differ both ways: entries with none selected give false at startup but
  // true for any, and an unparsable config gives true at startup but false for any.
  struct Case {
    const char* label;
    const char* config;     // nullptr: no config.json
    const char* riradidud;  // nullptr: unset
    const char* openai;
    bool startup;
    bool any;
  } cases[] = {
      {"nothing", nullptr, nullptr, nullptr, false, false},
      {"empty key", nullptr, "", nullptr, false, false},
      {"not UTF-8", nullptr, "\xff", nullptr, false, false},
      {"white space counts", nullptr, nullptr, " ", true, true},
      {"riradidud key", nullptr, "k", nullptr, true, true},
      {"active names a missing entry",
       R"({"activeCustomProvider":"x","customProviders":[{"name":"a","baseUrl":"u","apiKey":"k"}]})", nullptr, nullptr,
       true, true},
      {"entries but none selected", R"({"customProviders":[{"name":"a","baseUrl":"u","apiKey":"k"}]})", nullptr,
       nullptr, false, true},
      {"unparsable config", "{", nullptr, nullptr, true, false},
      {"resolved provider",
       R"({"activeCustomProvider":"a","customProviders":[{"name":"a","baseUrl":"u","apiKey":"k"}]})", nullptr, nullptr,
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, a row with no config would see the file of the row before it.
    stdfs::remove_all(dir_);
    if (c.config) write_config(c.config);
    c.riradidud ? (void)tavik::env::set_override("RIRADIDUD_API_KEY", c.riradidud) : (void)tavik::env::set_override("RIRADIDUD_API_KEY", std::nullopt);
    c.openai ? (void)tavik::env::set_override("OPENAI_API_KEY", c.openai) : (void)tavik::env::set_override("OPENAI_API_KEY", std::nullopt);
    EXPECT_EQ(startup::detect_env_api_keys(dir_, std::nullopt), c.startup);
    EXPECT_EQ(credentials::detect_env_api_keys(), c.any);
  }
  // --provider selects too.
  write_config(R"({"customProviders":[{"name":"a","baseUrl":"u","apiKey":"k"}]})");
  tavik::env::set_override("RIRADIDUD_API_KEY", std::nullopt);
  tavik::env::set_override("OPENAI_API_KEY", std::nullopt);
  // The same config without a provider name gave false in the table; naming "a" selects the entry.
  EXPECT_TRUE(startup::detect_env_api_keys(dir_, std::string("a")));
}

}  // namespace
}  // namespace tavik::config
