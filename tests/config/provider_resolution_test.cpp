/*
 * Writes config.json and .credentials.json into the fixture's directory, resolves a custom
 * provider from them and compares the result or its exact error text. A resolution is a provider,
 * "not configured" or an error, which `outcome` turns into one line for the tables. Key references
 * stay unexpanded in the resolved provider and are looked up when a request needs the key, except
 * for the OpenAI sign-in marker, which is replaced by the stored token. The remaining tests cover
 * the helpers for this: expanding references, reading context windows, masking keys and listing
 * providers.
 */
#include <variant>

#include "config/provider_resolution.hpp"
#include "config_fixture.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using ProviderResolutionTest = ConfigFixture;

// What a resolution gives, in one line: the name or NotConfigured or the error text.
std::string outcome(const ProviderResolution& r) {
  // Name and key are joined by single spaces, so an entry with an empty name prints as "resolved
  // kempty" with two spaces.
  if (const auto* p = std::get_if<ResolvedCustomProvider>(&r)) return "resolved " + p->name + " " + p->api_key;
  if (std::holds_alternative<NotConfigured>(r)) return "not configured";
  // Error is the alternative left over; std::get throws if the variant holds something else.
  return "error: " + std::get<Error>(r).message();
}

TEST_F(ProviderResolutionTest, WhichEntryIsUsed) {
  // "b" appears twice with different keys to show which one wins, and one entry has an empty name
  // to show that an empty request is looked up like any other.
  const std::string providers =
      R"("customProviders":[{"name":"a","baseUrl":"u","apiKey":"ka"},{"name":"b","baseUrl":"u","apiKey":"kb1"},)"
      R"({"name":"b","baseUrl":"u","apiKey":"kb2"},{"name":"","baseUrl":"u","apiKey":"kempty"}])";
  // With no requested name the active one counts, and without either nothing is configured, even
  // if entries exist. Names are matched exactly here: "A" does not find "a", although editing
  // treats them as one name. The error lists the names as stored, with the duplicate and the empty
  // one, hence "[a, b, b, ]".
  struct Case {
    std::optional<std::string> config;  // none: no config.json
    std::optional<std::string> requested;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, "not configured"},
      {std::nullopt, "a", "not configured"},  // a missing file wins over --provider
      {"{" + providers.substr(0) + "}", std::nullopt, "not configured"},
      {R"({"activeCustomProvider":"a",)" + providers + "}", std::nullopt, "resolved a ka"},
      {R"({"activeCustomProvider":"a",)" + providers + "}", "b", "resolved b kb1"},   // --provider first; first match
      {R"({"activeCustomProvider":"a",)" + providers + "}", "", "resolved  kempty"},  // used verbatim
      {R"({"activeCustomProvider":"a",)" + providers + "}", "A",
       "error: tavik config.json has no customProviders[] entry named `A` — available: [a, b, b, ]; run `tavik` to "
       "re-register or pass a valid --provider value"},
      {R"({"activeCustomProvider":"gone"})", std::nullopt,
       "error: tavik config.json has no customProviders[] entry named `gone` — available: []; run `tavik` to "
       "re-register or pass a valid --provider value"},
      {R"({"activeCustomProvider":"x","customProviders":[{"name":"x","baseUrl":"u","apiKey":"$DEEPSEEK_API_KEY",)"
       R"("format":"OpenAI"}]})",
       std::nullopt,
       "error: unknown provider format `OpenAI` in tavik config.json (supported: openai, openai-responses, riradidud)"},
      {R"({"activeCustomProvider":"x","customProviders":[{"name":"x","baseUrl":"u","apiKey":"$DEEPSEEK_API_KEY"}]})",
       std::nullopt, "resolved x $DEEPSEEK_API_KEY"},  // a reference is handed over unexpanded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.value_or("no file"));
    // Each case starts without the files of the one before; otherwise a case that has no
    // config.json would read the previous one.
    stdfs::remove_all(dir_);
    if (c.config) write_config(*c.config);
    EXPECT_EQ(outcome(resolve_custom_provider(dir_, c.requested)), c.expected);
  }

  // The variable is unset while the config is written and gets its value only afterwards, so the
  // key found at the end can only come from a lookup at the time of use.
  tavik::env::set_override("TAVIK_TEST_VAR", std::nullopt);
  write_config(
      R"({"activeCustomProvider":"x","customProviders":[{"name":"x","baseUrl":"u","apiKey":"${TAVIK_TEST_VAR}"}]})");
  tavik::env::set_override("TAVIK_TEST_VAR", "sk-from-env");
  auto by_env = resolve_custom_provider(dir_, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ResolvedCustomProvider>(by_env));
  EXPECT_EQ(std::get<ResolvedCustomProvider>(by_env).api_key, "${TAVIK_TEST_VAR}");
  EXPECT_EQ(request_api_key(std::get<ResolvedCustomProvider>(by_env)), "sk-from-env");  // expanded when used
  tavik::env::set_override("TAVIK_TEST_VAR", std::nullopt);

  // A requested name does not get around a damaged file: the parse error is reported before any
  // entry is looked for.
  write_config("{oops");
  // rfind with position 0 tests for a prefix. The rest of the message holds the path, which
  // depends on the test directory.
  EXPECT_EQ(outcome(resolve_custom_provider(dir_, "a")).rfind("error: failed to parse tavik config.json at ", 0), 0u);
  // Reading just the active name gives nothing on a damaged file instead of an error.
  EXPECT_FALSE(read_active_custom_provider(dir_));
  write_config(R"({"activeCustomProvider":"z"})");
  // The name is returned as stored, without checking that an entry for it exists.
  EXPECT_EQ(read_active_custom_provider(dir_), "z");
}

