/*
 * Checks how one custom provider entry is read from JSON and written back. The first test sends
 * each input through rewrite, which returns either the compact output or the error text, so one
 * table covers both outcomes. The second works on the model collection of a parsed entry, which
 * can be a list or a map and behaves differently in each shape. Nothing here touches disk or
 * environment, so the fixture is not used.
 */
#include <gtest/gtest.h>

#include "config/custom_provider.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"

namespace tavik::config {
namespace {

// Read an entry from text; the compact written form, or the error without its position.
std::string rewrite(const std::string& text) {
  // The text goes through the typed reader rather than a plain JSON parse, so duplicate and
  // missing fields are reported as errors.
  auto entry = json::read_text<CustomProvider>(text);
  if (!entry) {
    std::string m = entry.error().message();
    // Cutting from " at line " leaves only the reason, so the expected errors do not depend on
    // where in the input the fault lies.
    if (auto at = m.find(" at line "); at != std::string::npos) m.resize(at);
    return "error: " + m;
  }
  return json::dump(to_json(*entry));
}

// The three required members, without braces so that more can be appended. `model` is not
// required: when missing it is written as an empty string.
constexpr const char* kBase = R"("name":"p","baseUrl":"u","apiKey":"k")";

// A comma always follows kBase, so members must not be empty. Repeating a base member gives a
// duplicate: `"name":"again"` produces two names and the duplicate field error.
std::string entry(const std::string& members) { return std::string("{") + kBase + "," + members + "}"; }

TEST(CustomProviderEntry, ReadsAndWritesBackMinimally) {
  // Null is not treated alike everywhere: for format, thinkingEffort and thinkingEnabled it means
  // absent, but for useWebsocket, modelProfiles and options.headers it is an error. Faults inside
  // `models` or a profile value lose their detail: headers given twice in the entry's own options
  // is reported as a duplicate field, while the same fault in a model's options gives only the
  // "did not match any variant" message.
  struct Case {
    std::string in;
    // A profile with only a model is written as a bare string, one with an effort as an object. So
    // " Fast_Mode ":" m1 " becomes "fast-mode":"m1", `deep` keeps its object with the effort under
    // reasoningEffort, `ws` loses its blank variant and becomes "m3", and `blank` has no model and
    // is dropped.
    std::string out;
  } cases[] = {
      {std::string("{") + kBase + "}", R"({"name":"p","baseUrl":"u","apiKey":"k","model":""})"},
      // Members come back in declared order; unknown keys (also case variants) after them, sorted.
      {R"({"zz":1,"BaseURL":"x","apiKey":"k","useWebsocket":true,"baseUrl":"u","name":"p","format":"riradidud",
           "model":"m","thinkingEffort":"high","thinkingEnabled":false,"requestScopedTransientContext":false})",
       R"({"name":"p","format":"riradidud","baseUrl":"u","apiKey":"k","model":"m","requestScopedTransientContext":false,)"
       R"("useWebsocket":true,"thinkingEnabled":false,"thinkingEffort":"high","BaseURL":"x","zz":1})"},
      // Nulls and defaults disappear.
      {entry(R"("format":null,"thinkingEffort":null,"thinkingEnabled":null,"useWebsocket":false,"models":[],)"
             R"("modelProfiles":{},"options":{"headers":{},"omitBodyFields":[]})"),
       R"({"name":"p","baseUrl":"u","apiKey":"k","model":""})"},
      {entry(R"("models":{})"), R"({"name":"p","baseUrl":"u","apiKey":"k","model":""})"},
      // Model list: strings and objects keep their shapes and order; unknown keys kept after options.
      {entry(R"("models":["b",{"x":1,"id":"a","contextWindow":128000,"limit":null,"name":null,)"
             R"("options":{"body":{"t":1}}},"c"])"),
       R"({"name":"p","baseUrl":"u","apiKey":"k","model":"","models":["b",{"id":"a","contextWindow":128000,)"
       R"("options":{"body":{"t":1}},"x":1},"c"]})"},
      // Model map: ids sorted, `id` an ordinary kept key there.
      {entry(R"("models":{"z":{},"a":{"id":"q","name":"A"}})"),
       R"({"name":"p","baseUrl":"u","apiKey":"k","model":"","models":{"a":{"name":"A","id":"q"},"z":{}}})"},
      // Profiles: names normalised, models and efforts trimmed, empty ones dropped.
      {entry(R"("modelProfiles":{" Fast_Mode ":" m1 ","deep":{"model":"m2","effort":" High "},)"
             R"("blank":{"reasoningEffort":"low"},"ws":{"model":"m3","variant":"  "},"arr":["m4"],)"
             R"("arr2":["m5",null],"obj":{"model":"m6","ignored":true}})"),
       R"({"name":"p","baseUrl":"u","apiKey":"k","model":"","modelProfiles":{"arr":"m4","arr2":"m5",)"
       R"("deep":{"model":"m2","reasoningEffort":"High"},"fast-mode":"m1","obj":"m6","ws":"m3"}})"},
      // Of two names normalising alike the later in byte order wins (lower case sorts after upper).
      {entry(R"("modelProfiles":{"fast":"lower","Fast":"upper"})"),
       R"({"name":"p","baseUrl":"u","apiKey":"k","model":"","modelProfiles":{"fast":"lower"}})"},
      // Options: unknown keys kept after the named parts, an options object holding only them kept.
      {entry(R"("options":{"zz":true,"omitBodyFields":["a"],"extraBody":{"e":1},"body":{"b":1},"headers":{"H":"v"}})"),
       R"({"name":"p","baseUrl":"u","apiKey":"k","model":"","options":{"headers":{"H":"v"},"body":{"b":1},)"
       R"("extraBody":{"e":1},"omitBodyFields":["a"],"zz":true}})"},
      {entry(R"("options":{"only":1})"), R"({"name":"p","baseUrl":"u","apiKey":"k","model":"","options":{"only":1}})"},
      // Errors.
      {R"({"name":"p","baseUrl":"u"})", "error: missing field `apiKey`"},
      {R"({"apiKey":"k"})", "error: missing field `name`"},
      {R"({"name":"p","baseURL":"u","apiKey":"k"})", "error: missing field `baseUrl`"},
      {entry(R"("useWebsocket":null)"), "error: invalid type: null, expected a boolean"},
      {entry(R"("name":"again")"), "error: duplicate field `name`"},
      {entry(R"("models":[],"models":[])"), "error: duplicate field `models`"},
      {entry(R"("models":[1])"), "error: data did not match any variant of untagged enum CustomProviderModels"},
      {entry(R"("models":[{"contextWindow":1}])"),
       "error: data did not match any variant of untagged enum CustomProviderModels"},
      {entry(R"("models":{"a":"b"})"), "error: data did not match any variant of untagged enum CustomProviderModels"},
      {entry(R"("models":[{"id":"a","options":null}])"),
       "error: data did not match any variant of untagged enum CustomProviderModels"},
      {entry(R"("models":[{"id":"a","options":{"headers":{},"headers":{}}}])"),
       "error: data did not match any variant of untagged enum CustomProviderModels"},
      {entry(R"("models":[{"id":"a","id":"b"}])"),
       "error: data did not match any variant of untagged enum CustomProviderModels"},
      {entry(R"("modelProfiles":{"a":{"model":"m","effort":"x","variant":"y"}})"),
       "error: data did not match any variant of untagged enum ModelProfileValue"},
      {entry(R"("modelProfiles":{"a":null})"),
       "error: data did not match any variant of untagged enum ModelProfileValue"},
      {entry(R"("modelProfiles":{"a":["m","e","x"]})"),
       "error: data did not match any variant of untagged enum ModelProfileValue"},
      {entry(R"("modelProfiles":null)"), "error: invalid type: null, expected a map"},
      {entry(R"("options":{"headers":null})"), "error: invalid type: null, expected a map"},
      {entry(R"("options":{"headers":{},"headers":{}})"), "error: duplicate field `headers`"},
      {entry(R"("options":{"omitBodyFields":[1]})"), "error: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite(c.in), c.out) << c.in;
  }
}

TEST(CustomProviderEntry, ModelListOperations) {
  auto list = json::read_text<CustomProvider>(entry(R"("models":["a",{"id":"b"}])"));
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(custom_provider_find_model(list->models, "b"));
  // Model ids match by exact case, unlike profile names, which are normalised.
  EXPECT_FALSE(custom_provider_find_model(list->models, "B"));
  custom_provider_push_model(list->models, "a");  // lists do not look for duplicates
  EXPECT_EQ(custom_provider_model_names(list->models), (std::vector<std::string>{"a", "b", "a"}));

  auto map = json::read_text<CustomProvider>(entry(R"("models":{"z":{},"m":{}})"));
  ASSERT_TRUE(map.ok());
  // "m" is already a key, so the push adds nothing. "a" is new and comes first, because a map
  // yields its names sorted and not in order of insertion.
  custom_provider_push_model(map->models, "m");
  custom_provider_push_model(map->models, "a");
  EXPECT_EQ(custom_provider_model_names(map->models), (std::vector<std::string>{"a", "m", "z"}));
  // The leading character is a no-break space, so trimming must cover more than ASCII white space.
  // Case is lowered and the underscore becomes a hyphen.
  EXPECT_EQ(normalize_identifier_token("\u00a0 My_Model\t"), "my-model");
}

}  // namespace
}  // namespace tavik::config
