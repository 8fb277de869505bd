// Building a session's model client from config.json or the environment, and a request through
// the built chain to the scripted model server.
#include "engine-core/client_chain/client_chain.hpp"

#include <gtest/gtest.h>

#include "engine-core/context/local_compactor.hpp"
#include "engine-core/context/remote_compactor.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "api/openai/provider.hpp"
#include "api/retry.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "support/model_server/websocket.hpp"
#include "platform/base/environment.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace ts = tavik::testing;
namespace wiring = tavik::engine::wiring;
namespace json = tavik::json;
using tavik::config::ProviderFormat;

// Clears the model variables for the test's life and restores them afterwards.
class EnvGuard {
 public:
  // Records each variable before clearing it, so tests start without keys, models or endpoints
  // from the developer's shell. Declare it first in a test: it is then destroyed last, after the
  // objects that were built under the cleared environment.
  EnvGuard() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // The value is copied into a string because the pointer from `getenv` may stop being valid
      // once the environment changes. A variable that was not set is kept as `nullopt`, which is
      // different from one set to the empty string.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      tavik::env::set_override(name, std::nullopt);
    }
  }
  // Puts back the saved values and unsets the names that were not set before, which also removes
  // what the test itself set under these names.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        tavik::env::set_override(name, value->c_str());
      } else {
        tavik::env::set_override(name, std::nullopt);
      }
    }
  }

 private:
  // Restoring covers these names only. A test that sets another variable, such as
  // TAVIK_CHAIN_TEST_KEY, has to clear it itself.
  static constexpr const char* kNames[] = {"RIRADIDUD_API_KEY",
                                           "DEEPSEEK_API_KEY",
                                           "OPENAI_API_KEY",
                                           "TAVIK_MODEL",
                                           "TAVIK_CONTEXT_WINDOW",
                                           "TAVIK_MAX_RETRIES",
                                           "OPENAI_BASE_URL",
                                           "DEEPSEEK_BASE_URL",
                                           "DEEPSEEK_MODEL",
                                           "DEEPSEEK_THINKING_ENABLED",
                                           "DEEPSEEK_REASONING_EFFORT",
                                           "DEEPSEEK_THINKING_EFFORT"};
  // The names point at string literals, which live as long as the program, so the pointers can be
  // stored without a copy.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A configuration directory for one test, removed with everything in it when the test ends.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // The process id keeps test programs that run at the same time apart, and the counter does the
    // same for directories within one program.
    path = std::filesystem::temp_directory_path() /
           ("tavik-chain-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A process id can be used again, so a directory left by an earlier run that was cut short is
    // emptied first.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  // Opening the stream truncates the file, so a second call replaces the configuration whole. The
  // stream closes at the end of the statement, before a build reads the file.
  void write_config(const std::string& text) const { std::ofstream(path / "config.json") << text; }
  static inline int counter = 0;
};

// The build runs on a runtime of its own; the built client works on any later one.
tavik::Result<wiring::BuiltProvider> build_in(const std::filesystem::path& dir, wiring::LaunchOptions options) {
  async::Runtime rt;
  return rt.block_on(wiring::build_provider_in(dir, std::move(options)));
}

TEST(ClientChain, ContextWindowOverrideParsing) {
  // A leading plus sign is accepted. Zero is a value of its own here, not a sign that nothing was
  // given.
  EXPECT_EQ(wiring::parse_context_window_override("+200000"), 200000u);
  EXPECT_EQ(wiring::parse_context_window_override("0"), 0u);
  // 4294967295 is the largest 32-bit unsigned value; one more, 4294967296, is among the rejected
  // inputs below and does not wrap round to 0.
  EXPECT_EQ(wiring::parse_context_window_override("4294967295"), 4294967295u);
  // The text must be digits from start to end after an optional plus: blanks on either side, a
  // minus sign, a lone sign, an exponent and the empty string all give no value.
  for (const char* bad : {"200000 ", "-1", "+", "-", "4294967296", "", " 1", "1e5"}) {
    EXPECT_FALSE(wiring::parse_context_window_override(bad)) << bad;
  }
  // `getenv` returns null for an unset variable, so null has to mean "no override".
  EXPECT_FALSE(wiring::parse_context_window_override(nullptr));
}

