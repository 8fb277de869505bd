#pragma once
// The OpenAI Responses provider ("openai-responses"): an API key against an OpenAI-style
// endpoint, or an OAuth access token against the ChatGPT backend.
//
// Each request goes either over HTTP with Server-Sent Events (always, when `use_websocket` is
// off, and while the WebSocket fallback is engaged) or over the session's WebSocket, through the
// WebSocket road the wiring installs (`set_websocket_road`). The HTTP road never chains: it sends
// the whole conversation and leaves the chain state alone.
//
// Sessions made with `with_prompt_cache_key`/`fork_session` share the authorization (a refresh
// in one serves all), the fallback state, the retry notifier and the WebSocket road; each has
// its own chain state and its own WebSocket session state.
//
// The HTTP/SSE event stream yields the dispatcher's events one item at a time. A body that ends
// without a terminal event still yields the closing events. A body whose only bytes for the data
// deadline are keepalive comments fails with an Http stall error and ends; so does a body silent
// for the idle deadline (the HTTP client's idle time-out).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/provider.hpp"
#include "api/responses/chain.hpp"
#include "api/responses/request_body.hpp"
#include "api/retry.hpp"
#include "api/token_refresher.hpp"
#include "platform/http/client.hpp"

namespace tavik::api::openai_responses {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// How long a streamed answer may go without progress. Settings so that tests can shorten them.
struct StreamDeadlines {
  // No byte at all (not even a keepalive) for this long ends the answer.
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
  // No event with data for this long (keepalives only) ends the answer.
  std::chrono::milliseconds data{std::chrono::seconds(600)};
};

struct ResponsesProviderOptions {
  std::string base_url;
  std::string api_key;  // the initial access token
  HeaderPairs headers;  // extra request headers, in order
  std::optional<std::string> organization;
  std::optional<std::string> prompt_cache_key;
  std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(60);
  PrioritySwitch priority_switch;
  bool use_websocket = false;
  StreamDeadlines deadlines;
};

// The text of a stalled HTTP/SSE answer.
inline constexpr std::string_view kSseDataStall = "sse data stall: keepalive comments only, no response events";

class ResponsesProvider;

// The WebSocket transport, installed by the wiring. The provider keeps one opaque session state
// per session (its connection slot) made by `new_session`.
class WebSocketRoad {
 public:
  virtual ~WebSocketRoad() = default;
  virtual std::shared_ptr<void> new_session() const = 0;
  // Sends one request over the session's WebSocket (falling back to send_responses_http when the
  // fallback gets engaged while connecting).
  virtual async::Task<ModelResult<ModelStream>> open_turn_stream(std::shared_ptr<const ResponsesProvider> provider,
                                                                 http::Client http, ModelRequest request) const = 0;
  // Drops the session's idle connection; a turn in progress keeps it.
  virtual void close_connection(const std::shared_ptr<void>& session) const = 0;
};

// Access token and refresher, shared by every session of a provider.
class ResponsesAuth {
 public:
  explicit ResponsesAuth(std::string token) : token_(std::move(token)) {}
  struct Snapshot {
    std::string access_token;
    bool has_refresher = false;
  };
  void set_refresher(SharedTokenRefresher refresher);
  bool has_refresher() const;

 private:
  friend Snapshot auth_snapshot(const ResponsesAuth& auth);
  friend async::Task<ModelResult<std::string>> refresh_access_token(ResponsesAuth& auth);
  mutable std::mutex mutex_;
  std::string token_;
  SharedTokenRefresher refresher_;
};

// The token every request of the moment sends, and whether it can be refreshed.
ResponsesAuth::Snapshot auth_snapshot(const ResponsesAuth& auth);
// Asks the refresher for a new token and stores it for every later snapshot; the lock is not
// held while the refresher runs. Unauthorized without a refresher ("openai-responses provider:
// 401 but no token refresher attached") or when it fails ("token refresh failed: <its text>").
async::Task<ModelResult<std::string>> refresh_access_token(ResponsesAuth& auth);

// State shared by every session of one constructed provider.
struct ResponsesSharedState {
  explicit ResponsesSharedState(std::string token) : auth(std::move(token)) {}
  ResponsesAuth auth;
  std::atomic<bool> http_fallback_active{false};
  std::atomic<std::uint32_t> handshake_eof_streak{0};
  std::mutex last_handshake_eof_at_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_handshake_eof_at;
  std::mutex http_fallback_at_mutex;
  std::optional<std::chrono::steady_clock::time_point> http_fallback_at;
  std::mutex retry_notifier_mutex;
  std::optional<RetryNotifier> retry_notifier;
  std::mutex road_mutex;
  std::shared_ptr<const WebSocketRoad> websocket_road;
};

class ResponsesProvider final : public ModelProvider, public std::enable_shared_from_this<ResponsesProvider> {
 public:
  ResponsesProvider(std::string session_cache_key, std::shared_ptr<const ResponsesProviderOptions> options,
                    std::shared_ptr<ResponsesSharedState> shared, std::shared_ptr<void> ws_session);