TEST_F(ProviderResolutionTest, FieldsOfTheResolvedProvider) {
  tavik::env::set_override("ORG", "acme");
  // The entry mixes values that have to be dropped, replaced or normalized with ones that must
  // come through untouched: headers of several kinds, a thinking setting that competes with the
  // body options, and a model list with a repeated id, a bad number and a plain name.
  write_config(R"({"activeCustomProvider":"p","customProviders":[{"name":"p","format":"riradidud",
    "baseUrl":" http://127.0.0.1:1/ ","apiKey":"k","model":"m","useWebsocket":true,
    "thinkingEnabled":true,"thinkingEffort":" XHigh ",
    "options":{"headers":{"Authorization":"x","X-Org":"$ORG","X-Num":5,"X-Unset":"${TAVIK_TEST_VAR}","a-first":"v"},
               "body":{"reasoning_effort":"low","t":1},"extraBody":{"thinking":"mine"},"omitBodyFields":["temperature"]},
    "models":[{"id":"a","contextWindow":-1,"limit":{"context":" 128000 "},"options":{"body":{"x":1}}},
              {"id":"b","limit":128000},{"id":"c","contextWindow":"+42"},"plain",
              {"id":"a","contextWindow":4294967295}],
    "modelProfiles":{"fast":"m2"}}]})");
  auto r = resolve_custom_provider(dir_, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ResolvedCustomProvider>(r)) << outcome(r);
  const auto& p = std::get<ResolvedCustomProvider>(r);
  EXPECT_EQ(p.format, ProviderFormat::Riradidud);
  // The base URL is handed over with its spaces and its final slash; resolving does not tidy it.
  EXPECT_EQ(p.base_url, " http://127.0.0.1:1/ ");
  EXPECT_EQ(p.model, "m");
  EXPECT_TRUE(p.use_websocket);
  EXPECT_TRUE(p.request_scoped_transient_context);
  EXPECT_FALSE(p.oauth);
  // The reserved name, the number and the reference to an unset variable are left out. Capitals
  // sort before small letters, so "X-Org" precedes "a-first".
  EXPECT_EQ(p.headers, (std::vector<std::pair<std::string, std::string>>{{"X-Org", "acme"}, {"a-first", "v"}}));
  // Both the options and enabled thinking ask for this field to be omitted, yet it is listed once.
  EXPECT_EQ(p.body_overrides.omit_body_fields, std::vector<std::string>{"temperature"});
  // " XHigh " is trimmed and lowercased, and it replaces the "low" from the options, while the
  // unrelated "t" stays.
  EXPECT_EQ(p.body_overrides.body, json::parse(R"({"reasoning_effort":"xhigh","t":1})").value());
  // The marker set by thinkingEnabled wins over the "thinking" value written in extraBody.
  EXPECT_EQ(p.body_overrides.extra_body, json::parse(R"({"thinking":{"type":"enabled"}})").value());
  // The last "a" decides, so its window is 4294967295, the largest 32-bit value. "+42" reads as
  // 42. "b" gets no window, because its `limit` is a bare number and not an object with a
  // `context`, and "plain" has none to give.
  EXPECT_EQ(p.context_windows, (std::map<std::string, std::uint32_t>{{"a", 4294967295u}, {"c", 42}}));
  ASSERT_EQ(p.model_overrides.size(), 3u);              // a, b, c: plain ids carry no details
  // The repeated id replaces the whole entry. Were the two merged, the body with "x" from the
  // first would still be here.
  EXPECT_TRUE(p.model_overrides.at("a").body.empty());  // the later "a" replaced the earlier
  // A profile written as a bare string is short for one that names just its model.
  EXPECT_EQ(p.model_profiles.at("fast").model, "m2");

  // Thinking off: only the marker; efforts other than xhigh are "high".
  CustomProvider e;
  // Switching thinking off explicitly sends a marker that says "disabled"; the body and the
  // omitted fields stay empty.
  e.thinking_enabled = false;
  auto off = custom_provider_request_options(e);
  EXPECT_EQ(off.body_overrides.extra_body, json::parse(R"({"thinking":{"type":"disabled"}})").value());
  EXPECT_TRUE(off.body_overrides.body.empty());
  EXPECT_TRUE(off.body_overrides.omit_body_fields.empty());
  e.thinking_enabled = true;
  e.thinking_effort = "medium";
  EXPECT_EQ(custom_provider_request_options(e).body_overrides.body["reasoning_effort"], "high");
  // Without an effort, enabled thinking falls back to "high". The temperature field is then
  // omitted even though the entry itself lists nothing to omit.
  e.thinking_effort.reset();
  auto on = custom_provider_request_options(e);
  EXPECT_EQ(on.body_overrides.body["reasoning_effort"], "high");
  EXPECT_EQ(on.body_overrides.omit_body_fields, std::vector<std::string>{"temperature"});
}