TEST(ClientChain, OpenAIDefaultBaseUrl) {
  // A blank URL means the default endpoint for this format, but not for the Responses format on
  // the next line.
  EXPECT_TRUE(wiring::is_openai_default_base_url(ProviderFormat::OpenAI, "  "));
  EXPECT_FALSE(wiring::is_openai_default_base_url(ProviderFormat::OpenAIResponses, ""));
  // Slashes alone are not a blank URL, even though trailing slashes are otherwise ignored.
  EXPECT_FALSE(wiring::is_openai_default_base_url(ProviderFormat::OpenAI, "///"));
  EXPECT_TRUE(wiring::is_openai_default_base_url(ProviderFormat::OpenAI, "https://api.openai.com/v1"));
  // Letter case and trailing slashes do not matter, and the path may be left out or be /v1.
  EXPECT_TRUE(wiring::is_openai_default_base_url(ProviderFormat::OpenAI, "HTTPS://API.OPENAI.COM//"));
  // The scheme counts: the same host over plain http is not the default endpoint.
  EXPECT_FALSE(wiring::is_openai_default_base_url(ProviderFormat::OpenAI, "http://api.openai.com"));
  // The host has to match as a whole. A longer name that merely begins with it is a different
  // host.
  EXPECT_FALSE(wiring::is_openai_default_base_url(ProviderFormat::OpenAI, "https://api.openai.com.evil"));
}

TEST(ClientChain, ConfiguredRiradidudProviderTalksToItsEndpoint) {
  EnvGuard env;
  TempDir dir;
  // The server hands out its answers in this order, one for each request. The two `complete` calls
  // below use both up, and the second build at the end sends nothing.
  ts::ModelServer server({ts::text_response("hi from the chain"), ts::text_response("from the small one")});
  dir.write_config(R"({"activeCustomProvider":"local","customProviders":[{"name":"local","format":"riradidud",)"
                   R"("baseUrl":")" +
                   server.base_url() +
                   R"(","apiKey":"sk-local","model":" verado-big ",)"
                   R"("models":{"verado-big":{"contextWindow":200000},"verado-mini":{"contextWindow":32000}},)"
                   R"("modelProfiles":{"small":"verado-mini"}}]})");
  auto built = build_in(dir.path, wiring::LaunchOptions{});
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(built->source_label, "local");
  EXPECT_EQ(built->small_model, "verado-mini");
  EXPECT_EQ(built->context->context_window(), 200000u);  // found with the blanks trimmed
  // 144000 is 72 percent of 200000, while the 1000000 window in the environment test has a
  // threshold of 600000, which is 60 percent. The threshold is therefore not one fixed share of
  // the window.
  EXPECT_EQ(built->context->threshold(), 144000u);
  // One record: what the commands show is what the pruning layer and the query loop use.
  EXPECT_EQ(built->context, built->client->prune_state()->context);
  // This compares pointers, not values: the runtime record has to share the budget object, or a
  // later change of window would reach only one of them.
  EXPECT_EQ(built->context, wiring::runtime_model::read_config(*built->runtime_config).context_budget);
  // A new session clears old tool results but drops no call until the user asks for more.
  EXPECT_EQ(tavik::engine::context_prune::read_level(*built->client->prune_state()),
            tavik::engine::context_prune::PruneLevel::Conservative);
  // The name is the provider's, although the object asked is the outermost layer of the chain.
  EXPECT_EQ(built->client->name(), "riradidud");
  // The cast to a reference throws if the logging layer is not the outermost one, so this line
  // checks the order of the chain as well as the label.
  EXPECT_EQ(dynamic_cast<const wiring::RequestLoggingLayer&>(*built->client).provider_label(), "riradidud");
  EXPECT_EQ(wiring::runtime_model::read_config(*built->runtime_config).client, built->client);

  async::Runtime rt;
  auto answer = rt.block_on(built->client->complete(api::user_text_request(built->model, "hello")));
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(api::provider::message_text(answer.value()), "hi from the chain");
  // One request after a build and one call: building the client does not contact the endpoint.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-local");
  // A request for another configured model (a sub-agent's) is held to that model's own window.
  ASSERT_TRUE(rt.block_on(built->client->complete(api::user_text_request("verado-mini", "hello"))).ok());
  // The request for the small model changed the shared budget from 200000 to 32000. Checks of the
  // first model's window and threshold therefore have to come before that request.
  EXPECT_EQ(built->context->context_window(), 32000u);

  // An explicit model wins over the provider's; a window set in the environment wins over the table.
  tavik::env::set_override("TAVIK_CONTEXT_WINDOW", "+300000");
  // The named model is not in the provider's table, so 300000 can only come from the environment
  // variable. The plus sign passes through the parser tested above.
  auto overridden = build_in(dir.path, wiring::LaunchOptions{std::nullopt, "verado-other", std::nullopt});
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(overridden->model, "verado-other");
  EXPECT_EQ(overridden->context->context_window(), 300000u);
}

