// The cache figures of the usage trace.
#include "engine-core/query/request_traces.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/cache_trace.hpp"
#include "support/log_capture.hpp"
#include "platform/base/environment.hpp"

namespace {

namespace api = tavik::api;
namespace rt = tavik::engine::request_traces;

// Two families of counters meet here: input, read and creation in one, hit and miss in the other.
// Output stays at 7 in every row, so it would show up if it leaked into the prompt figure: the row
// of zeros still expects a prompt of 0.
api::RawUsage usage(std::uint32_t input, std::uint32_t read, std::uint32_t creation, std::uint32_t hit,
                    std::uint32_t miss) {
  api::RawUsage u;
  u.input_tokens = input;
  u.output_tokens = 7;
  u.cache_read_input_tokens = read;
  u.cache_creation_input_tokens = creation;
  u.prompt_cache_hit_tokens = hit;
  u.prompt_cache_miss_tokens = miss;
  return u;
}

TEST(RequestTraces, UsageFiguresFromEitherFamilyOfCounters) {
  struct Case {
    api::RawUsage usage;
    std::uint32_t prompt, cached;
    double ratio;
  };
  // With the first family the prompt is the sum of its three counters: 1000 + 800 + 200 = 2000, of
  // which 800 cached gives 0.4. With hits and misses it is 600 + 400 = 1000, unless the input
  // count is there and larger: 1200 then becomes the divisor and the ratio is 0.5. A prompt of 0
  // gives a ratio of 0.0 instead of dividing by zero, and UINT32_MAX + 5 + 5 stays at UINT32_MAX
  // where plain 32-bit addition would wrap to 9.
  const std::vector<Case> cases = {
      {usage(1000, 800, 0, 0, 0), 1800, 800, 800.0 / 1800.0},
      {usage(1000, 800, 200, 0, 0), 2000, 800, 0.4},
      {usage(0, 0, 0, 600, 400), 1000, 600, 0.6},
      {usage(1200, 0, 0, 600, 400), 1200, 600, 0.5},
      {usage(0, 0, 0, 0, 0), 0, 0, 0.0},
      {usage(UINT32_MAX, 5, 5, 0, 0), UINT32_MAX, 5, 5.0 / UINT32_MAX},
  };
  for (const auto& c : cases) {
    const auto figures = rt::usage_figures(c.usage);
    EXPECT_EQ(figures.prompt_tokens, c.prompt);
    EXPECT_EQ(figures.cached_tokens, c.cached);
    EXPECT_DOUBLE_EQ(figures.cached_ratio, c.ratio);
  }
}

// Four near misses of the switch go through all three trace functions first, then the exact value
// does, all into one capture. The counts at the end therefore prove both halves: a near miss that
// traced would push a count above 1.
TEST(RequestTraces, OnlyTheExactSwitchTurnsTracingOn) {
  tavik::testing::LogCapture capture("tavik_cache_trace=info");
  // Without a working capture the log checks below would say nothing about the traces, so the test
  // stops here.
  ASSERT_TRUE(capture.installed());
  api::ModelRequest request;
  request.model = "m";
  for (const char* value : {"true", "yes", "0", " 1"}) {
    tavik::env::set_override("TAVIK_CACHE_TRACE", value);
    rt::trace_base_prompt_cache(true, {1});
    // With tracing off the shape call returns an empty digest, so a caller can pass the result on
    // without checking the switch.
    EXPECT_EQ(rt::trace_request_shape(request, rt::CacheMissReason::None, std::nullopt), "") << value;
    rt::trace_request_usage("m", std::nullopt, usage(1, 0, 0, 0, 0), "");
  }
  tavik::env::set_override("TAVIK_CACHE_TRACE", "1");
  const std::string tools_hash =
      rt::trace_request_shape(request, rt::CacheMissReason::HardContextGuardTruncated, std::nullopt);
  // The usage trace repeats the shape trace's tools digest, computed or given.
  EXPECT_EQ(tools_hash, tavik::api::cache_trace::request_shape(request).tools_hash);
  rt::trace_request_usage("m", std::nullopt, usage(1000, 800, 0, 0, 0), tools_hash);
  // The base-prompt cache of a turn: traced only with the stable base on and a lookup made.
  rt::trace_base_prompt_cache(true, {1, 0, 1});
  // An empty list and a disabled base must both stay silent; the second does carry a lookup, a
  // miss, so only the flag can hold it back.
  rt::trace_base_prompt_cache(true, {});
  rt::trace_base_prompt_cache(false, {0});
  // The override would otherwise stay at "1" for whatever runs after this test.
  tavik::env::set_override("TAVIK_CACHE_TRACE", std::nullopt);
  const std::string log = capture.finish();
  // One event of each kind: the near misses of the switch wrote nothing.
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    // The search resumes one character past each match, so it moves forward until npos ends it.
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("request_shape_trace"), 1u) << log;
  EXPECT_EQ(count("request_usage_trace"), 1u) << log;
  EXPECT_EQ(count("session_base_prompt_cache"), 1u) << log;
  // The list {1, 0, 1} holds two hits and one miss, summed into a single event.
  EXPECT_NE(log.find("base_prompt_cache_hits=2"), std::string::npos) << log;
  EXPECT_NE(log.find("base_prompt_cache_misses=1"), std::string::npos) << log;
  EXPECT_NE(log.find("hard_context_guard_truncated"), std::string::npos) << log;
  // 800 cached of 1800 prompt tokens is 0.444444 to six places; further digits after it would also
  // pass.
  EXPECT_NE(log.find("0.444444"), std::string::npos) << log;
  // First and last position differ only when the digest occurs at least twice, once in the shape
  // event and once in the usage event. If it were absent, both would be npos and the check would
  // fail as well.
  EXPECT_NE(log.find("tools_hash=" + tools_hash), log.rfind("tools_hash=" + tools_hash)) << log;

