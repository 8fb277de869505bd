// What the Responses provider writes to the log: the request-shape trace of chained and full
// requests, and the chaining decision's own lines, read back from the installed log (standard
// error redirected to a file). The log is installed once per process, so this binary has one test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "api/responses/chain.hpp"
#include "api/responses/provider.hpp"
#include "api/responses/stream_events.hpp"
#include "platform/async/runtime.hpp"
#include "platform/log/log.hpp"
#include "support/log_capture.hpp"
#include "platform/base/environment.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace rs = tavik::api::openai_responses;

TEST(ResponsesLog, TraceOfFullAndChainedRequestsAndTheChainingDecision) {
  tavik::testing::LogCapture capture("info,tavik_api::openai_responses=debug");
  ASSERT_TRUE(capture.installed());
  tavik::env::set_override("TAVIK_CACHE_TRACE", "1");

  // A first turn, committed, then a second that goes out chained.
  rs::ResponsesChainState chain;
  auto request = api::user_text_request("gpt-traced", "hi");
  auto first = rs::choose_turn_input(chain, request, "http://h/v1", "key-1", nullptr, false, std::nullopt);
  chain.stage_pending(first.baseline_input, first.fingerprint);
  chain.set_last_response_id("resp_1");
  chain.commit_pending();
  request.messages.push_back({api::ModelRole::Assistant, {api::block::Text{"hello"}}});
  request.messages.push_back({api::ModelRole::User, {api::block::Text{"again"}}});
  auto second = rs::choose_turn_input(chain, request, "http://h/v1", "key-1", nullptr, false, std::nullopt);
  EXPECT_EQ(second.previous_response_id, "resp_1");
  // A changed model: no baseline.
  request.model = "gpt-other";
  rs::choose_turn_input(chain, request, "http://h/v1", "key-1", nullptr, false, std::nullopt);

  // An HTTP request is traced before it is sent, even when sending fails.
  rs::ResponsesProviderOptions options;
  options.base_url = "http://127.0.0.1:1/v1";
  options.api_key = "sk-never-logged";
  options.prompt_cache_key = "http-key";
  auto [provider, http] = rs::build_provider(std::move(options));
  async::Runtime rt;
  EXPECT_FALSE(rt.block_on(provider->stream(http, api::user_text_request("gpt-http", "hi"))).ok());
  tavik::env::set_override("TAVIK_CACHE_TRACE", std::nullopt);
  EXPECT_FALSE(rt.block_on(provider->stream(http, api::user_text_request("gpt-untraced", "hi"))).ok());

  // A finished response's usage line counts the cache hits the API reports.
  rs::ResponsesStreamState stream;
  ASSERT_TRUE(rs::dispatch_event(stream, "response.completed",
                                 R"({"response":{"usage":{"input_tokens":100,"output_tokens":5,)"
                                 R"("input_tokens_details":{"cached_tokens":40}}}})")
                  .ok());
  const std::string log = capture.finish();
  EXPECT_NE(log.find("response.completed usage input_tokens=100 cached_tokens=40 output_tokens=5"), std::string::npos)
      << log;

  EXPECT_NE(log.find("INFO request_shape_trace provider=openai_responses model=gpt-traced "), std::string::npos) << log;
  EXPECT_NE(log.find(" previous_response_id_present=false prompt_cache_key=key-1 api_path=openai_responses "
                     "provider_fingerprint_hash="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" cache_miss_reason=previous_response_id_missing"), std::string::npos) << log;
  EXPECT_NE(log.find(" previous_response_id_present=true prompt_cache_key=key-1 api_path=openai_responses"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" cache_miss_reason=none"), std::string::npos) << log;
  EXPECT_NE(log.find(" cache_miss_reason=provider_fingerprint_changed"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG openai-responses: sending filtered incremental delta baseline_len=1 raw_delta_len=2 "
                     "filtered_len=1 baseline_input_len=3 wire_len=3"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DEBUG openai-responses: request shape changed or baseline missing, sending full create"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("model=gpt-http "), std::string::npos) << log;
  EXPECT_NE(log.find(" prompt_cache_key=http-key api_path=openai_responses"), std::string::npos) << log;
  EXPECT_EQ(log.find("gpt-untraced"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-never-logged"), std::string::npos) << log;
}

}  // namespace