TEST(ClientChain, EnvironmentRoadAndItsErrors) {
  EnvGuard env;
  TempDir dir;  // no config.json
  // With no config.json and every key cleared, neither source can supply credentials. The build
  // reports this as an error value.
  auto none = build_in(dir.path, {});
  ASSERT_FALSE(none.ok());
  // The escaped bytes are the UTF-8 form of an em dash, written out so that the comparison does
  // not depend on the encoding of the source file.
  EXPECT_EQ(none.error().message(),
            "no model credentials found \xE2\x80\x94 set RIRADIDUD_API_KEY, DEEPSEEK_API_KEY, or OPENAI_API_KEY (with "
            "optional DEEPSEEK_BASE_URL / OPENAI_BASE_URL)");

  tavik::env::set_override("RIRADIDUD_API_KEY", "");  // empty counts as unset
  tavik::env::set_override("OPENAI_API_KEY", "sk-openai");
  ts::ModelServer server({ts::text_response("hi over chat completions")});
  tavik::env::set_override("OPENAI_BASE_URL", server.base_url().c_str());
  auto openai = build_in(dir.path, {});
  ASSERT_TRUE(openai.ok()) << openai.error().message();
  EXPECT_EQ(openai->source_label, "env");
  // No model was named, so this is the default that goes with this key.
  EXPECT_EQ(openai->model, "gpt-4o");
  {
    // The block ends this runtime before the next `build_in` starts one of its own.
    async::Runtime rt;
    auto answer = rt.block_on(openai->client->complete(api::user_text_request(openai->model, "hello")));
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    EXPECT_EQ(api::provider::message_text(answer.value()), "hi over chat completions");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-openai");
    // The format shows in the request's path as well as in its authorization header.
    EXPECT_NE(server.requests()[0].target.find("/chat/completions"), std::string::npos);
  }

  // The OpenAI key is still set. With both present this one decides, as the changed default model
  // shows.
  tavik::env::set_override("RIRADIDUD_API_KEY", "sk-riradidud");
  auto built = build_in(dir.path, {});
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(built->source_label, "env");
  EXPECT_EQ(built->model, "verado-zodiro-4-6");
  // Without a configured small model the main one fills both roles.
  EXPECT_EQ(built->small_model, built->model);
  EXPECT_EQ(built->context->context_window(), 1000000u);
  EXPECT_EQ(built->context->threshold(), 600000u);

  // TAVIK_MODEL replaces the default that belongs to the key; the key still decides which provider
  // is used.
  tavik::env::set_override("TAVIK_MODEL", "verado-env");
  EXPECT_EQ(build_in(dir.path, {})->model, "verado-env");
  tavik::env::set_override("TAVIK_MODEL", "");  // no model named: the key's own default
  EXPECT_EQ(build_in(dir.path, {})->model, "verado-zodiro-4-6");
}

TEST(ClientChain, ConfiguredChatCompletionsProviderExpandsItsKey) {
  EnvGuard env;
  TempDir dir;
  ts::ModelServer server({ts::text_response("hi from an openai-compatible endpoint")});
  // The configuration below names this variable with a dollar sign in place of a key.
  tavik::env::set_override("TAVIK_CHAIN_TEST_KEY", "sk-from-env");
  dir.write_config(R"({"activeCustomProvider":"compat","customProviders":[{"name":"compat","format":"openai",)"
                   R"("baseUrl":")" +
                   server.base_url() + R"(","apiKey":"$TAVIK_CHAIN_TEST_KEY","model":"m1"}]})");
  auto built = build_in(dir.path, {});
  // Cleared straight after the build, for two reasons. The request further down still carries the
  // value, which proves that the reference was expanded while building, and `EnvGuard` does not
  // restore this name, so it must not outlive a failed assertion.
  tavik::env::set_override("TAVIK_CHAIN_TEST_KEY", std::nullopt);
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(built->format, ProviderFormat::OpenAI);
  async::Runtime rt;
  auto answer = rt.block_on(built->client->complete(api::user_text_request(built->model, "hello")));
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(api::provider::message_text(answer.value()), "hi from an openai-compatible endpoint");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-from-env");
  EXPECT_EQ(server.request_json(0)["model"], "m1");
}

