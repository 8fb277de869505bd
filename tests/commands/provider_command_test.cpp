// `/provider` against a real config.json in a scratch configuration directory.
#include "commands/provider_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config_fixture.hpp"
#include "platform/json/json.hpp"
#include "platform/base/environment.hpp"

namespace tavik::commands {
namespace {

using ProviderCommandTest = config::testing::ConfigFixture;

// The steps share one config file: asking for the quick setup, adding with a key, then adding the
// same preset again.
TEST_F(ProviderCommandTest, PresetAddActivatesMasksTheKeyAndAsksForTheSwitch) {
  // Without a key the reply is the setup help, marked as an error. Nothing is stored, or the real
  // add below would be refused as a duplicate.
  const ProviderCommandResult quick = handle_provider_command("/provider add deepseek");
  EXPECT_TRUE(quick.is_error);
  EXPECT_NE(quick.message.find("DeepSeek quick setup:\n  /provider add deepseek <apiKey>\n"), std::string::npos);
  EXPECT_TRUE(quick.message.ends_with(
      "  Model:  deepseek-v4-flash\n  Context windows:\n    deepseek-v4-flash: 200000\n    deepseek-v4-pro: 1000000"))
      << quick.message;
  // A preset with no context windows to show leaves out the whole section, heading included.
  EXPECT_EQ(handle_provider_command("/provider add glm").message.find("Context windows"), std::string::npos);

  // The preset is found ignoring case, but the provider is stored under the preset's own id,
  // "deepseek".
  const ProviderCommandResult added = handle_provider_command("/provider add DeepSeek sk-1234567890abcdef");
  ASSERT_FALSE(added.is_error) << added.message;
  EXPECT_TRUE(added.message.starts_with("DeepSeek provider added and activated.\n\n  Format: openai\n")) << added.message;
  // A masked key shows its first four and last four characters: "sk-1234567890abcdef" becomes
  // "sk-1...cdef".
  EXPECT_NE(added.message.find("  Key:    sk-1...cdef\n"), std::string::npos) << added.message;
  ASSERT_TRUE(added.switch_request);
  // The line names no model, so the switch asks for the preset's default one.
  EXPECT_EQ(*added.switch_request, (RuntimeSwitchRequest{"deepseek", "deepseek-v4-flash"}));
  const json::Value doc = json::Value::parse(config_text());
  EXPECT_EQ(doc["activeCustomProvider"], "deepseek");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "config.json").c_str(), &st), 0);
  // The mask drops the file type bits that stat also reports, leaving just the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a file holding keys stays owner-only";

  // A second add never replaces the stored key, even when the name differs in case; the reply
  // gives the stored spelling, so the suggested removal can be typed as shown.
  const ProviderCommandResult again = handle_provider_command("/provider add DEEPSEEK other-key-123456");
  EXPECT_TRUE(again.is_error);
  EXPECT_EQ(again.message, "Provider \"deepseek\" already exists. Remove it first with: /provider remove deepseek");
}

