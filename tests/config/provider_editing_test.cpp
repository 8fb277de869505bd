// Adding, editing and extending custom providers and adding presets, through config.json on disk.
#include "config/provider_editing.hpp"

#include "config_fixture.hpp"
#include "platform/json/json.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using ProviderEditingTest = ConfigFixture;

// Stored documents are compared as parsed values, so the checks depend on the content of
// config.json and not on its spacing.
json::Value stored(const std::string& text) { return json::Value::parse(text); }

// Nothing is written to config.json by hand here: the entries come from the add calls alone, in
// the order of the calls.
TEST_F(ProviderEditingTest, AddingAppendsActivatesAndRefusesDuplicateNamesInAnyCase) {
  auto added = add_custom_provider("work", "openai", "https://x", "sk-1", "m1");
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added->models, std::vector<std::string>{"m1"});
  // An empty model is accepted when adding, while update_custom_provider below refuses one. The
  // key is a reference and is passed on as text.
  auto second = add_custom_provider("Other", "riradidud", "https://y", "$KEY", "");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->models.empty());
  // Index 0 is "work" and index 1 is "Other", so the entry read for the missing list is the one
  // added without a model.
  json::Value doc = stored(config_text());
  EXPECT_EQ(doc["activeCustomProvider"], "Other");
  EXPECT_FALSE(doc["customProviders"][1].contains("models")) << "an empty list is not written";

  // The text is taken before the refused call, since a refusal has to leave the file the same byte
  // for byte and not merely equal in content.
  const std::string before = config_text();
  // "Work" meets the stored "work" because names are compared in lowercase. The message repeats
  // the name as typed, not as stored.
  auto dup = add_custom_provider("Work", "openai", "u", "k", "m");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "Provider \"Work\" already exists. Remove it first with: /provider remove Work");
  EXPECT_EQ(config_text(), before);
}

