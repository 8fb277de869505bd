// Provider construction helpers: the DeepSeek settings from the environment, model choice,
// context-window inference, and summary compactors that really ask a model.
#include "engine-core/client_chain/construction_helpers.hpp"

#include <gtest/gtest.h>

#include "engine-core/context/local_compactor.hpp"

#include <cstdlib>

#include "api/riradidud/provider.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "platform/base/environment.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace config = tavik::config;
namespace json = tavik::json;
namespace ts = tavik::testing;
namespace wiring = tavik::engine::wiring;

// Overrides set through tavik::env outlive a single test, so the fixture clears its three names
// both before and after each one. A test that fails halfway then can't change what the next one
// reads.
class DeepSeekEnv : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Static and callable in mid-test, because the effort table below needs a clean start for each
  // row. A further variable read by these helpers must be added to the list, or its value carries
  // over between tests.
  static void clear() {
    for (const char* name : {"DEEPSEEK_THINKING_ENABLED", "DEEPSEEK_REASONING_EFFORT", "DEEPSEEK_THINKING_EFFORT"}) {
      tavik::env::set_override(name, std::nullopt);
    }
  }
};

// With nothing set, thinking is on. The value is trimmed, tabs and newlines included, and compared
// without regard to case.
TEST_F(DeepSeekEnv, ThinkingIsOffOnlyForTheFourNegativeWords) {
  EXPECT_TRUE(wiring::deepseek_thinking_enabled());
  // Blank text counts as on, and the whole word has to match: "disabled" and "nope" begin like
  // negatives but leave thinking on.
  for (const char* on : {"", "  ", "1", "yes", "disabled", "nope"}) {
    tavik::env::set_override("DEEPSEEK_THINKING_ENABLED", on);
    EXPECT_TRUE(wiring::deepseek_thinking_enabled()) << '"' << on << '"';
  }
  for (const char* off : {" OFF ", "False", "NO", "0", "\toff\n"}) {
    tavik::env::set_override("DEEPSEEK_THINKING_ENABLED", off);
    EXPECT_FALSE(wiring::deepseek_thinking_enabled()) << '"' << off << '"';
  }
}

TEST_F(DeepSeekEnv, BodySettingsFollowTheSwitchAndTheEffort) {
  auto on = wiring::deepseek_body_options_from_env();
  EXPECT_EQ(json::dump(on.extra_body), R"({"thinking":{"type":"enabled"}})");
  EXPECT_EQ(json::dump(on.body), R"({"reasoning_effort":"high"})");
  // Temperature is left out of the request only while thinking is on; the off case below expects
  // an empty list.
  EXPECT_EQ(on.omit_body_fields, std::vector<std::string>{"temperature"});

  tavik::env::set_override("DEEPSEEK_THINKING_ENABLED", "off");
  auto off = wiring::deepseek_body_options_from_env();
  // Switching off still sends an explicit "disabled" object instead of dropping the field, while
  // the effort disappears from the body.
  EXPECT_EQ(json::dump(off.extra_body), R"({"thinking":{"type":"disabled"}})");
  EXPECT_TRUE(off.body.empty());
  EXPECT_TRUE(off.omit_body_fields.empty());
  tavik::env::set_override("DEEPSEEK_THINKING_ENABLED", std::nullopt);

  // A nullptr leaves the variable unset, whereas "" sets it to empty text. The two give different
  // results below.
  struct Case {
    const char* reasoning;  // nullptr: unset
    const char* thinking;
    const char* expected;
  };
  // DEEPSEEK_REASONING_EFFORT wins whenever it is set, even to "": that row yields "high" although
  // the other variable says "xhigh". Only when it is unset does DEEPSEEK_THINKING_EFFORT count. "
  // XHigh " is trimmed and lowered to "xhigh"; "x-high" and "low" both end as "high".
  for (const Case& c :
       {Case{" XHigh ", nullptr, "xhigh"}, Case{"x-high", nullptr, "high"}, Case{"", "xhigh", "high"},
        Case{nullptr, "xhigh", "xhigh"}, Case{"low", nullptr, "high"}, Case{nullptr, nullptr, "high"}}) {
    // Without this, the "" from the third row would still be set in the fourth, which would then
    // give "high" instead of "xhigh".
    DeepSeekEnv::clear();
    if (c.reasoning) tavik::env::set_override("DEEPSEEK_REASONING_EFFORT", c.reasoning);
    if (c.thinking) tavik::env::set_override("DEEPSEEK_THINKING_EFFORT", c.thinking);
    EXPECT_EQ(wiring::deepseek_body_options_from_env().body["reasoning_effort"], c.expected)
        << (c.reasoning ? c.reasoning : "(unset)") << " / " << (c.thinking ? c.thinking : "(unset)");
  }
}