// The calls build on each other: the refused adds must leave the file without providers, so that
// the later list shows only "Work".
TEST_F(ProviderCommandTest, ManualAddListUseAndRemove) {
  EXPECT_TRUE(handle_provider_command("/provider list").message.starts_with("No custom providers configured.\n\n"));
  EXPECT_EQ(handle_provider_command("/provider add w gemini http://h k m").message,
            "Invalid format \"gemini\". Must be: openai | openai-responses | riradidud");
  // The short form of name and key works for presets alone. This name is not one, so the URL and
  // model are missed.
  EXPECT_TRUE(handle_provider_command("/provider add openrouter sk-1234567890").message.starts_with(
      "Missing arguments.\n"));

  // The format is stored in lower case while the name keeps its case. All words after the key form
  // the model, and the two blanks in "big  model" become one. A key given as a $ reference is
  // shown as typed.
  const ProviderCommandResult added = handle_provider_command("/provider add Work OpenAI http://h:1/v1 $TAVIK_TEST_VAR big  model");
  ASSERT_FALSE(added.is_error) << added.message;
  EXPECT_EQ(added.message,
            "Provider \"Work\" added and activated.\n\n  Format: openai\n  URL:    http://h:1/v1\n  Key:    "
            "$TAVIK_TEST_VAR\n  Model:  big model");

  // "default" turns the active provider off without removing it: the list that follows still has
  // "Work" but reports none active.
  handle_provider_command("/provider use default");
  EXPECT_EQ(handle_provider_command("/provider:LIST").message,
            "Custom Providers:\n\n  Work\n    Format: openai\n    URL:    http://h:1/v1\n    Key:    $TAVIK_TEST_VAR\n"
            "    Model:  big model\n\nCurrently using: no provider active");

  // The variable gets its value only at this point. The reply below therefore shows the masked
  // value, "sk-a...mnop", where the earlier ones showed the reference.
  tavik::env::set_override("TAVIK_TEST_VAR", "sk-abcdefghijklmnop");
  // A single word that is no subcommand is taken as a provider to use, found ignoring case and
  // reported in its stored spelling.
  const ProviderCommandResult used = handle_provider_command("/provider work");
  EXPECT_EQ(used.message, "Switched to \"Work\" (openai).\n  URL:   http://h:1/v1\n  Key:   sk-a...mnop\n  Model: big model");
  EXPECT_EQ(*used.switch_request, (RuntimeSwitchRequest{"Work", "big model"}));

  EXPECT_EQ(handle_provider_command("/provider rm nobody").message, "Provider \"nobody\" not found.");
  // The removal finds "Work" ignoring case but quotes the name as typed, unlike the use form.
  // Removing the active provider also deactivates it.
  const ProviderCommandResult removed = handle_provider_command("/provider remove WORK");
  EXPECT_EQ(removed.message, "Provider \"WORK\" removed. Provider deactivated.");
  ASSERT_TRUE(removed.switch_request);
  // The session must not keep running on a provider that is gone, so the removal asks for a switch
  // to the environment's own.
  EXPECT_EQ(removed.switch_request->provider, "env");
  // With a second word after it, an unknown subcommand can't be a provider name, so the usage is
  // shown, and as plain help, not as an error.
  EXPECT_TRUE(handle_provider_command("/provider foo bar").message.starts_with("Usage:\n  /provider list\n"));
  EXPECT_FALSE(handle_provider_command("/provider foo bar").is_error);
}

// A form sent with its placeholders still in it is refused before it touches anything: without
// the refusal "/provider add deepseek <apiKey>" would store "<apiKey>" as the key, and the removal
// and use forms would look up a provider called "<name>".
TEST_F(ProviderCommandTest, APlaceholderLeftInTheLineIsRefusedAndNothingChanges) {
  // The provider exists and is active, so a line that slipped past the refusal would have
  // something to change.
  write_config(R"({"customProviders":[{"name":"work","format":"openai","baseUrl":"http://h:1/v1","apiKey":"k",)"
               R"("model":"m"}],"activeCustomProvider":"work"})");
  const std::string before = config_text();
  struct Row {
    const char* line;
    const char* message;
  };
  // When several placeholders are left, the first one is named: "<format> <baseUrl>" asks for the
  // format only. Both the blank and the colon after the command word are covered.
  const Row rows[] = {
      {"/provider use <name>", "Replace <name> with a provider's name: the words in angle brackets only show what to type."},
      {"/provider remove <name>", "Replace <name> with a provider's name: the words in angle brackets only show what to type."},
      {"/provider add <preset> <apiKey>",
       "Replace <preset> with a preset's id (deepseek, glm, ...): the words in angle brackets only show what to type."},
      {"/provider add deepseek <apiKey>",
       "Replace <apiKey> with your API key, or a $VAR that holds it: the words in angle brackets only show what to "
       "type."},
      {"/provider add-model work <model>", "Replace <model> with a model's name: the words in angle brackets only show what to type."},
      {"/provider:add work <format> <baseUrl> k m",
       "Replace <format> with openai, openai-responses or riradidud: the words in angle brackets only show what to "
       "type."},
  };
  for (const Row& r : rows) {
    const ProviderCommandResult got = handle_provider_command(r.line);
    EXPECT_TRUE(got.is_error) << r.line;
    EXPECT_EQ(got.message, r.message) << r.line;
    EXPECT_FALSE(got.switch_request.has_value()) << r.line;
    // The check can also be called by itself and must give the same text as the full command, so
    // the two can't drift apart.
    EXPECT_EQ(provider_placeholder_error(r.line), r.message) << r.line;
  }
  EXPECT_EQ(config_text(), before);
  // Angle brackets that are no placeholder of the forms are the user's own words.
  EXPECT_EQ(provider_placeholder_error("/provider use <work>"), std::nullopt);
  EXPECT_EQ(provider_placeholder_error("/provider use work"), std::nullopt);
  // A placeholder counts only as a whole word; joined to other text, as in "name<model>", it is
  // part of a name.
  EXPECT_EQ(provider_placeholder_error("/provider add-model work name<model>"), std::nullopt);
}