TEST(ClientChain, PerModelRequestOptionsReachOnlyThatModelsRequests) {
  EnvGuard env;
  TempDir dir;
  // The answers match the order of the loop below, so request 0 belongs to "plain" and request 1
  // to "tuned".
  ts::ModelServer server({ts::text_response("plain answer"), ts::text_response("tuned answer")});
  tavik::env::set_override("TAVIK_CHAIN_TEST_HEADER", "from-env");
  // The `models` list mixes a bare name with an object that has options. X-Shared is set at both
  // levels to show which one is sent, and `messages` is listed as omitted to show that it is kept
  // all the same.
  dir.write_config(R"({"activeCustomProvider":"router","customProviders":[{"name":"router","format":"openai",)"
                   R"("baseUrl":")" +
                   server.base_url() +
                   R"(","apiKey":"sk-router","model":"plain",)"
                   R"("options":{"headers":{"X-Provider":"router","X-Shared":"provider"},"body":{"temperature":0.3}},)"
                   R"("models":["plain",{"id":"tuned","options":{"headers":{"X-Shared":"model",)"
                   R"("X-Model":"$TAVIK_CHAIN_TEST_HEADER"},"body":{"maxTokens":77,"topK":5},)"
                   R"("omitBodyFields":["streamOptions","messages"]}}]}]})");
  auto built = build_in(dir.path, {});
  tavik::env::set_override("TAVIK_CHAIN_TEST_HEADER", std::nullopt);
  ASSERT_TRUE(built.ok()) << built.error().message();

  async::Runtime rt;
  for (const char* model : {"plain", "tuned"}) {
    auto answer = rt.block_on(built->client->complete(api::user_text_request(model, "hello")));
    ASSERT_TRUE(answer.ok()) << model << ": " << answer.error().display();
  }
  // Fetched once after both calls, so the checks below look at one fixed list.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);

  // The other model: the provider's headers and body only.
  EXPECT_EQ(requests[0].header("x-provider"), "router");
  EXPECT_EQ(requests[0].header("x-shared"), "provider");
  EXPECT_FALSE(requests[0].header("x-model"));
  auto plain = server.request_json(0);
  EXPECT_EQ(plain["temperature"], 0.3);
  // This field is sent by default. Without this check its absence from the tuned request would
  // prove nothing.
  EXPECT_TRUE(plain.contains("stream_options"));
  EXPECT_FALSE(plain.contains("topK"));
  EXPECT_NE(plain["max_tokens"], 77);

  // The tuned model: the provider's headers (a model's own headers are not sent), its body
  // fields set, its omitted field gone, and the conversation never omitted.
  EXPECT_EQ(requests[1].header("x-provider"), "router");
  // The value is still "provider", not the "model" that the tuned entry sets for the same header.
  EXPECT_EQ(requests[1].header("x-shared"), "provider");
  EXPECT_FALSE(requests[1].header("x-model"));
  auto tuned = server.request_json(1);
  EXPECT_EQ(tuned["model"], "tuned");
  // The option is written `maxTokens` in the configuration and arrives as `max_tokens`, whereas
  // `topK` keeps its spelling.
  EXPECT_EQ(tuned["max_tokens"], 77);
  EXPECT_EQ(tuned["topK"], 5);
  // The provider's body options still apply to a model that has its own: 0.3 is sent next to the
  // model's two fields.
  EXPECT_EQ(tuned["temperature"], 0.3);
  // `streamOptions` in the omit list removes the field that is sent as `stream_options`.
  EXPECT_FALSE(tuned.contains("stream_options"));
  // One user message was given and one arrives, although the omit list names this field.
  EXPECT_EQ(tuned["messages"].size(), 1u);

  // The summariser of the same provider gets the same per-model settings.
  auto compactor = std::dynamic_pointer_cast<const tavik::engine::context_prune::LocalCompactor>(
      wiring::runtime_model::read_config(*built->runtime_config).primary_compactor);
  // The cast gives null if the primary compactor is of another kind, so this has to hold before
  // the pointer is used.
  ASSERT_TRUE(compactor);
  // The summariser's client is the bare adapter around a provider, without the logging, retry and
  // pruning layers that wrap the session's client.
  auto* adapter = dynamic_cast<const api::ProviderAdapter*>(compactor->client().get());
  ASSERT_TRUE(adapter);
  const auto& options = dynamic_cast<const api::openai::ChatProvider&>(*adapter->provider()).options();
  EXPECT_TRUE(options.model_body_options.contains("tuned"));
  // A model listed by name alone has no options of its own and gets no entry.
  EXPECT_FALSE(options.model_body_options.contains("plain"));
}

// The Chat Completions provider at the bottom of a built chain.
const api::openai::ChatProvider& chat_provider_of(const wiring::BuiltProvider& built) {
  // Walks the chain from the outside in: logging, retry, pruning, adapter, provider. The casts fix
  // this order, so a layer that is added or moved has to be followed here too. The returned
  // reference points into the chain and is valid while the chain lives.
  auto* logging = dynamic_cast<const wiring::RequestLoggingLayer*>(built.client.get());
  EXPECT_TRUE(logging);
  auto* retry = dynamic_cast<const api::RetryLayer*>(logging->inner().get());
  EXPECT_TRUE(retry);
  auto* pruned = dynamic_cast<const tavik::engine::context_prune::ContextPruneLayer*>(retry->inner().get());
  EXPECT_TRUE(pruned);
  auto* adapter = dynamic_cast<const api::ProviderAdapter*>(pruned->inner().get());
  EXPECT_TRUE(adapter);
  return dynamic_cast<const api::openai::ChatProvider&>(*adapter->provider());
}