// Names compare by their full lowercase forms: one character lowercases to two.
TEST_F(ProviderEditingTest, NamesCompareByTheirFullLowercaseForms) {
  // `same` says whether the two names count as one provider, that is, whether their lowercase
  // forms are equal.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"DeepSeek", "deepseek", true},  // ASCII
      {"\u00C0B", "\u00E0b", true},    // À
      {"\u01C4", "\u01C5", true},      // DŽ and its title case both become dž
      {"\u212A", "k", true},           // the Kelvin sign
      {"\u0130x", "ix", false},        // İ keeps its dot: i, combining dot above
      {"\u0130x", "i\u0307x", true},   // ... which is what it becomes
      {"\u0130x", "\u0130X", true},    // the rest lowercases as ever
  };
  for (const Case& c : cases) {
    // Both sides go through lowercase_name, so the rows also hold for pairs where neither spelling
    // is lowercase already, such as the two title and capital forms.
    EXPECT_EQ(lowercase_name(c.a) == lowercase_name(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(lowercase_name("\u0130x"), "i\u0307x");

  // "ix" is stored first so that the dotted name would be refused if its combining dot were lost
  // on the way to lowercase.
  ASSERT_TRUE(add_custom_provider("ix", "openai", "u", "k", "m").ok());
  auto dotted = add_custom_provider("\u0130x", "openai", "u", "k", "m");
  ASSERT_TRUE(dotted.ok()) << "a different name: " << dotted.error().message();
  // The capital X lowercases and the combining dot stays, which gives the same form as the stored
  // dotted name. The refusal therefore comes from that entry and not from "ix".
  auto again = add_custom_provider("i\u0307X", "openai", "u", "k", "m");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "Provider \"i\u0307X\" already exists. Remove it first with: /provider remove i\u0307X");
}

TEST_F(ProviderEditingTest, EditingValidatesTrimsRenamesAndActivates) {
  // "b" is active while "a" gets edited, so a change of the active provider shows. "a" has a model
  // but no `models` list, and it carries headers that the edit does not mention.
  write_config(R"({"activeCustomProvider":"b","customProviders":[
      {"name":"a","baseUrl":"u","apiKey":"k","model":"m0","options":{"headers":{"X":"1"}}},
      {"name":"b","baseUrl":"u","apiKey":"k","model":"m"}]})");
  // Each row breaks one rule and is otherwise valid, so the message tells which check refused it.
  // The format is matched with its case, hence "OpenAI" fails. " B " is trimmed and then matches
  // "b" in lowercase, and the message shows the trimmed name.
  struct Refused {
    std::vector<std::string> args;  // old, name, format, base, key, model
    std::string message;
  } refused[] = {
      {{"a", " ", "openai", "u", "k", "m"}, "Provider name cannot be empty."},
      {{"a", "a", "OpenAI", "u", "k", "m"},
       "Invalid provider format \"OpenAI\". Use one of: openai, openai-responses, riradidud"},
      {{"a", "a", "openai", "", "k", "m"}, "Base URL cannot be empty."},
      {{"a", "a", "openai", "u", " ", "m"}, "API key cannot be empty."},
      {{"a", "a", "openai", "u", "k", ""}, "Model name cannot be empty."},
      {{"zz", "a", "openai", "u", "k", "m"}, "Provider \"zz\" not found."},
      {{"a", " B ", "openai", "u", "k", "m"}, "Provider \"B\" already exists."},
  };
  // One snapshot serves the whole table: if any refused edit wrote to the file, the comparison
  // after the loop would fail.
  const std::string before = config_text();
  for (const auto& r : refused) {
    auto st = update_custom_provider(r.args[0], r.args[1], r.args[2], r.args[3], r.args[4], r.args[5]);
    ASSERT_FALSE(st.ok()) << r.message;
    EXPECT_EQ(st.error().message(), r.message);
  }
  EXPECT_EQ(config_text(), before);

  // The new name differs from the old one only in case and spaces. The check for duplicates must
  // skip the entry being edited, or "a" could never become "A".
  auto renamed = update_custom_provider("a", " A ", " openai-responses ", " https://n ", " sk-2 ", " m2 ");
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  const json::Value doc = stored(config_text());
  // Editing activates the entry under its new, trimmed name, so "b" is no longer the active one.
  EXPECT_EQ(doc["activeCustomProvider"], "A");
  // The entry keeps its place in the array; renaming does not move it to the end.
  const json::Value& entry = doc["customProviders"][0];
  EXPECT_EQ(entry["name"], "A");
  EXPECT_EQ(entry["format"], "openai-responses");
  EXPECT_EQ(entry["baseUrl"], "https://n");
  EXPECT_EQ(entry["apiKey"], "sk-2");
  EXPECT_EQ(entry["model"], "m2");
  // The list is made from the new model alone. The former model "m0" is not carried over.
  EXPECT_EQ(entry["models"], stored(R"(["m2"])"));
  EXPECT_EQ(entry["options"]["headers"]["X"], "1") << "other settings stay";
}

TEST_F(ProviderEditingTest, AddingAModelKeepsTheCurrentOneListedAndComparesExactly) {
  // The active name matches neither entry, so any activation would show. "p" has only a current
  // model, while "q" keeps its models as an object with details, the other accepted shape.
  write_config(R"({"activeCustomProvider":"other","customProviders":[
      {"name":"p","baseUrl":"u","apiKey":"k","model":"m1"},
      {"name":"q","baseUrl":"u","apiKey":"k","model":"x","models":{"x":{"contextWindow":5}}}]})");
  // The provider is found in any case and the model name is trimmed. Since "p" had no list, its
  // current "m1" goes in first; otherwise it would drop out of the list once "m2" becomes current.
  auto added = add_provider_model("P", " m2 ");
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added->models, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(added->model, "m2");
  // Adding a model leaves the active provider alone, unlike adding or editing a provider.
  EXPECT_EQ(stored(config_text())["activeCustomProvider"], "other");

  // "m1" is in the list only because the previous call put it there. The message gives the
  // provider name as typed, "P", and not the stored "p".
  auto again = add_provider_model("P", "m1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "Model \"m1\" already exists for provider \"P\".");
  EXPECT_TRUE(add_provider_model("p", "M1").ok()) << "models compare exactly";
  auto missing = add_provider_model("nope", "m");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Provider \"nope\" not found. Use /provider list to see available providers.");
  // The name is trimmed before it is checked, so spaces alone count as empty.
  EXPECT_EQ(add_provider_model("p", "  ").error().message(), "Model name cannot be empty.");

  // An object of models stays an object: the new model becomes a key with empty details and the
  // window stored for "x" survives. Turning it into an array of names would lose that window.
  ASSERT_TRUE(add_provider_model("q", "y").ok());
  EXPECT_EQ(stored(config_text())["customProviders"][1]["models"], stored(R"({"x":{"contextWindow":5},"y":{}})"));
}