// The model the environment's provider starts with: the first key that is set and not empty
// decides, TAVIK_MODEL wins under every rule, and DEEPSEEK_MODEL counts only under the DeepSeek
// key. A model variable set to the empty text counts as unset (no provider takes an empty name).
TEST(DefaultModelFromEnv, FirstNonEmptyKeyDecidesAndTavikModelWins) {
  using V = std::optional<std::string>;
  struct Case {
    const char* name;
    // Null stands for a variable that is not set and "" for one set to nothing. The two are kept
    // apart here because both must lead to the same model.
    V riradidud_key, deepseek_key, tavik_model, deepseek_model;
    std::string expected;
  };
  // In the "riradidud key" row DEEPSEEK_MODEL is set and still ignored, because the other key
  // decided first. In "empty own model, deepseek" the empty TAVIK_MODEL is passed over, the
  // DeepSeek key decides, and its model variable gives "ds-model".
  const Case cases[] = {
      {"no key", {}, {}, {}, {}, "gpt-4o"},
      {"no key, own model", {}, {}, "m", {}, "m"},
      {"riradidud key", "k", {}, {}, "ds-model", "verado-zodiro-4-6"},
      {"riradidud key, own model", "k", "k", "m", "ds-model", "m"},
      {"empty riradidud key falls to deepseek", "", "k", {}, {}, "deepseek-v4-flash"},
      {"deepseek key, deepseek model", {}, "k", {}, "ds-model", "ds-model"},
      {"deepseek key, own model first", {}, "k", "m", "ds-model", "m"},
      {"empty deepseek key", {}, "", {}, "ds-model", "gpt-4o"},
      {"empty own model", "k", {}, "", {}, "verado-zodiro-4-6"},
      {"empty own model, deepseek", {}, "k", "", "ds-model", "ds-model"},
      {"empty own and deepseek model", {}, "k", "", "", "deepseek-v4-flash"},
      {"empty own model, no key", {}, {}, "", {}, "gpt-4o"},
  };
  for (const Case& c : cases) {
    // All four variables are named for every row, the unset ones too, so that keys in the
    // developer's own environment can't decide a result. The override lives inside the loop body
    // and ends before the next row begins.
    const tavik::env::ScopedOverride env{{"RIRADIDUD_API_KEY", c.riradidud_key},
                                         {"DEEPSEEK_API_KEY", c.deepseek_key},
                                         {"TAVIK_MODEL", c.tavik_model},
                                         {"DEEPSEEK_MODEL", c.deepseek_model}};
    EXPECT_EQ(default_model_from_env(), c.expected) << c.name;
  }
}

TEST(ProviderPresets, QuickSetupLinesAndWizardChoicesFollowThePresetOrder) {
  EXPECT_EQ(provider_quick_setup_lines(),
            (std::vector<std::string>{"  /provider add deepseek <apiKey>", "  /provider add glm <apiKey>",
                                      "  /provider add kimi <apiKey>", "  /provider add minimax <apiKey>"}));
  // The ids come in the same order as the setup lines, and the entry without an id at the end is
  // the choice that names no preset.
  EXPECT_EQ(provider_preset_ids(), (std::vector<std::optional<std::string>>{"deepseek", "glm", "kimi", "minimax",
                                                                            std::nullopt}));
}

// The key is found by its place in the line: after the preset in the short form, after the URL in
// the full one. Text that is no add command passes unchanged, even if it holds something like a
// key.
TEST(ProviderSecrets, KeysTypedIntoAddAreMaskedAndReferencesStay) {
  struct Case {
    const char* line;
    // Only the key itself may differ from the typed line; the double blank after "add", the
    // capitals and the words behind the key stay. A key as short as "short" becomes "****", since
    // its first and last four characters together would give it all away.
    const char* history;
  } cases[] = {
      {"/provider add deepseek sk-1234567890abcdef", "/provider add deepseek sk-1...cdef"},
      {"/provider add deepseek $DEEPSEEK_API_KEY", "/provider add deepseek $DEEPSEEK_API_KEY"},
      {"/provider:add  w openai http://h sk-1234567890abcdef m 2", "/provider:add  w openai http://h sk-1...cdef m 2"},
      {"/provider ADD w openai http://h sk-1234567890abcdef", "/provider ADD w openai http://h sk-1...cdef"},
      {"/provider add deepseek short", "/provider add deepseek ****"},
      {"/provider add deepseek", "/provider add deepseek"},
      {"/provider use work", "/provider use work"},
      {"tell me about sk-1234567890abcdef", "tell me about sk-1234567890abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_provider_secrets(c.line), c.history) << c.line;
}

}  // namespace
}  // namespace tavik::commands
