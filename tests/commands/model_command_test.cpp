// `/model` against a real config.json in a scratch configuration directory.
#include "commands/model_command.hpp"

#include <gtest/gtest.h>

#include "config/config_fixture.hpp"
#include "platform/json/json.hpp"
#include "platform/base/environment.hpp"

namespace tavik::commands {
namespace {

using ModelCommandTest = config::testing::ConfigFixture;

// The active name is "Work" but the entry is called "work", so lookups succeed only if case is
// ignored. The entry stands second, which shows up an edit that lands on the first one, and
// neither provider has a "models" list.
constexpr const char* kTwoProviders = R"({"activeCustomProvider":"Work","customProviders":[
    {"name":"other","baseUrl":"u","apiKey":"k","model":"o1"},
    {"name":"work","baseUrl":"u","apiKey":"k","model":"m1"}]})";

// A provider without a "models" list shows its current model as the only entry, as in "[m1]". The
// words "list" and "ls" show the same text as the bare command. When the active provider is
// missing from the file, showing and switching give different messages.
TEST_F(ModelCommandTest, ShowingNeedsAnActiveProviderFoundIgnoringAsciiCase) {
  struct Case {
    // A missing file and an unreadable one such as "{not json" lead to the same reply: no provider
    // is active.
    const char* config;  // null: no config.json
    const char* line;
    bool is_error;
    std::string message;
  } cases[] = {
      {nullptr, "/model", true, "No custom provider is active. Activate one with /provider use <name> first."},
      {nullptr, "/model gpt-x", true, "No custom provider is active. Activate one with /provider use <name> first."},
      {"{not json", "/model", true, "No custom provider is active. Activate one with /provider use <name> first."},
      {kTwoProviders, "/model", false, "Active provider: work\nCurrent model: m1\nModels: [m1]\n\nUse: /model <model>"},
      {kTwoProviders, "/model:  LIST ", false,
       "Active provider: work\nCurrent model: m1\nModels: [m1]\n\nUse: /model <model>"},
      {R"({"activeCustomProvider":"w","customProviders":[{"name":"w","baseUrl":"u","apiKey":"k","model":"a","models":["a","b"]}]})",
       "/model ls", false, "Active provider: w\nCurrent model: a\nModels: [a, b]\n\nUse: /model <model>"},
      {R"({"activeCustomProvider":"gone","customProviders":[]})", "/model", true,
       "Active provider \"gone\" not found."},
      {R"({"activeCustomProvider":"gone","customProviders":[]})", "/model x", true,
       "Provider \"gone\" not found. Use /provider list to see available providers."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The rows share one directory, so the file of the row before must go, or a row with no config
    // would read it.
    std::filesystem::remove(dir_ / "config.json");
    if (c.config) write_config(c.config);
    // The raw text is kept, not the parsed values, so that even a rewrite with the same content
    // would be noticed.
    const std::string before = c.config ? config_text() : "";
    const ProviderCommandResult r = handle_model_command(c.line);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.is_error, c.is_error);
    EXPECT_FALSE(r.switch_request.has_value());
    if (c.config) EXPECT_EQ(config_text(), before) << "showing or refusing writes nothing";
  }
}

TEST_F(ModelCommandTest, SwitchingListsBothModelsKeepsTheActiveProviderAndAsksForTheSwitch) {
  write_config(kTwoProviders);
  // Everything after the command word is the model's name, blanks inside it included; only the
  // colon and the outer blanks are dropped.
  const ProviderCommandResult r = handle_model_command("/model:  big model v2 ");
  EXPECT_FALSE(r.is_error) << r.message;
  EXPECT_EQ(r.message, "Switched model for \"work\" to \"big model v2\".");
  ASSERT_TRUE(r.switch_request.has_value());
  // The request carries the name as the provider's entry spells it, "work", while the active name
  // in the file keeps its own spelling, "Work".
  EXPECT_EQ(*r.switch_request, (RuntimeSwitchRequest{"work", "big model v2"}));
  json::Value doc = json::Value::parse(config_text());
  EXPECT_EQ(doc["activeCustomProvider"], "Work");
  EXPECT_EQ(doc["customProviders"][1]["model"], "big model v2");
  // The provider had no list, so one is made from the old model followed by the new one. Without
  // the old one, m1 could no longer be picked from the list.
  EXPECT_EQ(doc["customProviders"][1]["models"], json::Value::parse(R"(["m1","big model v2"])"));
  EXPECT_EQ(doc["customProviders"][0]["model"], "o1") << "other providers stay";

  // Back to a listed model: nothing is listed twice.
  const ProviderCommandResult back = handle_model_command("/model m1");
  EXPECT_EQ(back.message, "Switched model for \"work\" to \"m1\".");
  doc = json::Value::parse(config_text());
  // Since m1 is already listed, only the current model changes, and the list keeps its length and
  // order.
  EXPECT_EQ(doc["customProviders"][1]["models"], json::Value::parse(R"(["m1","big model v2"])"));
  // This reads back what both switches wrote: m1 is current again and the longer list is shown.
  EXPECT_EQ(handle_model_command("/model").message,
            "Active provider: work\nCurrent model: m1\nModels: [m1, big model v2]\n\nUse: /model <model>");
}

TEST_F(ModelCommandTest, AnEnvironmentReferenceIsStoredAsTypedAndSwitchedToExpanded) {
  write_config(
      R"({"activeCustomProvider":"w","customProviders":[{"name":"w","baseUrl":"u","apiKey":"k","model":"a"}]})");
  // The variable must have its value before the command runs, because the reference is expanded
  // while the line is handled.
  tavik::env::set_override("TAVIK_TEST_VAR", "from-env");
  const ProviderCommandResult r = handle_model_command("/model $TAVIK_TEST_VAR");
  ASSERT_TRUE(r.switch_request.has_value());
  EXPECT_EQ(r.switch_request->model, "from-env");
  // The file keeps the reference while the running session gets the value. Storing "from-env"
  // would cut the tie to the variable.
  EXPECT_EQ(json::Value::parse(config_text())["customProviders"][0]["model"], "$TAVIK_TEST_VAR");
}

}  // namespace
}  // namespace tavik::commands