TEST(ClientChain, DeepSeekFromTheEnvironment) {
  EnvGuard env;
  TempDir dir;
  // The first answer goes to the session's client and the second to the summariser, which uses the
  // same endpoint.
  ts::ModelServer server({ts::text_response("thought it through"), ts::text_response("summary")});
  tavik::env::set_override("DEEPSEEK_API_KEY", "sk-deepseek");
  tavik::env::set_override("DEEPSEEK_BASE_URL", server.base_url().c_str());
  // Given in capitals on purpose; the request carries it in lower case.
  tavik::env::set_override("DEEPSEEK_REASONING_EFFORT", "XHIGH");
  tavik::env::set_override("OPENAI_API_KEY", "sk-openai");  // DeepSeek's key comes first
  auto built = build_in(dir.path, {});
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(built->format, ProviderFormat::OpenAI);
  EXPECT_EQ(built->model, "deepseek-v4-flash");
  {
    // Keys from the environment: the provider reads "env", there are no profiles, and a model
    // that is not known by name has no display name, no cutoff and no image options.
    const auto record = wiring::runtime_model::read_config(*built->runtime_config);
    EXPECT_EQ(record.provider, "env");
    EXPECT_EQ(record.model, "deepseek-v4-flash");
    EXPECT_EQ(record.requested_model, "deepseek-v4-flash");
    EXPECT_TRUE(record.model_profiles.empty());
    EXPECT_FALSE(record.model_display_name);
    EXPECT_FALSE(record.knowledge_cutoff);
    EXPECT_FALSE(record.generated_images_dir);
    EXPECT_FALSE(record.image_generation);
  }
  EXPECT_EQ(built->context->context_window(), 200000u);
  EXPECT_FALSE(built->fast_mode_applies);
  EXPECT_EQ(built->client->name(), "openai-compatible");
  const auto& options = chat_provider_of(*built).options();
  // This mode goes with thinking being on. The build further down, with thinking switched off,
  // leaves it unset.
  EXPECT_EQ(options.reasoning_content_mode, api::openai::ReasoningContentMode::Always);
  EXPECT_FALSE(options.priority_switch);

  async::Runtime rt;
  auto request = api::user_text_request(built->model, "hello");
  // Set so that its absence from the request body means something: with thinking on, the
  // temperature is left out rather than sent.
  request.temperature = 0.7f;
  auto answer = rt.block_on(built->client->complete(request));
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-deepseek");
  auto body = server.request_json(0);
  EXPECT_EQ(body["thinking"], nlohmann::json::parse(R"({"type":"enabled"})"));
  EXPECT_EQ(body["reasoning_effort"], "xhigh");
  EXPECT_FALSE(body.contains("temperature"));

  // The summariser is a provider of its own on the same endpoint, without the thinking conversion.
  auto runtime = wiring::runtime_model::read_config(*built->runtime_config);
  auto compactor =
      std::dynamic_pointer_cast<const tavik::engine::context_prune::LocalCompactor>(runtime.primary_compactor);
  ASSERT_TRUE(compactor);
  // The local summariser is itself the primary compactor here, with nothing behind it. The
  // Responses format is built differently, with a remote compactor first.
  EXPECT_FALSE(runtime.fallback_compactor);
  // The effort set for the session, xhigh, does not carry over to summaries.
  EXPECT_EQ(compactor->reasoning_effort(), api::ReasoningEffort::Low);
  EXPECT_NE(compactor->client(), built->client);
  // The smallest exchange there is to summarise: one question and one answer.
  const std::vector<api::ModelMessage> conversation = {{api::ModelRole::User, {api::block::Text{"q"}}},
                                                       {api::ModelRole::Assistant, {api::block::Text{"a"}}}};
  auto summary = rt.block_on(compactor->compact(conversation, std::nullopt, 0, std::nullopt, {}));
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  // The summary comes back as the first message, wrapped in a tag. The search covers the blank
  // line before the text and the start of the closing tag after it, so extra text on either side
  // would fail.
  EXPECT_NE(std::get<api::block::Text>(summary->at(0).content.at(0)).text.find("\n\nsummary\n</system-"),
            std::string::npos);
  // A summary request turns thinking off explicitly, whatever the endpoint's default.
  EXPECT_EQ(server.request_json(1)["thinking"], nlohmann::json::parse(R"({"type":"disabled"})"));

  // The variables are changed between builds, and each build reads them afresh; the client built
  // above is not used again.
  tavik::env::set_override("DEEPSEEK_MODEL", "deepseek-v4-pro");
  tavik::env::set_override("DEEPSEEK_THINKING_ENABLED", "off");
  auto plain = build_in(dir.path, {});
  ASSERT_TRUE(plain.ok());
  // The model name decides the window: 1000000 here against 200000 for the default model above.
  EXPECT_EQ(plain->model, "deepseek-v4-pro");
  EXPECT_EQ(plain->context->context_window(), 1000000u);
  EXPECT_EQ(chat_provider_of(*plain).options().reasoning_content_mode, api::openai::ReasoningContentMode::Unset);
  // Switching thinking off is stated in the request body rather than left to the endpoint's
  // default.
  EXPECT_EQ(json::dump(chat_provider_of(*plain).options().body_options.extra_body),
            R"({"thinking":{"type":"disabled"}})");

  tavik::env::set_override("DEEPSEEK_BASE_URL", std::nullopt);
  // Without a base URL the public endpoint is used. The temporary build lives until the end of the
  // full expression, so the reference into its chain is still valid while the strings are
  // compared.
  EXPECT_EQ(chat_provider_of(*build_in(dir.path, {})).options().base_url, "https://api.deepseek.com");
}

