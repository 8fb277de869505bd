// A worker's prompt-cache plan: the key each strategy sends, the token estimates at the
// eligibility threshold and at the 32-bit cap, and the digests that stay filled in whatever the
// strategy; and real workers on the scripted server over Chat Completions sending the key.
#include "coordinator/cache_plan.hpp"
#include "platform/text/sha256.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "api/cache_trace.hpp"
#include "api/client.hpp"
#include "api/openai/provider.hpp"
#include "coordinator/spawner.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
using tool::CacheStrategy;

// Wraps the text in a user message with a single text block, the form from which a plan can digest
// a task when the message comes last.
api::ModelMessage user_text(std::string text) { return {api::ModelRole::User, {api::block::Text{std::move(text)}}}; }

// Baseline for most tests here: strategy, profile, shared preamble, capsule and messages stay at
// their defaults, so each test sets only what it varies. The hashes are short plain strings
// because the plan copies them through and mixes them into the key as they are.
CachePlanInputs inputs() {
  CachePlanInputs in;
  in.context_policy = "none";
  in.provider = "scripted";
  in.model = "m1";
  in.tools_hash = "t";
  in.schema_hash = "s";
  in.api_path = "riradidud_messages";
  return in;
}

// The id is fixed because it ends up as the suffix of the stable-capsule key; only the token
// count, which feeds the estimate before the task, varies between tests.
tool::ContextCapsule capsule(std::uint32_t tokens) {
  tool::ContextCapsule c;
  c.id = "cafe";
  c.estimated_tokens = tokens;
  return c;
}

TEST(WorkerCachePlan, EachStrategySendsItsKeyAndRetention) {
  const auto with_capsule = capsule(10);
  CachePlanInputs base = inputs();
  // An unset profile counts as empty text, and the digest covers the whole profile line with
  // provider and model, not the profile alone.
  const std::string profile_hash = text::sha256_hex("provider=scripted;model=m1;profile=");
  // The profile enters the dispatch digest through its own hash, next to the tool and schema
  // hashes, so a change to any of the five values moves the key.
  const std::string dispatch =
      text::sha256_hex("provider=scripted;model=m1;tools=t;schema=s;profile=" + profile_hash);
  // Provider and model stand readable in front of the digest, although the digest already covers
  // them.
  const std::string plain_key = "tavik-worker-scripted-m1-" + dispatch;
  const struct {
    const char* name;
    CacheStrategy strategy;
    bool with_capsule;
    // An empty optional means the plan offers no key at all, which differs from an empty string.
    std::optional<std::string> key;
    std::optional<std::string> retention;
  } rows[] = {
      {"auto", CacheStrategy::Auto, false, plain_key, std::nullopt},
      {"fresh", CacheStrategy::Fresh, true, std::nullopt, std::nullopt},
      {"no cache", CacheStrategy::NoCache, false, std::nullopt, std::nullopt},
      {"provider native", CacheStrategy::ProviderNative, false, plain_key, "provider_native"},
      {"native continuation", CacheStrategy::ProviderNativeContinuation, false, plain_key, "provider_native"},
      {"stable capsule", CacheStrategy::StableContextCapsule, true,
       "tavik-worker-dispatch-scripted-m1-" + dispatch + "-cafe", "same_dispatch"},
      {"stable capsule without one", CacheStrategy::StableContextCapsule, false, std::nullopt, "same_dispatch"},
  };
  for (const auto& row : rows) {
    CachePlanInputs in = base;
    in.strategy = row.strategy;
    // The inputs hold a pointer, so the capsule has to outlive the call. The "fresh" row passes
    // one and still expects no key: the strategy decides, not the presence of a capsule. The
    // reverse row asks for a stable capsule without giving one, and gets a retention but no key.
    if (row.with_capsule) in.capsule = &with_capsule;
    const auto plan = worker_cache_plan(in);
    EXPECT_EQ(plan.prompt_cache_key, row.key) << row.name;
    EXPECT_EQ(plan.prompt_cache_retention, row.retention) << row.name;
    // Whatever the strategy, every digest and estimate is filled in.
    EXPECT_EQ(plan.profile_preamble_hash, profile_hash) << row.name;
    EXPECT_EQ(plan.tools_hash, "t") << row.name;
    EXPECT_EQ(plan.schema_hash, "s") << row.name;
    EXPECT_EQ(plan.context_policy, "none") << row.name;
    EXPECT_EQ(plan.api_path, "riradidud_messages") << row.name;
    // These are optionals, so this checks that each estimate is present, not that it is above
    // zero.
    EXPECT_TRUE(plan.tokens_before_capsule && plan.tokens_before_task) << row.name;
    // The capsule digest follows the capsule itself, even under Fresh, where no key uses it.
    EXPECT_EQ(plan.capsule_hash.has_value(), row.with_capsule) << row.name;
    EXPECT_FALSE(plan.previous_response_id_present) << row.name;
  }
}

