#pragma once
// The Riradidud Messages provider ("riradidud"): posts the request body to
// `<base_url>/v1/messages` with the Riradidud headers and turns the Server-Sent Events answer
// into provider-neutral events. No per-session state: every session and prompt-cache key
// shares one immutable configuration.
//
// The event stream yields one event per call; a malformed event is a Protocol error item and
// the events after it still come. A body transport error is yielded once and ends the stream
// (the body cannot go on after it). A body that ends before `message_stop` (or "[DONE]") yields
// a Protocol error "riradidud stream ended before message_stop": a cut-off answer is never
// taken for a complete one.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/provider.hpp"
#include "platform/http/client.hpp"

namespace tavik::api::riradidud {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.riradidud.com";

struct RiradidudProviderOptions {
  std::string base_url{kDefaultBaseUrl};  // trailing slashes are ignored
  std::string api_key;                    // sent as x-api-key; never logged
  std::string riradidud_version = "2023-06-01";
  std::vector<std::string> betas;  // always sent in riradidud-beta
  std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(60);
  // No byte of the answer for this long ends it (a transient failure the retry layer knows).
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::seconds(300);
  bool request_scoped_transient_context = true;
};

RiradidudProviderOptions default_config();

class RiradidudProvider final : public ModelProvider {
 public:
  explicit RiradidudProvider(std::shared_ptr<const RiradidudProviderOptions> options) : options_(std::move(options)) {}

  std::string_view name() const override { return "riradidud"; }
  bool uses_chatgpt_backend() const override { return false; }
  bool request_scoped_transient_context() const override { return options_->request_scoped_transient_context; }
  bool supports_forced_tool_choice() const override { return false; }
  async::Task<ModelResult<ModelStream>> stream(http::Client http, ModelRequest request) const override;
  std::shared_ptr<ModelProvider> fork_session() const override;
  std::shared_ptr<ModelProvider> with_prompt_cache_key(std::optional<std::string> key) const override;

  const RiradidudProviderOptions& options() const { return *options_; }

 private:
  std::shared_ptr<const RiradidudProviderOptions> options_;
};

// The provider and the HTTP client built for it (connect time-out from the options); both go
// into a ProviderAdapter.
std::pair<std::shared_ptr<ModelProvider>, http::Client> build_provider(RiradidudProviderOptions options);

// The endpoint for a base URL: trailing slashes removed, "/v1/messages" appended.
std::string messages_url(std::string_view base_url);

// The HTTP request the provider sends for `request` (headers in order: x-api-key,
// riradidud-version, Accept, Content-Type, then riradidud-beta when there are betas).
http::Request build_http_request(const RiradidudProviderOptions& options, const ModelRequest& request);

// Sends the request and yields the event stream, or the classified error of sending or of an
// error status.
async::Task<ModelResult<ModelStream>> send_messages_request(const RiradidudProviderOptions& options, http::Client http,
                                                            ModelRequest request);

}  // namespace tavik::api::riradidud
