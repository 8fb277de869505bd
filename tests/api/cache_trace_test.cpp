/*
 * Checks the digests that describe a model request for cache tracing and the named fields a trace
 * entry is made of. The digests are taken over compact JSON with sorted keys or over plain text,
 * so equal requests give equal hashes and a changed hash points at the part that differs. Most
 * expectations are computed with sha256_hex from the exact text that should be hashed, which pins
 * the serialized form too.
 */
#include "api/cache_trace.hpp"
#include "platform/text/sha256.hpp"
#include "platform/base/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace ct = tavik::api::cache_trace;
namespace text = tavik::text;

// Roles alternate, starting with the user, and each text carries its index. A longer request
// therefore begins with the same messages as a shorter one, which the prefix test relies on.
api::ModelRequest request_with(std::size_t messages) {
  api::ModelRequest r;
  r.model = "m";
  for (std::size_t i = 0; i < messages; ++i) {
    r.messages.push_back(
        {i % 2 ? api::ModelRole::Assistant : api::ModelRole::User, {api::block::Text{"message " + std::to_string(i)}}});
  }
  return r;
}

TEST(CacheTrace, SwitchIsExactlyOne) {
  tavik::env::set_override("TAVIK_CACHE_TRACE", std::nullopt);
  EXPECT_FALSE(ct::enabled());
  // Near misses such as " 1" and "01" must stay off: the value is compared as text, not read as a
  // number or a boolean.
  for (const char* off : {"true", "yes", "0", "11", "", " 1", "1 ", "01"}) {
    tavik::env::set_override("TAVIK_CACHE_TRACE", off);
    EXPECT_FALSE(ct::enabled()) << off;
  }
  tavik::env::set_override("TAVIK_CACHE_TRACE", "1");
  EXPECT_TRUE(ct::enabled());
  // The override outlives this test within the process, so it is removed to keep tracing from
  // staying on for the tests that follow.
  tavik::env::set_override("TAVIK_CACHE_TRACE", std::nullopt);
}