TEST(ConstructionHelpers, ModelChoiceAndWindowInference) {
  EXPECT_EQ(wiring::choose_model_name("  gpt-5 ", "other"), "gpt-5");
  // A first choice made of whitespace counts as missing, and the fallback is trimmed too. If both
  // are empty the result is an empty name, not an error.
  EXPECT_EQ(wiring::choose_model_name(" \t", " fallback "), "fallback");
  EXPECT_EQ(wiring::choose_model_name("", ""), "");

  // Case is ignored but spaces are not: " gpt-5" drops to the default of 128000. The
  // "deepseek-v4-pro" name must match in full, since "-x" at its end loses the 1000000 window,
  // while "GPT-5.2-codex" still gets the gpt-5 size. A lone "o" is not enough for the 200000 of
  // "o1".
  const std::vector<std::pair<const char*, std::uint32_t>> windows = {{"", 128000},
                                                                      {"DEEPSEEK-V4-PRO", 1000000},
                                                                      {"deepseek-v4-pro-x", 128000},
                                                                      {"deepseek-v4-flash", 200000},
                                                                      {"O3-mini", 200000},
                                                                      {"o1", 200000},
                                                                      {"gpt-4o-mini", 128000},
                                                                      {"gpt-4.1-nano", 1000000},
                                                                      {"gpt-5", 1000000},
                                                                      {"GPT-5.2-codex", 1000000},
                                                                      {"gpt-4", 128000},
                                                                      {" gpt-5", 128000},
                                                                      {"o", 128000},
                                                                      {"verado-zodiro", 128000}};
  for (auto [model, window] : windows) EXPECT_EQ(wiring::infer_context_window(model), window) << model;
}

TEST(ConstructionHelpers, EffortKeywordsAndDeepSeekEndpoints) {
  EXPECT_EQ(wiring::parse_reasoning_effort(" Medium "), api::ReasoningEffort::Medium);
  EXPECT_EQ(wiring::parse_reasoning_effort("XHigh"), api::ReasoningEffort::XHigh);
  // An unknown word gives an empty result, not a default, so the caller picks its own.
  EXPECT_FALSE(wiring::parse_reasoning_effort("maximum"));
  EXPECT_FALSE(wiring::parse_reasoning_effort("x-high"));  // "x_high" after normalising

  // Case, outer spaces, trailing slashes and a path make no difference, and a subdomain other than
  // "api" is accepted as well. The bare "deepseek.com" in the next list is not.
  for (const char* yes : {"https://api.deepseek.com", "HTTPS://API.DEEPSEEK.COM//", " https://api.deepseek.com/v1 ",
                          "https://eu.deepseek.com/v1"}) {
    EXPECT_TRUE(wiring::is_deepseek_endpoint(yes)) << yes;
  }
  for (const char* no : {"", "https://api.openai.com/v1", "https://deepseek.com", "http://api.deepseek.co"}) {
    EXPECT_FALSE(wiring::is_deepseek_endpoint(no)) << no;
  }
}

// Profiles, headers and body overrides keep their defaults, so each test adds just the settings it
// is about.
config::ResolvedCustomProvider provider_of(config::ProviderFormat format, std::string base_url) {
  config::ResolvedCustomProvider p;
  p.name = "p";
  p.format = format;
  p.base_url = std::move(base_url);
  p.api_key = "sk-summary";
  p.model = "provider-model";
  return p;
}

// EXPECT is used because ASSERT can't appear in a function that returns a value. A failed cast is
// reported here and comes back as null.
std::shared_ptr<const tavik::engine::context_prune::LocalCompactor> as_summary(const api::SharedCompactor& c) {
  auto summary = std::dynamic_pointer_cast<const tavik::engine::context_prune::LocalCompactor>(c);
  EXPECT_TRUE(summary);
  return summary;
}

