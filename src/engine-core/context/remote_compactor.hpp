#pragma once
// The remote compactor: lets the Responses service compact a conversation. It sends the recent
// part of the conversation (what fits in 150,000 estimated tokens before the kept tail, and the
// tail) to the service's compaction endpoint and rebuilds the conversation from the items it
// returns: a compaction summary becomes the summary message, message items become messages, the
// kept tail follows unchanged. The older messages that did not fit are dropped.
//
// One request per call, and a second one only after a 401/403 answered by a successful token
// refresh. Failures are ModelClientErrors classed like a provider's (5xx and 429 transient, 529
// overloaded, 401/403 unauthorized, other 4xx bad request), so the caller's retries and its
// fallback to the summarising compactor apply.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/compact.hpp"
#include "api/token_refresher.hpp"
#include "platform/http/client.hpp"

namespace tavik::engine::context_prune {

// The endpoint for a provider base URL: trailing "/" removed, then "/compact" after a path that
// ends in "/responses", else "/responses/compact".
std::string compact_endpoint_url(std::string_view base_url);

// The estimate the compactor sizes its window by (a quarter of the bytes of each block's text,
// flat 1000 per image, 32 for a generated image without a prompt; nothing per message).
std::uint64_t window_estimate(const api::ModelMessage& message);

// The start of the window: walking back from `end`, the first message whose addition keeps the
// running total within `limit`.
std::size_t window_start(const std::vector<api::ModelMessage>& messages, std::size_t end, std::uint64_t limit);

class RemoteCompactor final : public api::ConversationCompactor {
 public:
  struct Options {
    std::string base_url;
    std::string model;
    http::Client http;
    std::string access_token;
    api::SharedTokenRefresher token_refresher;        // may be null
    std::shared_ptr<std::atomic<bool>> service_tier;  // the fast-mode switch; may be null
  };
  explicit RemoteCompactor(Options options);

  async::Task<api::ModelResult<std::vector<api::ModelMessage>>> compact(const std::vector<api::ModelMessage>& messages,
                                                                        std::optional<std::string> system_prompt,
                                                                        std::uint32_t keep,
                                                                        std::optional<std::string> instructions,
                                                                        api::CompactionOptions options) const override;

  // The request body for `messages` (see compact()); exposed for tests.
  json::Value request_body(const std::vector<api::ModelMessage>& messages, std::uint32_t keep,
                           const std::optional<std::string>& instructions) const;

  // The conversation an answer body describes, followed by `tail`; a Protocol error when the
  // body is not JSON or has no "output" array.
  static api::ModelResult<std::vector<api::ModelMessage>> read_answer(std::string_view body,
                                                                      std::vector<api::ModelMessage> tail,
                                                                      const api::CompactionOptions& options);

 private:
  async::Task<api::ModelResult<std::string>> send(std::string token, std::string body) const;
  std::string token() const;

  std::string endpoint_;
  std::string model_;
  http::Client http_;
  api::SharedTokenRefresher refresher_;
  std::shared_ptr<std::atomic<bool>> service_tier_;
  // The bearer token, replaced after a successful refresh for every later request.
  struct TokenCell {
    std::mutex mutex;
    std::string token;
  };
  std::shared_ptr<TokenCell> token_;
};

}  // namespace tavik::engine::context_prune