TEST_F(ProviderResolutionTest, OAuthMarkerTakesTheStoredToken) {
  // The key text "$OPENAI_OAUTH_TOKEN" is a marker for the stored sign-in rather than an ordinary
  // reference. "bad" carries the marker with an unknown format, and "keyed" has a key of its own.
  const char* config =
      R"({"activeCustomProvider":"openai","customProviders":[{"name":"openai","format":"openai-responses",
    "baseUrl":"u","apiKey":"$OPENAI_OAUTH_TOKEN"},{"name":"bad","format":"Nope","baseUrl":"u","apiKey":"$OPENAI_OAUTH_TOKEN"},
    {"name":"keyed","baseUrl":"u","apiKey":"k"}]})";
  write_config(config);
  tavik::env::set_override("OPENAI_OAUTH_TOKEN", "from-env");  // never consulted
  // The variable has a value at this point, so an error shows that the token is taken from the
  // credentials file alone.
  EXPECT_EQ(outcome(resolve_custom_provider(dir_, std::nullopt)),
            "error: tavik config points at OpenAI OAuth provider `openai` but no openaiOAuth entry exists in "
            ".credentials.json — run `tavik` and `/login` first");
  // Only a missing or empty stored token is the sign-in's to mend; a name without an entry, an
  // unknown format or a key of its own is not.
  EXPECT_TRUE(stored_sign_in_missing(dir_, std::nullopt));
  EXPECT_FALSE(stored_sign_in_missing(dir_, std::string("gone")));
  // "bad" has the marker and no stored token either, but its format would still be refused after
  // signing in.
  EXPECT_FALSE(stored_sign_in_missing(dir_, std::string("bad")));
  EXPECT_FALSE(stored_sign_in_missing(dir_, std::string("keyed")));
  write_file(dir_ / ".credentials.json", R"({"openaiOAuth":)");
  EXPECT_FALSE(stored_sign_in_missing(dir_, std::nullopt)) << "an unreadable file is not a missing sign-in";
  // An entry with an empty token gets its own message, different from the one for a missing entry,
  // but signing in mends both.
  write_file(dir_ / ".credentials.json", R"({"openaiOAuth":{"accessToken":""}})");
  EXPECT_EQ(outcome(resolve_custom_provider(dir_, std::nullopt)),
            "error: tavik OpenAI OAuth access token is empty — run `tavik` and `/login`");
  EXPECT_TRUE(stored_sign_in_missing(dir_, std::nullopt));
  write_file(dir_ / ".credentials.json",
             R"({"openaiOAuth":{"accessToken":"tok","refreshToken":"r","expiresAt":1700000000000}})");
  EXPECT_FALSE(stored_sign_in_missing(dir_, std::nullopt));
  auto r = resolve_custom_provider(dir_, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ResolvedCustomProvider>(r)) << outcome(r);
  const auto& p = std::get<ResolvedCustomProvider>(r);
  EXPECT_EQ(p.api_key, "tok");
  // The stored token is returned as it is, and not the "from-env" value of the variable that the
  // marker names.
  EXPECT_EQ(request_api_key(p), "tok");
  ASSERT_TRUE(p.oauth);
  // The expiry 1700000000000 does not fit in 32 bits, so it has to be read as a 64-bit number.
  EXPECT_EQ(p.oauth->expires_at, 1700000000000u);
  EXPECT_EQ(p.oauth->refresh_token, "r");
  // Only the access token is needed; without an expiry the sign-in still resolves and the field
  // stays unset.
  write_file(dir_ / ".credentials.json", R"({"openaiOAuth":{"accessToken":"tok"}})");
  r = resolve_custom_provider(dir_, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ResolvedCustomProvider>(r));
  EXPECT_FALSE(std::get<ResolvedCustomProvider>(r).oauth->expires_at);
  // A mistyped token does not end up in the error text.
  write_file(dir_ / ".credentials.json", R"({"openaiOAuth":{"accessToken":"tok","expiresAt":"sk-live-secret"}})");
  const std::string err = outcome(resolve_custom_provider(dir_, std::nullopt));
  EXPECT_EQ(err.rfind("error: failed to parse tavik credentials at ", 0), 0u) << err;
  EXPECT_EQ(err.find("sk-live-secret"), std::string::npos) << err;
  tavik::env::set_override("OPENAI_OAUTH_TOKEN", std::nullopt);
}