TEST(ClientChain, FastModeReachesOnlyTheOpenAIEndpoint) {
  EnvGuard env;
  TempDir dir;
  // The file sets the service tier and names no provider, so the key still comes from the
  // environment. The capitals show that letter case does not matter.
  dir.write_config(R"({"serviceTier":"FAST"})");
  tavik::env::set_override("OPENAI_API_KEY", "sk-openai");
  auto direct = build_in(dir.path, {});
  ASSERT_TRUE(direct.ok()) << direct.error().message();
  EXPECT_TRUE(direct->fast_mode_applies);
  ASSERT_TRUE(direct->fast_mode_cell);
  EXPECT_TRUE(direct->fast_mode_cell->load());
  // The provider holds the same cell, not a copy of its value, so a later change to the cell is
  // visible to the provider.
  EXPECT_EQ(chat_provider_of(*direct).options().priority_switch, direct->fast_mode_cell);
  EXPECT_EQ(direct->context->context_window(), 128000u);  // gpt-4o
  // What a front end shows before the client is built agrees with it.
  EXPECT_TRUE(wiring::preview_provider(dir.path, {})->fast);

  // Nothing has to listen at this address: the test builds clients and inspects them, but sends no
  // request.
  tavik::env::set_override("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");
  auto local = build_in(dir.path, {});
  ASSERT_TRUE(local.ok());
  EXPECT_FALSE(local->fast_mode_applies);
  // Away from the default endpoint the provider gets no switch at all, although the configuration
  // still asks for the fast tier.
  EXPECT_FALSE(chat_provider_of(*local).options().priority_switch);
  EXPECT_FALSE(wiring::preview_provider(dir.path, {})->fast);

  // This replaces the first configuration, service tier included. The provider's own URL decides
  // now, even with OPENAI_BASE_URL still set to the local address, and it counts as the default
  // endpoint in spite of its capitals and trailing slash.
  dir.write_config(R"({"features":{"fastMode":false},"activeCustomProvider":"oa","customProviders":[{"name":"oa",)"
                   R"("format":"openai","baseUrl":"HTTPS://API.OPENAI.COM/v1/","apiKey":"k","model":"gpt-5"}]})");
  auto custom = build_in(dir.path, {});
  ASSERT_TRUE(custom.ok()) << custom.error().message();
  // Two separate facts: `fast_mode_applies` says that the endpoint offers the mode, the cell says
  // whether it is on. Here the first is true and the second false.
  EXPECT_TRUE(custom->fast_mode_applies);
  EXPECT_FALSE(custom->fast_mode_cell->load());
  EXPECT_FALSE(wiring::preview_provider(dir.path, {})->fast) << "offered, but switched off";
  EXPECT_EQ(custom->context->context_window(), 1000000u);  // gpt-5
}

TEST(ClientChain, CustomDeepSeekEndpointAndOAuthTokenAsStored) {
  EnvGuard env;
  TempDir dir;
  // The small profile is an object here, with a model and an effort, where other tests give just a
  // model name.
  dir.write_config(R"({"activeCustomProvider":"ds","customProviders":[{"name":"ds","format":"openai",)"
                   R"("baseUrl":"HTTPS://API.DEEPSEEK.COM//","apiKey":"k","model":"deepseek-chat",)"
                   R"("modelProfiles":{"small":{"model":"deepseek-lite","reasoningEffort":"medium"}}}]})");
  auto ds = build_in(dir.path, {});
  ASSERT_TRUE(ds.ok()) << ds.error().message();
  // The endpoint is recognised from its URL despite the capitals and the two trailing slashes, and
  // that selects this mode.
  EXPECT_EQ(chat_provider_of(*ds).options().tool_call_content_mode, api::openai::ToolCallContentMode::EmptyText);
  auto compactor = std::dynamic_pointer_cast<const tavik::engine::context_prune::LocalCompactor>(
      wiring::runtime_model::read_config(*ds->runtime_config).primary_compactor);
  ASSERT_TRUE(compactor);
  EXPECT_EQ(compactor->model(), "deepseek-lite");
  // The profile's own effort wins; the environment build above, which has no profile, uses Low.
  EXPECT_EQ(compactor->reasoning_effort(), api::ReasoningEffort::Medium);

  // A stored OAuth access token is sent as it is, even when it looks like a variable reference.
  ts::ModelServer server({ts::text_response("ok")});
  // The variable exists, so a token that was wrongly expanded would arrive as "not-this" instead
  // of unchanged.
  tavik::env::set_override("TAVIK_CHAIN_TOKEN_LOOKALIKE", "not-this");
  // This key refers to the stored OAuth token. The variable of that name is not set; the value
  // comes from the credentials file written next.
  dir.write_config(R"({"activeCustomProvider":"oauth","customProviders":[{"name":"oauth","format":"openai",)"
                   R"("baseUrl":")" +
                   server.base_url() + R"(","apiKey":"$OPENAI_OAUTH_TOKEN","model":"gpt-5"}]})");
  // The file lies next to config.json. Its expiry is far enough ahead for the token to count as
  // current.
  std::ofstream(dir.path / ".credentials.json")
      << R"({"openaiOAuth":{"accessToken":"$TAVIK_CHAIN_TOKEN_LOOKALIKE","expiresAt":99999999999999}})";
  auto oauth = build_in(dir.path, {});
  tavik::env::set_override("TAVIK_CHAIN_TOKEN_LOOKALIKE", std::nullopt);
  ASSERT_TRUE(oauth.ok()) << oauth.error().message();
  async::Runtime rt;
  ASSERT_TRUE(rt.block_on(oauth->client->complete(api::user_text_request(oauth->model, "hi"))).ok());
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer $TAVIK_CHAIN_TOKEN_LOOKALIKE");
}