TEST(CacheTrace, DigestsAreLowercaseSha256OfCompactSortedJson) {
  // Fixed digests check sha256_hex itself, since the tests below use it to work out what they
  // expect.
  EXPECT_EQ(text::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(text::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The same object built in the opposite key order: equal digests mean that keys are sorted
  // before hashing.
  json::Value a = json::Value::object();
  a["b"] = 1;
  a["a"] = json::Value::array({1, 2});
  json::Value b = json::Value::object();
  b["a"] = json::Value::array({1, 2});
  b["b"] = 1;
  EXPECT_EQ(ct::json_sha256(a), ct::json_sha256(b));
  EXPECT_EQ(ct::json_sha256(a), text::sha256_hex(R"({"a":[1,2],"b":1})"));
}

TEST(CacheTrace, ToolDigestsAndDescriptions) {
  std::vector<api::ToolDefinition> tools = {{"Read", "reads a file", *json::parse(R"({"type":"object"})")}};
  EXPECT_EQ(json::dump(ct::tool_definitions_json(tools)),
            R"([{"description":"reads a file","input_schema":{"type":"object"},"name":"Read"}])");
  // The digest form leaves the description out, so rewording a tool does not change tools_digest.
  EXPECT_EQ(json::dump(ct::tool_definitions_digest(tools)), R"([{"input_schema":{"type":"object"},"name":"Read"}])");
  EXPECT_EQ(ct::tools_digest(tools), text::sha256_hex(R"([{"input_schema":{"type":"object"},"name":"Read"}])"));

  api::ModelRequest r = request_with(1);
  r.tools = tools;
  const auto before = ct::request_shape(r);
  r.tools[0].description = "reads any file";
  // The request's tools_hash does cover the description and moves with it, while tools_digest
  // stays put until the schema changes.
  EXPECT_NE(ct::request_shape(r).tools_hash, before.tools_hash);
  EXPECT_EQ(ct::tools_digest(r.tools), ct::tools_digest(tools));
  r.tools[0].input_schema = *json::parse(R"({"required":["path"],"type":"object"})");
  EXPECT_NE(ct::tools_digest(r.tools), ct::tools_digest(tools));
}

TEST(CacheTrace, ShapeOfARequest) {
  api::ModelRequest r = request_with(0);
  auto shape = ct::request_shape(r);
  EXPECT_EQ(shape.model_hash, text::sha256_hex("m"));
  r.system = "You are a helpful assistant.";
  // The first shape was taken before a system prompt was set, so equal hashes mean that a missing
  // prompt is hashed as this very sentence.
  EXPECT_EQ(ct::request_shape(r).system_hash, shape.system_hash);
  EXPECT_EQ(json::dump(ct::messages_prefix(r)), R"({"prefix":[],"total_messages":0,"truncated":false})");
  EXPECT_FALSE(shape.dynamic_context_hash);
  // An empty runtime context counts as none, so there is no digest of an empty text.
  r.runtime_context = "";
  EXPECT_FALSE(ct::request_shape(r).dynamic_context_hash);
  EXPECT_EQ(shape.reasoning_hash, text::sha256_hex("thinking=None;reasoning_effort=None;reasoning_summary=None"));

  r.reasoning_effort = api::ReasoningEffort::High;
  EXPECT_EQ(ct::reasoning_text(r), "thinking=None;reasoning_effort=Some(High);reasoning_summary=None");
  r.thinking = api::ThinkingConfig::enabled(2048);
  r.reasoning_summary = api::ReasoningSummary::Detailed;
  EXPECT_EQ(
      ct::reasoning_text(r),
      "thinking=Some(Enabled { budget_tokens: 2048 });reasoning_effort=Some(High);reasoning_summary=Some(Detailed)");
  // Explicitly disabled thinking is written differently from thinking left unset, so the two hash
  // apart.
  r.thinking = api::ThinkingConfig::disabled();
  EXPECT_TRUE(ct::reasoning_text(r).starts_with("thinking=Some(Disabled);"));
}

TEST(CacheTrace, MessagePrefixIsTheFirstTwelveAsSent) {
  // Twelve messages just fit, so nothing is marked as truncated; the thirteenth sets the flag and
  // leaves the prefix unchanged.
  auto twelve = ct::messages_prefix(request_with(12));
  EXPECT_EQ(twelve["prefix"].size(), 12u);
  EXPECT_EQ(twelve["truncated"], false);
  EXPECT_EQ(json::dump(twelve["prefix"][1]), R"({"content":[{"text":"message 1","type":"text"}],"role":"assistant"})");

  auto thirteen = ct::messages_prefix(request_with(13));
  EXPECT_EQ(thirteen["prefix"], twelve["prefix"]);
  EXPECT_EQ(thirteen["total_messages"], 13);
  EXPECT_EQ(thirteen["truncated"], true);
  // Past the prefix only the count matters.
  auto fourteen = ct::messages_prefix(request_with(14));
  EXPECT_EQ(fourteen["prefix"], thirteen["prefix"]);
  // The prefixes are equal, but total_messages is part of the hashed object, so 13 and 14 messages
  // still differ.
  EXPECT_NE(ct::request_shape(request_with(14)).messages_prefix_hash,
            ct::request_shape(request_with(13)).messages_prefix_hash);

  // The runtime context is digested where the provider puts it.
  api::ModelRequest r = request_with(1);
  r.runtime_context = "cwd: /tmp";
  auto shape = ct::request_shape(r);
  EXPECT_EQ(shape.dynamic_context_hash, text::sha256_hex("cwd: /tmp"));
  // The context enters the prefix as well as its own digest, so changing it moves both.
  EXPECT_NE(shape.messages_prefix_hash, ct::request_shape(request_with(1)).messages_prefix_hash);
}

TEST(CacheTrace, EventFieldsInOrderWithAbsentOnesLeftOut) {
  api::ModelRequest r = request_with(1);
  // After the provider name come the flag for a previous response id, the provider fingerprint and
  // the cache miss reason. The flag is written even when false, while the two empty optionals
  // leave no field behind.
  auto bare = ct::trace_fields(r, {"openai_chat_completions", false, std::nullopt, std::nullopt});
  std::vector<std::string> names;
  for (const auto& [name, value] : bare) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"provider", "model", "model_hash", "system_hash", "tools_hash",
                                      "messages_prefix_hash", "reasoning_hash", "previous_response_id_present"}));

  api::RequestCacheContext context;
  // A hash supplied by the cache context replaces the one computed from the request's tools, as
  // the check of full[4] shows.
  context.tools_hash = "from-builder";
  context.api_path = "openai_chat_completions";
  context.prompt_cache_key = "k";
  context.tokens_before_task = 7;
  context.cross_run_cache_eligible = true;
  r.cache_context = context;
  r.runtime_context = "ctx";
  auto full = ct::trace_fields(r, {"openai_chat_completions", false, std::string("fp"), std::string("why")});
  names.clear();
  for (const auto& [name, value] : full) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"provider", "model", "model_hash", "system_hash", "tools_hash",
                                             "messages_prefix_hash", "reasoning_hash", "dynamic_context_hash",
                                             "tokens_before_task", "cross_run_cache_eligible",
                                             "previous_response_id_present", "prompt_cache_key", "api_path",
                                             "provider_fingerprint_hash", "cache_miss_reason"}));
  // These indexes follow the name list above, so a field added before them shifts them. Numbers
  // and booleans arrive as text.
  EXPECT_EQ(full[4].second, "from-builder");
  EXPECT_EQ(full[8].second, "7");
  EXPECT_EQ(full[9].second, "true");
  EXPECT_EQ(full[10].second, "false");
  ct::write_trace(r, {"openai_chat_completions", false, std::nullopt, std::nullopt});  // no log installed: a no-op
}

}  // namespace