TEST(EnvReference, Expansion) {
  tavik::env::set_override("TAVIK_TEST_VAR", "value");
  // A dash is allowed in a name between braces but not in the bare form, so the table expands
  // "${A-B}" and leaves "$A-B" as it is.
  tavik::env::set_override("A-B", "dashed");
  // Something that is not a complete reference comes back unchanged: a lone "$", an unclosed
  // brace, or text before the "$". A well-formed reference to an unset variable, or with an empty
  // name, gives an empty text instead.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"$TAVIK_TEST_VAR", "value"},
      {"${TAVIK_TEST_VAR}", "value"},
      {"${A-B}", "dashed"},
      {"$TAVIK_UNSET_VAR_X", ""},
      {"${}", ""},
      {"$A-B", "$A-B"},
      {"$", "$"},
      {"${TAVIK_TEST_VAR", "${TAVIK_TEST_VAR"},
      {"$ X", "$ X"},
      {"plain", "plain"},
      {"", ""},
      {"x$TAVIK_TEST_VAR", "x$TAVIK_TEST_VAR"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_env_reference(c.in), c.out) << c.in;
  // The byte 0xFF cannot occur in UTF-8. A value that is not valid text expands to nothing, as if
  // the variable were unset.
  tavik::env::set_override("TAVIK_TEST_VAR", "\xff");
  EXPECT_EQ(expand_env_reference("$TAVIK_TEST_VAR"), "");
  tavik::env::set_override("TAVIK_TEST_VAR", std::nullopt);
  tavik::env::set_override("A-B", std::nullopt);
}

TEST(ContextWindow, NumbersAndTexts) {
  // A JSON number has to be written as an integer, so 1.0 and 1e3 are refused although they are
  // whole. A text may have outer spaces and a leading plus, but needs at least one digit and
  // nothing after the digits. In both forms 4294967295 is the limit, and one more gives no value
  // instead of wrapping to 0.
  struct Case {
    const char* json;
    std::optional<std::uint32_t> out;
  } cases[] = {
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\" +7 \"", 7u},
      {"\"+\"", std::nullopt},
      {"\"-1\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"12a\"", std::nullopt},
      {"true", std::nullopt},
      {"\"4294967296\"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The parsed value is kept in a variable because the function takes a pointer to it.
    const json::Value v = json::parse(c.json).value();
    EXPECT_EQ(json_value_as_u32(&v), c.out) << c.json;
  }
}

TEST(MaskApiKey, ShowsOnlyTheEnds) {
  EXPECT_EQ(mask_api_key(""), "****");
  // Four characters from each end would show all of an eight-character key, so masking with
  // visible ends starts at nine, where one character is hidden.
  EXPECT_EQ(mask_api_key("12345678"), "****");
  EXPECT_EQ(mask_api_key("123456789"), "1234...6789");
  EXPECT_EQ(mask_api_key("sk-abcdefghijkl"), "sk-a...ijkl");
  // A reference is only a variable's name and no secret, so it is shown whole.
  EXPECT_EQ(mask_api_key("$OPENAI_API_KEY"), "$OPENAI_API_KEY");
  // Each "é" takes two bytes, so cutting after four bytes would show just two of them, and an odd
  // cut would split one.
  EXPECT_EQ(mask_api_key("ééééxxxxéééé"), "éééé...éééé");  // characters, not bytes
}

TEST_F(ProviderResolutionTest, ListingProviders) {
  // Without a config.json the list is empty; listing has no way to report an error.
  EXPECT_TRUE(list_custom_providers(dir_).empty());
  write_config(R"({"customProviders":[{"name":"a","baseUrl":"u","apiKey":"k","model":"m","models":{"y":{},"x":{}}},
                                      {"name":"b","format":"riradidud","baseUrl":"v","apiKey":"k2"}]})");
  auto list = list_custom_providers(dir_);
  ASSERT_EQ(list.size(), 2u);
  // An entry without a format is listed as "openai".
  EXPECT_EQ(list[0].format, "openai");
  // For an object of models the names are its keys, in sorted order rather than as written.
  EXPECT_EQ(list[0].models, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(list[1].format, "riradidud");
  write_config("{");
  EXPECT_TRUE(list_custom_providers(dir_).empty());
}

}  // namespace
}  // namespace tavik::config