TEST(ClientChain, ResponsesCustomProviderTalksToTheResponsesEndpoint) {
  EnvGuard env;
  TempDir dir;
  ts::ModelServer server({ts::text_response("hi over responses"), ts::text_response("summary over responses")});
  // The base URL already ends in /v1, so the request path checked below is /v1/responses. With the
  // WebSocket switched off, the turns go over plain HTTP.
  dir.write_config(R"({"activeCustomProvider":"oa","customProviders":[{"name":"oa","format":"openai-responses",)"
                   R"("baseUrl":")" +
                   server.base_url() +
                   R"(/v1","apiKey":"sk-responses-key","model":"gpt-5",)"
                   R"("useWebsocket":false,"options":{"headers":{"X-Team":"core"}}}]})");
  auto built = build_in(dir.path, {});
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(built->format, ProviderFormat::OpenAIResponses);
  async::Runtime rt;
  auto answer = rt.block_on(built->client->complete(api::user_text_request(built->model, "hi")));
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(api::provider::message_text(*answer), "hi over responses");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path(), "/v1/responses");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-responses-key");
  EXPECT_EQ(requests[0].header("x-team"), "core");
  EXPECT_EQ(server.request_json(0)["model"], "gpt-5");
  // The service compacts; the summariser over the same endpoint stands behind it.
  const auto runtime = wiring::runtime_model::read_config(*built->runtime_config);
  // Only the kind of the primary compactor is checked; it is not run in this test.
  EXPECT_TRUE(
      std::dynamic_pointer_cast<const tavik::engine::context_prune::RemoteCompactor>(runtime.primary_compactor));
  auto fallback =
      std::dynamic_pointer_cast<const tavik::engine::context_prune::LocalCompactor>(runtime.fallback_compactor);
  ASSERT_TRUE(fallback);
  // The summariser speaks Responses too: a Responses base URL (the ChatGPT backend's above all)
  // has no Chat Completions path.
  const std::vector<api::ModelMessage> conversation = {{api::ModelRole::User, {api::block::Text{"q"}}},
                                                       {api::ModelRole::Assistant, {api::block::Text{"a"}}}};
  // The fallback is called directly, so the second scripted answer goes to the summariser and not
  // to a remote compaction.
  auto summary = rt.block_on(fallback->compact(conversation, std::nullopt, 0, std::nullopt, {}));
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  // The list fetched earlier is a snapshot with one entry, so it has to be fetched again to show
  // the second request.
  requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path(), "/v1/responses");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-responses-key");
  // In this format the system text travels in a field of its own, outside the list of messages.
  EXPECT_EQ(server.request_json(1)["instructions"],
            "You are a helpful AI assistant tasked with summarizing conversations.");
}

