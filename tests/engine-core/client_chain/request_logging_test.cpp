// The request logging layer's events and the request-shape trace event, read back from the
// installed log (standard error redirected to a file). The log is installed once per process,
// so this binary has one test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "api/cache_trace.hpp"
#include "api/openai/provider.hpp"
#include "api/retry.hpp"
#include "engine-core/client_chain/client_chain.hpp"
#include "platform/log/log.hpp"
#include "support/log_capture.hpp"
#include "platform/base/environment.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace wiring = tavik::engine::wiring;
using api::ModelClientError;

// Answers each attempt from a queue: an error, or an empty stream when the queue is empty.
class QueuedInner final : public api::ModelClient {
 public:
  mutable std::deque<ModelClientError> failures;
  std::string_view name() const override { return "riradidud"; }
  async::Task<api::ModelResult<api::ModelStream>> stream(api::ModelRequest) const override {
    if (!failures.empty()) {
      auto error = std::move(failures.front());
      failures.pop_front();
      co_return error;
    }
    co_return api::stream_of({});
  }
  std::shared_ptr<api::ModelClient> fork_session() const override { return nullptr; }
  std::shared_ptr<api::ModelClient> with_prompt_cache_key(std::optional<std::string>) const override { return nullptr; }
  std::shared_ptr<api::PruneState> prune_state() const override { return nullptr; }
  bool uses_chatgpt_backend() const override { return false; }
  bool request_scoped_transient_context() const override { return true; }
  bool supports_forced_tool_choice() const override { return false; }
  void reset_session_state() const override {}
  void close_connection() const override {}
  void invalidate_previous_response() const override {}
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RequestLogging, OneStartAndOneOutcomePerRequestAndTheTraceEvent) {
  // Debug for the middleware only; the retry layer's own debug lines share its target.
  tavik::testing::LogCapture capture("info,tavik_api::middleware=debug");
  ASSERT_TRUE(capture.installed());

  auto inner = std::make_shared<QueuedInner>();
  auto retry = std::make_shared<api::RetryLayer>(api::RetryConfig{}, inner, api::RetryNotifier{},
                                                 [](std::chrono::nanoseconds) -> async::Task<void> { co_return; });
  const wiring::RequestLoggingLayer layer("riradidud", retry);
  async::Runtime rt;

  // Retried twice, then opened: one start, one ok.
  inner->failures = {ModelClientError::transient("503: busy", {503, std::nullopt}),
                     ModelClientError::transient("503: busy", {503, std::nullopt})};
  auto request = api::user_text_request("verado-test", "hi");
  request.messages.push_back(request.messages.front());
  EXPECT_TRUE(rt.block_on(layer.stream(request)).ok());
  // A bad request: one start, one err at warn.
  inner->failures = {ModelClientError::bad_request("400: no such model")};
  EXPECT_FALSE(rt.block_on(layer.stream(api::user_text_request("verado-test", "hi"))).ok());

  api::cache_trace::write_trace(request, {"openai_chat_completions", false, std::string("fp"), std::nullopt});

  // The Chat Completions sender traces each request before it goes out, also when sending fails.
  tavik::env::set_override("TAVIK_CACHE_TRACE", "1");
  auto chat = api::openai::config_for_endpoint("http://127.0.0.1:1/v1", "sk-never-logged");
  chat.prompt_cache_key = "session-key";
  auto [provider, http] = api::openai::build_provider(std::move(chat));
  const api::ProviderAdapter adapter(provider, http);
  EXPECT_FALSE(rt.block_on(adapter.stream(api::user_text_request("gpt-traced", "hi"))).ok());
  tavik::env::set_override("TAVIK_CACHE_TRACE", std::nullopt);
  EXPECT_FALSE(rt.block_on(adapter.stream(api::user_text_request("gpt-untraced", "hi"))).ok());

  const std::string log = capture.finish();

  EXPECT_EQ(count(log, "tavik-api model request start"), 2u) << log;
  EXPECT_NE(log.find("DEBUG tavik-api model request start provider=riradidud model=verado-test messages=2 tools=0"),
            std::string::npos)
      << log;
  EXPECT_EQ(count(log, "DEBUG tavik-api model request ok provider=riradidud\n"), 1u) << log;
  EXPECT_EQ(count(log, "tavik-api retry: transient failure, retrying"), 2u) << log;
  EXPECT_NE(log.find("WARN tavik-api model request err provider=riradidud error=\"model client bad request: 400: no "
                     "such model\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO request_shape_trace provider=openai_chat_completions model=verado-test model_hash="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" previous_response_id_present=false provider_fingerprint_hash=fp"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO request_shape_trace provider=openai_chat_completions model=gpt-traced "), std::string::npos)
      << log;
  EXPECT_NE(
      log.find(" previous_response_id_present=false prompt_cache_key=session-key api_path=openai_chat_completions "
               "provider_fingerprint_hash="),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" cache_miss_reason=previous_response_id_missing"), std::string::npos) << log;
  EXPECT_EQ(log.find("gpt-untraced"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-never-logged"), std::string::npos) << log;
}

}  // namespace