  // The loop's shape event writes every field in its order, a descriptor nobody filled as an empty
  // text, a count 0 and a flag empty (no "false" for a previous response nobody mentioned).
  const auto at = log.find("request_shape_trace ");
  // Adding 20 to npos would wrap to 19 and cut the text at an unrelated place.
  ASSERT_NE(at, std::string::npos) << log;
  // The event name with its trailing space is 20 characters long, so the cut runs from the first
  // field to the end of that line. If no newline follows, the length is huge and substr stops at
  // the end of the log.
  std::istringstream line(log.substr(at + 20, log.find('\n', at) - at - 20));
  std::vector<std::string> fields;
  // A digest's 64 characters are left out of the comparison.
  for (std::string word; line >> word;) fields.push_back(word.size() > 64 ? word.substr(0, word.find('=') + 1) : word);
  // A bare "model_hash=" stands for a digest that was cut off above, while "schema_hash=\"\"" is a
  // field written as empty. The longest plain field, the miss reason, has 46 characters and so is
  // kept whole.
  const std::vector<std::string> expected = {"provider=engine",
                                             "model=m",
                                             "model_hash=",
                                             "system_hash=",
                                             "tools_hash=",
                                             "schema_hash=\"\"",
                                             "shared_preamble_hash=\"\"",
                                             "profile_preamble_hash=\"\"",
                                             "capsule_hash=\"\"",
                                             "task_hash=\"\"",
                                             "messages_prefix_hash=",
                                             "reasoning_hash=",
                                             "dynamic_context_hash=\"\"",
                                             "context_policy=\"\"",
                                             "tokens_before_capsule=0",
                                             "tokens_before_task=0",
                                             "cross_run_cache_eligible=\"\"",
                                             "same_dispatch_cache_eligible=\"\"",
                                             "previous_response_id_present=\"\"",
                                             "prompt_cache_key=\"\"",
                                             "prompt_cache_retention=\"\"",
                                             "api_path=\"\"",
                                             "cache_miss_reason=hard_context_guard_truncated"};
  EXPECT_EQ(fields, expected) << log;
}

// The dynamic context digest covers the leading runtime context and the durable one, in that
// order, whichever of them the turn has; an empty text counts as none.
TEST(RequestTraces, DynamicContextDigestJoinsTheTurnsContextTexts) {
  using tavik::api::cache_trace::sha256_hex;
  struct Case {
    const char* name;
    std::optional<std::string> leading, durable;
    std::optional<std::string> expected;
  };
  // The blank line between the texts is hashed only when both are non-empty: an empty leading text
  // gives the same digest as a missing one. With nothing to hash the result is nullopt, not the
  // digest of an empty string.
  const std::vector<Case> cases = {
      {"none", std::nullopt, std::nullopt, std::nullopt},
      {"both empty", "", "", std::nullopt},
      {"leading only", "cwd: /a", std::nullopt, sha256_hex("cwd: /a")},
      {"durable only", std::nullopt, "mode: plan", sha256_hex("mode: plan")},
      {"empty leading", "", "mode: plan", sha256_hex("mode: plan")},
      {"both", "cwd: /a", "mode: plan", sha256_hex("cwd: /a\n\nmode: plan")},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::dynamic_context_hash(c.leading, c.durable), c.expected) << c.name;
}

}  // namespace
