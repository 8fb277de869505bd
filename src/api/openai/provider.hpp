#pragma once
// The Chat Completions provider ("openai-compatible"): OpenAI and every compatible endpoint
// (DeepSeek, GLM, Kimi, MiniMax, OpenRouter, a local Ollama). Posts the body of request_body.hpp
// to the chat completions URL with a bearer token and reads the streamed chunks through
// chunk_parser.hpp. No per-session state: the settings are one immutable shared record.
//
// The event stream yields one item per call. A chunk that is not JSON is a Protocol error item
// and the stream goes on. It ends:
//   - after "[DONE]" (chunks already received are still parsed) with the closing events;
//   - at the end of the body with the closing events when a finish_reason arrived (some servers
//     leave out "[DONE]"); without one, the answer was cut off: a Protocol error item
//     "openai stream ended before [DONE] without a finish_reason" and no closing events;
//   - after an error chunk, with its Error event (the answer fails as a provider error);
//   - after a transport error of the body, yielded once (the body cannot go on after it).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/openai/options.hpp"
#include "api/provider.hpp"
#include "platform/http/client.hpp"

namespace tavik::api::openai {

class ChatProvider final : public ModelProvider {
 public:
  explicit ChatProvider(std::shared_ptr<const ChatProviderOptions> options) : options_(std::move(options)) {}

  std::string_view name() const override { return "openai-compatible"; }
  bool uses_chatgpt_backend() const override { return false; }
  bool request_scoped_transient_context() const override { return options_->request_scoped_transient_context; }
  bool supports_forced_tool_choice() const override { return false; }
  async::Task<ModelResult<ModelStream>> stream(http::Client http, ModelRequest request) const override;
  std::shared_ptr<ModelProvider> fork_session() const override { return nullptr; }
  // A provider over a copy of the settings whose prompt_cache_key is `key` when given (an empty
  // text included), else the configured one. Never null.
  std::shared_ptr<ModelProvider> with_prompt_cache_key(std::optional<std::string> key) const override;

  const ChatProviderOptions& options() const { return *options_; }

 private:
  std::shared_ptr<const ChatProviderOptions> options_;
};

// The provider and the HTTP client built for it (connect time-out from the options).
std::pair<std::shared_ptr<ModelProvider>, http::Client> build_provider(ChatProviderOptions options);

// Trailing slashes removed; "/chat/completions" appended when the last segment is a version
// (v followed by digits only), else "/v1/chat/completions".
std::string chat_completions_url(std::string_view base_url);

// The HTTP request for `request` under the working settings `options` (headers in order:
// Authorization, Content-Type, Accept, OpenAI-Organization when set, then the configured headers:
// the model's own list when it has one, else the provider's).
http::Request build_http_request(const ChatProviderOptions& options, const ModelRequest& request);

// The working settings for one request: the request's cache context overrides the prompt-cache
// key and retention.
ChatProviderOptions working_options(const ChatProviderOptions& options, const ModelRequest& request);

// Sends the request and yields the event stream, or the classified error of sending or of an
// error status.
async::Task<ModelResult<ModelStream>> send_chat_request(const ChatProviderOptions& options, http::Client http,
                                                        ModelRequest request);

// The event stream over a response body.
ModelStream chat_event_stream(http::Response body);
// The same over body chunks already in memory (tests, benchmarks); each element is one chunk.
ModelStream chat_event_stream(std::vector<std::string> chunks);

}  // namespace tavik::api::openai