TEST_F(ProviderEditingTest, PresetsAreLookedUpLooselyAndCreateTheirEntry) {
  // Case and outer spaces are ignored in the lookup.
  for (const char* name : {"glm", "GLM", "Glm", "DeepSeek", "  kimi ", "MINIMAX"}) {
    EXPECT_TRUE(provider_preset(name).has_value()) << name;
  }
  // Inner spaces, short forms and names that merely begin with a preset's name do not match.
  for (const char* name : {"deep seek", "ds", "", "deepseek-x", "glm4"}) EXPECT_FALSE(provider_preset(name)) << name;

  auto added = add_provider_preset("DeepSeek", "$DEEPSEEK_API_KEY");
  ASSERT_TRUE(added.ok()) << added.error().message();
  const json::Value doc = stored(config_text());
  // The entry takes the preset's own spelling, not the "DeepSeek" that was typed.
  EXPECT_EQ(doc["activeCustomProvider"], "deepseek");
  const json::Value& entry = doc["customProviders"][0];
  EXPECT_EQ(entry["name"], "deepseek");
  EXPECT_EQ(entry["format"], "openai");
  // The reference is stored unexpanded, so the key itself does not get written to the file.
  EXPECT_EQ(entry["apiKey"], "$DEEPSEEK_API_KEY");
  EXPECT_EQ(entry["model"], "deepseek-v4-flash");
  // Models with a known window are stored as objects with an id; the first of them is the current
  // model.
  EXPECT_EQ(entry["models"], stored(R"([{"id":"deepseek-v4-flash","contextWindow":200000},
                                          {"id":"deepseek-v4-pro","contextWindow":1000000}])"));
  // A preset obeys the same rule on duplicate names as a provider added by hand, with the same
  // message.
  EXPECT_EQ(add_provider_preset("deepseek", "k").error().message(),
            "Provider \"deepseek\" already exists. Remove it first with: /provider remove deepseek");
  EXPECT_EQ(add_provider_preset("deep seek", "k").error().message(), "Unknown provider preset \"deep seek\"");

  ASSERT_TRUE(add_provider_preset("glm", "k").ok());
  const json::Value glm = stored(config_text())["customProviders"][1];
  EXPECT_TRUE(glm["baseUrl"].get<std::string>().ends_with("/api/paas/v4"));
  // A preset model without a window is stored as a plain string, so readers of `models` meet both
  // forms of array element.
  EXPECT_EQ(glm["models"], stored(R"(["glm-5.1"])"));
}

TEST_F(ProviderEditingTest, ADamagedFileIsNeverRewritten) {
  // The text stops inside the array and cannot be parsed. Both ways of adding have to fail here:
  // starting from an empty document instead would wipe out whatever the user could still repair.
  write_config("{\"customProviders\": [");
  EXPECT_FALSE(add_custom_provider("a", "openai", "u", "k", "m").ok());
  EXPECT_FALSE(add_provider_preset("kimi", "k").ok());
  EXPECT_EQ(config_text(), "{\"customProviders\": [");
}

}  // namespace
}  // namespace tavik::config