TEST(SummaryCompactor, RiradidudProviderUsesOnlyKeyAndBaseUrl) {
  // The blank model name falls back to the provider's own model, and with no profiles at all the
  // effort is Low.
  auto with_default =
      as_summary(wiring::build_summary_compactor(provider_of(config::ProviderFormat::Riradidud, ""), " ", nullptr));
  EXPECT_EQ(with_default->model(), "provider-model");
  EXPECT_EQ(with_default->reasoning_effort(), api::ReasoningEffort::Low);
  // The options sit two layers down, so the client is unwrapped to its adapter and then to the
  // provider. Each ASSERT stops the test before a null pointer is used.
  auto adapter = std::dynamic_pointer_cast<api::ProviderAdapter>(with_default->client());
  ASSERT_TRUE(adapter);
  auto riradidud = std::dynamic_pointer_cast<api::riradidud::RiradidudProvider>(adapter->provider());
  ASSERT_TRUE(riradidud);
  // An empty base URL is replaced by the default one.
  EXPECT_EQ(riradidud->options().base_url, api::riradidud::default_config().base_url);

  ts::ModelServer server({ts::text_response("<analysis>a</analysis>\n<summary>s</summary>")});
  auto p = provider_of(config::ProviderFormat::Riradidud, server.base_url());
  p.model_profiles["small"] = config::ModelProfile{"small-model", "Medium"};
  auto compactor = as_summary(wiring::build_summary_compactor(p, "small-model", nullptr));
  EXPECT_EQ(compactor->reasoning_effort(), api::ReasoningEffort::Medium);
  // Without a "small" profile the summariser takes the effort of the role it falls back to.
  auto general = provider_of(config::ProviderFormat::Riradidud, "");
  general.model_profiles["general"] = config::ModelProfile{"general-model", "high"};
  EXPECT_EQ(as_summary(wiring::build_summary_compactor(general, "", nullptr))->reasoning_effort(),
            api::ReasoningEffort::High);

  std::vector<api::ModelMessage> conversation = {{api::ModelRole::User, {api::block::Text{"fix the bug"}}},
                                                 {api::ModelRole::Assistant, {api::block::Text{"fixed"}}}};
  async::Runtime rt;
  // "fix the bug" is quoted back as a message of its own, which puts the summary at index 1. The
  // instructions carry outer spaces to show that they are trimmed before they enter the prompt.
  auto summary = rt.block_on(compactor->compact(conversation, std::nullopt, 0, std::string("  focus on tests "), {}));
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  ASSERT_EQ(summary->size(), 3u);
  // The text inside the summary tags, "s", is placed under a "Summary:" heading.
  EXPECT_NE(std::get<api::block::Text>((*summary)[1].content.at(0)).text.find("\n\nSummary:\ns\n</system-"),
            std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-summary");
  auto body = server.request_json(0);
  EXPECT_EQ(body["model"], "small-model");
  EXPECT_FALSE(body.contains("tools"));
  // The conversation is not replayed as separate turns. It is flattened into one message that ends
  // with a transcript, each entry written as "[Role]: text" and a blank line.
  ASSERT_EQ(body["messages"].size(), 1u);
  const std::string prompt = body["messages"][0]["content"][0]["text"];
  EXPECT_TRUE(prompt.starts_with("CRITICAL: Respond with TEXT ONLY."));
  EXPECT_NE(prompt.find("Additional Instructions:\nfocus on tests\n\nREMINDER"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("[User]: fix the bug\n\n[Assistant]: fixed\n\n"));
}

TEST(SummaryCompactor, ChatCompletionsProviderCarriesHeadersBodySettingsAndFastMode) {
  ts::ModelServer server({ts::text_response("summary text")});
  auto p = provider_of(config::ProviderFormat::OpenAIResponses, server.base_url());
  tavik::env::set_override("TAVIK_SUMMARY_TEST_KEY", "sk-expanded");
  // A key starting with "$" names an environment variable. It is expanded while the compactor is
  // built: the override is removed before the request, yet the header still carries "sk-expanded".
  p.api_key = "$TAVIK_SUMMARY_TEST_KEY";
  p.headers = {{"X-Title", "tavik"}};
  p.body_overrides.extra_body = json::Value::object();
  p.body_overrides.extra_body["custom_flag"] = true;
  // Only the effort is taken from this profile. The request names "provider-model", not "m", and
  // the unknown effort word becomes Low.
  p.model_profiles["small"] = config::ModelProfile{"m", "unheard-of"};
  p.request_scoped_transient_context = false;  // the provider's, not the summariser's
  auto fast = std::make_shared<std::atomic<bool>>(true);
  auto compactor = as_summary(wiring::build_summary_compactor(p, "", fast));
  EXPECT_TRUE(compactor->client()->request_scoped_transient_context());
  tavik::env::set_override("TAVIK_SUMMARY_TEST_KEY", std::nullopt);
  EXPECT_EQ(compactor->reasoning_effort(), api::ReasoningEffort::Low);

  async::Runtime rt;
  const std::vector<api::ModelMessage> conversation = {{api::ModelRole::User, {api::block::Text{"hi"}}},
                                                       {api::ModelRole::Assistant, {api::block::Text{"hello"}}}};
  // This reply has no summary tags, so its whole text is used, directly after the blank line and
  // without the "Summary:" heading.
  auto summary = rt.block_on(compactor->compact(conversation, std::nullopt, 0, std::nullopt, {}));
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  // "hi" is too short to be quoted: the summary message comes first.
  EXPECT_NE(std::get<api::block::Text>(summary->at(0).content.at(0)).text.find("\n\nsummary text\n</system-"),
            std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);
  // This format sends the key as a bearer token, where the Riradidud one uses "x-api-key".
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-expanded");
  EXPECT_EQ(server.requests()[0].header("x-title"), "tavik");
  auto body = server.request_json(0);
  EXPECT_EQ(body["model"], "provider-model");
  // Entries of extra_body land at the top level of the request, not under a key of their own.
  EXPECT_EQ(body["custom_flag"], true);
  EXPECT_EQ(body["service_tier"], "priority");  // the session's fast mode reaches the summariser
  EXPECT_EQ(body["reasoning_effort"], "low");
}

}  // namespace