  std::string_view name() const override { return "openai-responses"; }
  bool uses_chatgpt_backend() const override;
  bool request_scoped_transient_context() const override { return false; }
  bool supports_forced_tool_choice() const override { return false; }
  async::Task<ModelResult<ModelStream>> stream(http::Client http, ModelRequest request) const override;
  std::shared_ptr<ModelProvider> fork_session() const override { return with_prompt_cache_key(std::nullopt); }
  std::shared_ptr<ModelProvider> with_prompt_cache_key(std::optional<std::string> key) const override;
  void reset_session_state() const override;
  void close_connection() const override;
  void invalidate_previous_response() const override;

  const ResponsesProviderOptions& options() const { return *options_; }
  const std::string& session_cache_key() const { return session_cache_key_; }
  ResponsesSharedState& shared() const { return *shared_; }
  ResponsesChainState& chain() const { return *chain_; }
  // The WebSocket road's state of this session; made on first use when the road was installed
  // after the session was (null without a road).
  std::shared_ptr<void> ws_session() const;

  void set_retry_notifier(RetryNotifier notifier) const;
  std::optional<RetryNotifier> retry_notifier() const;
  // Attaches (or replaces) the token refresher; every session sees it.
  void set_token_refresher(SharedTokenRefresher refresher) const { shared_->auth.set_refresher(std::move(refresher)); }
  // Installs the WebSocket transport for every session made from now on and for this one.
  void set_websocket_road(std::shared_ptr<const WebSocketRoad> road) const;
  std::shared_ptr<const WebSocketRoad> websocket_road() const;

 private:
  std::string session_cache_key_;
  std::shared_ptr<const ResponsesProviderOptions> options_;
  std::shared_ptr<ResponsesSharedState> shared_;
  std::shared_ptr<ResponsesChainState> chain_;
  mutable std::mutex ws_session_mutex_;
  mutable std::shared_ptr<void> ws_session_;
};

// The provider and the HTTP client built for it (connect time-out from the options).
std::pair<std::shared_ptr<ResponsesProvider>, http::Client> build_provider(ResponsesProviderOptions options);

// Attaches the token refresher of an OAuth sign-in (replacing any attached before) and hands the
// provider back; every session made from it refreshes through it.
std::shared_ptr<ResponsesProvider> with_token_refresher(std::shared_ptr<ResponsesProvider> provider,
                                                        SharedTokenRefresher refresher);

// "tavik-" and the Unix time in milliseconds.
std::string generated_session_cache_key();

// The POST of one request to the Responses endpoint (trailing slashes of the base URL removed,
// "/responses" appended unless already there; headers in order: Authorization, Content-Type, Accept,
// OpenAI-Organization when set, then the configured headers, none replacing another).
http::Request build_http_request(const ResponsesProviderOptions& options, std::string_view access_token,
                                 std::string body);

// One request over HTTP/SSE: the full conversation, one token refresh on Unauthorized when a
// refresher is attached.
async::Task<ModelResult<ModelStream>> send_responses_http(std::shared_ptr<const ResponsesProvider> provider,
                                                          http::Client http, ModelRequest request);

// The event stream over a response body, and over chunks already in memory (tests, benchmarks).
ModelStream sse_event_stream(http::Response body, StreamDeadlines deadlines = {});
ModelStream sse_event_stream(std::vector<std::string> chunks, StreamDeadlines deadlines = {});

// Fallback bookkeeping shared with the WebSocket road.
// Engages the HTTP/SSE fallback after a refused upgrade.
void engage_http_fallback(ResponsesSharedState& shared);
// Counts a TLS-handshake EOF; true when it engaged the fallback (the fifth within 60 s of each
// other while the fallback was off).
bool record_handshake_eof(ResponsesSharedState& shared, std::string_view error_text);
// Whether a request starting now goes over WebSocket: false while the fallback is engaged and
// less than 300 s old; after that the fallback is lifted for one try.
bool route_over_websocket(ResponsesSharedState& shared);

}  // namespace tavik::api::openai_responses