TEST(ClientChain, RuntimeRecordNamesTheModelAndIsReplacedWhole) {
  EnvGuard env;
  TempDir dir;
  // The server is here for its address; its one answer is never asked for.
  ts::ModelServer server({ts::text_response("unused")});
  dir.write_config(R"({"activeCustomProvider":"local","customProviders":[{"name":"local","format":"riradidud",)"
                   R"("baseUrl":")" +
                   server.base_url() + R"(","apiKey":"sk-local","model":"verado-zevo-4-5",)"
                   R"("modelProfiles":{"small":"verado-haiku-4"}}]})");
  auto built = build_in(dir.path, wiring::LaunchOptions{std::nullopt, std::string("verado-zodiro-4-6"), std::nullopt});
  ASSERT_TRUE(built.ok()) << built.error().message();
  auto record = wiring::runtime_model::read_config(*built->runtime_config);
  EXPECT_EQ(record.provider, "local");
  EXPECT_EQ(record.requested_model, "verado-zodiro-4-6");  // the option wins over the provider's model
  EXPECT_EQ(record.model, "verado-zodiro-4-6");
  // This model is known by name, so the record has a display name and a cutoff. The DeepSeek model
  // in the earlier test is not, and has neither.
  EXPECT_EQ(record.model_display_name, std::optional<std::string>("Verado Zodiro 4.6"));
  EXPECT_EQ(record.knowledge_cutoff, std::optional<std::string>("August 2025"));
  EXPECT_EQ(record.model_profiles.size(), 1u);
  EXPECT_FALSE(record.image_generation);  // only the Responses format generates images

  // A snapshot keeps its values and shares the client after the stored record is replaced.
  wiring::RuntimeModelConfig next = record;
  next.model = "verado-haiku-4";
  // This drops the copy's reference only. `record` and `built` still hold the client, so it stays
  // alive.
  next.client.reset();
  wiring::runtime_model::replace_config(*built->runtime_config, std::move(next));
  EXPECT_EQ(record.model, "verado-zodiro-4-6");
  EXPECT_EQ(record.client, built->client);
  // A fresh read is needed to see the replacement; `record`, taken before it, does not follow.
  const auto after = wiring::runtime_model::read_config(*built->runtime_config);
  EXPECT_EQ(after.model, "verado-haiku-4");
  EXPECT_FALSE(after.client);

  // A model that generates images natively gets both image members, every option unset.
  dir.write_config(R"({"activeCustomProvider":"oa","customProviders":[{"name":"oa","format":"openai-responses",)"
                   R"("baseUrl":")" +
                   server.base_url() + R"(/v1","apiKey":"sk-responses-key","model":"gpt-5.4"}]})");
  // A second build from the replaced file, with a runtime record of its own that the replacement
  // above did not touch.
  auto images = build_in(dir.path, wiring::LaunchOptions{});
  ASSERT_TRUE(images.ok()) << images.error().message();
  const auto with_images = wiring::runtime_model::read_config(*images->runtime_config);
  ASSERT_TRUE(with_images.image_generation);
  EXPECT_FALSE(with_images.image_generation->size);
  EXPECT_FALSE(with_images.image_generation->quality);
  EXPECT_TRUE(with_images.generated_images_dir);
}

TEST(ClientChain, ResponsesOverWebSocketChainsTheSecondTurn) {
  EnvGuard env;
  TempDir dir;
  ts::ModelServer server({ts::text_response("first answer"), ts::text_response("second answer")});
  // The WebSocket front takes its answers from `server` and records its requests there, which is
  // why the checks below ask `server`. It is declared second so that it is destroyed first.
  ts::ModelWebSocketServer ws(server);
  dir.write_config(R"({"activeCustomProvider":"oa","customProviders":[{"name":"oa","format":"openai-responses",)"
                   R"("baseUrl":")" +
                   ws.base_url() + R"(","apiKey":"sk-ws-key","model":"gpt-5","useWebsocket":true}]})");
  auto built = build_in(dir.path, {});
  ASSERT_TRUE(built.ok()) << built.error().message();
  // Both turns go through this one session, so that the second can refer to the response the first
  // received.
  auto session = built->client->fork_session();
  ASSERT_NE(session, nullptr);
  async::Runtime rt;
  auto request = api::user_text_request(built->model, "hi");
  auto first = rt.block_on(session->complete(request));
  ASSERT_TRUE(first.ok()) << first.error().display();
  // The caller keeps the full history, adding the answer exactly as it was received. The request
  // then holds three messages, and the session works out what still has to be sent.
  request.messages.push_back({api::ModelRole::Assistant, first->content});
  request.messages.push_back({api::ModelRole::User, {api::block::Text{"and then?"}}});
  auto second = rt.block_on(session->complete(request));
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(api::provider::message_text(*second), "second answer");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The server records a turn that came over the socket with this method name, so the check shows
  // that the client did not turn to plain HTTP.
  EXPECT_EQ(requests[0].method, "WS");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-ws-key");
  // The second turn names the first response and carries only the new user message.
  auto body = json::parse(requests[1].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["type"], "response.create");
  EXPECT_EQ((*body)["previous_response_id"], first->id);
  // Three messages went in and one is sent. The whole array is compared as text, so a repeated
  // earlier message or an extra field would fail.
  EXPECT_EQ(json::dump((*body)["input"]), R"([{"content":"and then?","role":"user"}])");
}

}  // namespace