// The task is digested for the record but kept out of the key. If it leaked in, each worker would
// have a key of its own and none could reuse the prefix another had cached.
TEST(WorkerCachePlan, WorkersThatDifferInTheirTaskShareAKey) {
  const std::vector<api::ModelMessage> a{user_text("Fix the parser.")};
  const std::vector<api::ModelMessage> b{user_text("Write the docs.")};
  CachePlanInputs in = inputs();
  in.messages = &a;
  const auto first = worker_cache_plan(in);
  in.messages = &b;
  const auto second = worker_cache_plan(in);
  // Two absent keys would compare equal as well, but then the inequality checks further down could
  // not hold if the changed plans lacked a key too.
  EXPECT_EQ(first.prompt_cache_key, second.prompt_cache_key);
  // The digest is taken over the bare text, without any label or role in front.
  EXPECT_EQ(first.task_hash, text::sha256_hex("Fix the parser."));
  EXPECT_NE(first.task_hash, second.task_hash);
  // Another model or tool set is another prefix.
  in.model = "m2";
  EXPECT_NE(worker_cache_plan(in).prompt_cache_key, first.prompt_cache_key);
  in = inputs();
  // The inputs were rebuilt just before, which puts the model back to "m1", so the tool hash is
  // the only thing left that can move the key.
  in.tools_hash = "t2";
  EXPECT_NE(worker_cache_plan(in).prompt_cache_key, first.prompt_cache_key);
}

TEST(WorkerCachePlan, TheTaskDigestComesFromTheLastMessagesFirstTextBlock) {
  const std::vector<api::ModelMessage> none;
  // A text block is present but sits behind a tool result. The plan does not skip ahead to it, so
  // no task digest comes out.
  const std::vector<api::ModelMessage> tool_first{
      {api::ModelRole::User, {api::block::ToolResult{}, api::block::Text{"later text"}}}};
  // The last message has no blocks. The plan does not fall back to the hand-off before it, which
  // would record the wrong text as the task.
  const std::vector<api::ModelMessage> empty_last{user_text("hand-off"), {api::ModelRole::User, {}}};
  const std::vector<api::ModelMessage> handoff_then_task{user_text("hand-off"), user_text("the task")};
  CachePlanInputs in = inputs();
  // Messages have not been set yet; an unset list, and the empty one after it, must leave the
  // digest absent rather than fail.
  EXPECT_FALSE(worker_cache_plan(in).task_hash);
  in.messages = &none;
  EXPECT_FALSE(worker_cache_plan(in).task_hash);
  in.messages = &tool_first;
  EXPECT_FALSE(worker_cache_plan(in).task_hash);
  in.messages = &empty_last;
  EXPECT_FALSE(worker_cache_plan(in).task_hash);
  in.messages = &handoff_then_task;
  // With a hand-off in front, the last message still wins.
  EXPECT_EQ(worker_cache_plan(in).task_hash, text::sha256_hex("the task"));
}

// An estimate is the character count divided by four, rounded up, and caching becomes eligible
// from 1024 tokens. So 4093 characters round up to 1024 and qualify, while 4092 give exactly 1023
// and do not.
TEST(WorkerCachePlan, EstimatesMeetTheThresholdAndStopAtTheCap) {
  // The profile line alone is "provider=;model=;profile=" (25 characters) plus the profile.
  const std::string line = "provider=;model=;profile=";
  const struct {
    std::size_t chars;
    std::uint32_t tokens;
    bool eligible;
  } rows[] = {{4096, 1024, true}, {4093, 1024, true}, {4092, 1023, false}};
  for (const auto& row : rows) {
    // Starts from empty inputs rather than the baseline helper, because a provider or model name
    // would lengthen the profile line beyond its 25 characters.
    CachePlanInputs in;
    // Pads the line to the exact length wanted: for 4096 characters the profile is 4071 long.
    in.profile = std::string(row.chars - line.size(), 'x');
    const auto plan = worker_cache_plan(in);
    EXPECT_EQ(plan.tokens_before_capsule, row.tokens) << row.chars;
    EXPECT_EQ(plan.cross_run_cache_eligible, row.eligible) << row.chars;
    // Without a capsule both estimates are equal, so both flags flip at the same length.
    EXPECT_EQ(plan.same_dispatch_cache_eligible, row.eligible) << row.chars;
  }
  // Characters, not bytes: four two-byte letters are one token.
  EXPECT_EQ(estimate_tokens("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), 1u);
  // Rounding up must not turn an empty text into one token: (0 + 3) / 4 is 0.
  EXPECT_EQ(estimate_tokens(""), 0u);

  // A short prefix with a long capsule: only the same-dispatch cache is worth it.
  const auto long_capsule = capsule(2000);
  CachePlanInputs in = inputs();
  in.shared_preamble = "be brief";
  in.capsule = &long_capsule;
  auto plan = worker_cache_plan(in);
  // The flag is optional, so it has to be dereferenced; testing the optional itself would only ask
  // whether it was set.
  EXPECT_FALSE(*plan.cross_run_cache_eligible);
  EXPECT_TRUE(*plan.same_dispatch_cache_eligible);
  // The preamble's 8 characters give 2 tokens and the 35-character profile line gives 9, so 11
  // tokens precede the capsule and 2011 precede the task. Only the second figure passes 1024.
  EXPECT_EQ(*plan.tokens_before_task, *plan.tokens_before_capsule + 2000);
  EXPECT_EQ(plan.shared_preamble_hash, text::sha256_hex("be brief"));

  const auto huge = capsule(std::numeric_limits<std::uint32_t>::max());
  in.capsule = &huge;
  plan = worker_cache_plan(in);
  // The sum must clamp. Wrapping in 32 bits, 4294967295 + 11 would come out as 10 and make a huge
  // prompt look tiny.
  EXPECT_EQ(plan.tokens_before_task, std::numeric_limits<std::uint32_t>::max());
}

// The plan's own estimates cover the shared preamble and the profile line; the spawner adds the
// tool definitions, which precede the capsule and the task in every request.
TEST(WorkerCachePlan, ToolSchemasAreCountedIntoBothEstimates) {
  const api::ToolDefinition one{"Read", "Reads a file.", {{"type", "object"}}};
  // The estimate is taken over this compact JSON array, with the fields in this order: 80
  // characters, hence 20 tokens.
  const std::string text = R"([{"name":"Read","description":"Reads a file.","input_schema":{"type":"object"}}])";
  EXPECT_EQ(tool_schema_token_estimate({one}), (text.size() + 3) / 4);
  EXPECT_EQ(tool_schema_token_estimate({}), 1u) << "\"[]\" is two characters";

  CachePlanInputs in = inputs();
  in.shared_preamble = std::string(40, 'p');
  const std::string profile_line = "provider=" + in.provider + ";model=" + in.model + ";profile=" + in.profile.value_or("");
  // The 40-character preamble is 10 tokens and the 35-character profile line rounds up to 9, so
  // the plan alone accounts for 19.
  const std::uint32_t own = 10 + static_cast<std::uint32_t>((profile_line.size() + 3) / 4);
  const auto plan = worker_cache_plan(in);
  EXPECT_EQ(*plan.tokens_before_capsule, own);
  EXPECT_EQ(*plan.tokens_before_task, own);

  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // With 19 tokens of its own, the plan needs 1005 from the tools to reach 1024; 1004 leave it at
  // 1023. In the cap row, 4294967000 + 1000 would wrap to 704, which is below the threshold, so a
  // missing clamp would also turn eligibility off.
  const struct {
    const char* name;
    std::optional<std::uint32_t> before;
    std::uint32_t tools;
    std::uint32_t after;
    bool eligible;
  } rows[] = {
      {"tools reach the threshold", own, 1024 - own, 1024, true},
      {"one short of it", own, 1023 - own, 1023, false},
      {"an absent estimate becomes the tools' alone", std::nullopt, 1500, 1500, true},
      {"the sum stops at the cap", 4294967000u, 1000, kMax, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Counting changes the plan in place, so each row works on its own copy.
    auto counted = plan;
    counted.tokens_before_capsule = row.before;
    counted.tokens_before_task = row.before;
    // The copied flags were computed for 19 tokens, so counting has to recompute them along with
    // the estimates.
    count_tool_tokens(counted, row.tools);
    EXPECT_EQ(counted.tokens_before_capsule, row.after);
    EXPECT_EQ(counted.tokens_before_task, row.after);
    EXPECT_EQ(counted.cross_run_cache_eligible, row.eligible);
    EXPECT_EQ(counted.same_dispatch_cache_eligible, row.eligible);
  }
}

// The client's name selects the path recorded in the plan; a name without a mapping yields "other"
// instead of an error.
TEST(WorkerCachePlan, TheApiPathFollowsTheClientsName) {
  EXPECT_EQ(provider_api_path("riradidud"), "riradidud_messages");
  EXPECT_EQ(provider_api_path("openai-compatible"), "openai_chat_completions");
  EXPECT_EQ(provider_api_path("openai-responses"), "openai_responses");
  EXPECT_EQ(provider_api_path("bedrock"), "other");
}

// Gives the workers a registry that is not empty. The scripted answers are plain text, so its
// result plays no part.
class NoopTool final : public tool::Tool {
 public:
  std::string name() const override { return "Noop"; }
  std::string_view description() const override { return "Does nothing."; }
  std::string_view prompt() const override { return "Does nothing."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value("ok");
  }
};

// Workers with different tasks send one prompt-cache key; a fresh worker sends none.
TEST(WorkerCachePlan, WorkersSendTheirKeyOnTheWire) {
  tavik::testing::ModelServer server(
      {tavik::testing::text_response("a"), tavik::testing::text_response("b"), tavik::testing::text_response("c")});
  auto tools = std::make_shared<tool::ToolRegistry>();
  tools->add(std::make_shared<NoopTool>());
  api::openai::ChatProviderOptions options;
  options.base_url = server.base_url();
  options.api_key = "sk-test";
  auto [provider, http] = api::openai::build_provider(options);
  auto engine = std::make_shared<WorkerEngine>();
  engine->tools = tools;
  engine->client = std::make_shared<api::ProviderAdapter>(provider, http);
  engine->model = "gpt-test";
  // One engine and one spawner serve all three runs, so model and tools stay the same and only
  // prompt and strategy can affect the key.
  auto spawner = std::make_shared<CoordinatorSubAgentSpawner>(engine, nullptr, false);
  auto run = [&](std::string prompt, std::optional<CacheStrategy> strategy) {
    tool::SubAgentRequest r;
    r.prompt = std::move(prompt);
    r.metadata = json::Value::object();
    r.cache_strategy = strategy;
    async::Runtime rt;
    // The closure is a temporary, but it lives until the end of this statement and block_on
    // finishes the coroutine within it, so the captured references stay valid. Running each worker
    // to its end also keeps the server's request order equal to the call order.
    auto result = rt.block_on([&]() -> async::Task<Result<tool::SubAgentResult>> { co_return co_await spawner->run(r); }());
    // A fatal assertion inside the lambda leaves only the lambda; the later runs still go ahead.
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->status, "completed");
  };
  // A request without a strategy has to behave as Auto does: the next run names Auto and must send
  // the same key.
  run("Fix the parser.", std::nullopt);
  run("Write the docs.", CacheStrategy::Auto);
  run("Look again.", CacheStrategy::Fresh);
  // Stops the test before the indexed lookups below if a worker made no request or an extra one.
  ASSERT_EQ(server.requests().size(), 3u);
  const auto first = server.request_json(0);
  const auto second = server.request_json(1);
  ASSERT_TRUE(first.contains("prompt_cache_key")) << first.dump();
  const std::string key = first["prompt_cache_key"];
  // The client's own name fills the provider part of the key. The digest after it is left open, as
  // it depends on the real tool definitions.
  EXPECT_TRUE(key.starts_with("tavik-worker-openai-compatible-gpt-test-")) << key;
  // The empty default turns a missing field into a plain mismatch instead of an exception.
  EXPECT_EQ(second.value("prompt_cache_key", std::string()), key);
  EXPECT_FALSE(server.request_json(2).contains("prompt_cache_key")) << server.request_json(2).dump();
}

// The name is fixed and only wording and schema can be chosen, so a difference between two keys
// can come from nothing else.
class WordedTool final : public tool::Tool {
 public:
  WordedTool(std::string description, json::Value schema)
      : description_(std::move(description)), schema_(std::move(schema)) {}
  std::string name() const override { return "Noop"; }
  std::string_view description() const override { return description_; }
  // Returns the same text as the description, so the wording reaches the request whichever of the
  // two is used for it.
  std::string_view prompt() const override { return description_; }
  json::Value input_schema() const override { return schema_; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value("ok");
  }

 private:
  std::string description_;
  json::Value schema_;
};

// The key follows what a call may carry, not how the tool is worded: a reworded description
// keeps the workers on one cached prefix, a changed input schema moves them off it.
TEST(WorkerCachePlan, TheKeyFollowsToolSchemasNotTheirDescriptions) {
  const json::Value object = {{"type", "object"}};
  const json::Value with_path = {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}};
  const struct {
    const char* name;
    std::string description;
    json::Value schema;
  } tools[] = {
      {"as first worded", "Does nothing.", object},
      {"reworded", "Does nothing at all, quickly.", object},
      {"another schema", "Does nothing.", with_path},
  };
  std::vector<std::string> keys;
  for (const auto& t : tools) {
    SCOPED_TRACE(t.name);
    // Each row gets its own server, registry and engine, so its request is always the one at index
    // 0 and no state carries over from the row before.
    tavik::testing::ModelServer server({tavik::testing::text_response("done")});
    auto registry = std::make_shared<tool::ToolRegistry>();
    registry->add(std::make_shared<WordedTool>(t.description, t.schema));
    api::openai::ChatProviderOptions options;
    options.base_url = server.base_url();
    options.api_key = "sk-test";
    auto [provider, http] = api::openai::build_provider(options);
    auto engine = std::make_shared<WorkerEngine>();
    engine->tools = registry;
    engine->client = std::make_shared<api::ProviderAdapter>(provider, http);
    engine->model = "gpt-test";
    auto spawner = std::make_shared<CoordinatorSubAgentSpawner>(engine, nullptr, false);
    tool::SubAgentRequest r;
    r.prompt = "Fix the parser.";
    r.metadata = json::Value::object();
    async::Runtime rt;
    auto result = rt.block_on([&]() -> async::Task<Result<tool::SubAgentResult>> { co_return co_await spawner->run(r); }());
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(server.requests().size(), 1u);
    const auto body = server.request_json(0);
    ASSERT_TRUE(body.contains("prompt_cache_key")) << body.dump();
    // The description does reach the model: only the key leaves it out.
    EXPECT_NE(body.dump().find(t.description), std::string::npos);
    keys.push_back(body["prompt_cache_key"]);
  }
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1], keys[0]);
  EXPECT_NE(keys[2], keys[0]);
}


}  // namespace
