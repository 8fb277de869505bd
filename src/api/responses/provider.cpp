/*
 * Sends a model request as an HTTP POST and turns the streamed answer into model events, or hands
 * the request to the installed WebSocket road. ResponsesProvider::stream chooses the road;
 * send_responses_http writes the body, posts it, refreshes a refused token once and wraps the
 * response in SseEventStream, which passes body chunks to the SSE reader and its frames to the
 * dispatcher. Token, road, notifier and fallback state live in ResponsesSharedState, which
 * sessions made from one provider share, while chain and connection state belong to one session.
 * The fallback functions at the end record WebSocket failures that route_over_websocket weighs
 * before a later request.
 */
#include "api/responses/provider.hpp"

#include <functional>

#include "api/cache_trace.hpp"
#include "api/provider_helpers.hpp"
#include "api/responses/stream_events.hpp"
#include "api/responses/websocket.hpp"
#include "api/sse.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace tavik::api::openai_responses {

namespace {

constexpr std::string_view kTarget = "tavik_api::openai_responses";
// The warning in record_handshake_eof spells this number and the window out as text, so they
// change together; the same goes for the recovery interval and the log line in
// route_over_websocket.
constexpr std::uint32_t kEofThreshold = 5;
constexpr auto kEofWindow = std::chrono::seconds(60);
constexpr auto kRecoveryInterval = std::chrono::seconds(300);

using Clock = std::chrono::steady_clock;
using BodySource = std::function<async::Task<ModelResult<std::optional<std::string>>>()>;

// Pulls on demand: a body chunk is read when no decoded event and no complete frame is left, so
// nothing runs between two calls of next().
class SseEventStream final : public EventStream {
 public:
  // The data deadline counts from construction, so a body that never carries any data is timed as
  // well.
  SseEventStream(BodySource body, StreamDeadlines deadlines)
      : body_(std::move(body)), deadlines_(deadlines), last_data_(Clock::now()) {}

  async::Task<std::optional<StreamItem>> next() override {
    for (;;) {
      // One frame may queue several events, while a call returns one item, so the queue is emptied
      // before another frame is taken.
      if (!state_.pending_events.empty()) {
        ModelStreamEvent ev = std::move(state_.pending_events.front());
        state_.pending_events.pop_front();
        co_return StreamItem(std::move(ev));
      }
      if (auto sse = reader_.take()) {
        // A frame without data does not renew the deadline, otherwise empty frames could keep a
        // stalled answer alive.
        if (!sse->data.empty()) last_data_ = Clock::now();
        auto handled = dispatch_event(state_, sse->event, sse->data);
        if (!handled) co_return StreamItem(std::move(handled).error());
        continue;
      }
      // Tested after the queue and the reader, so that events queued when the body ended still go
      // out before the end is reported.
      if (ended_) co_return std::nullopt;
      // Checked between chunks: with the default 600 s and a keepalive every 20 s, the error comes
      // at the first pull after 600 s without data. A wholly silent body waits inside body_()
      // instead and is ended by the idle time-out set in build_http_request.
      if (Clock::now() - last_data_ > deadlines_.data) {
        // The server keeps the connection busy with comments but the answer makes no progress;
        // waiting on would hang the turn for as long as it likes.
        ended_ = true;
        co_return StreamItem(ModelClientError::http(std::string(kSseDataStall)));
      }
      auto chunk = co_await body_();
      if (!chunk) {
        // A broken body cannot go on; what arrived stays delivered.
        ended_ = true;
        co_return StreamItem(std::move(chunk).error());
      }
      if (!*chunk) {
        ended_ = true;
        // The closing events land in the queue, so the loop goes round again to deliver them; the
        // error exits above skip this step and end without closing events.
        finish_response(state_);
        continue;
      }
      reader_.feed(**chunk);
    }
  }

 private:
  BodySource body_;
  StreamDeadlines deadlines_;
  Clock::time_point last_data_;
  SseReader reader_;
  ResponsesStreamState state_;
  bool ended_ = false;
};

// A system clock set before 1970 counts as 0, which keeps a second minus sign out of the key.
std::string current_millis_key() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return "tavik-" + std::to_string(ms < 0 ? 0 : ms);
}

// Options and client are held by reference across the suspensions, so a caller must keep both
// alive until the task is done; send_responses_http does so by awaiting it at once. Success
// returns the response with its body still unread, for streaming.
async::Task<ModelResult<http::Response>> post_responses_request(const ResponsesProviderOptions& options,
                                                                std::string access_token, std::string body,
                                                                http::Client& http) {
  http::Request wire = build_http_request(options, access_token, std::move(body));
  auto response = co_await http.send(std::move(wire));
  if (!response) co_return provider::send_error(response.error());
  const int status = response->status();
  if (status < 200 || status > 299) {
    auto delay = provider::retry_after(response->headers());
    auto text = co_await response->read_all();
    // If reading the error body fails, the status is still reported, with an empty text; the read
    // failure itself is dropped.
    co_return provider::status_error(static_cast<std::uint16_t>(status), text ? std::move(*text) : std::string(),
                                     delay);
  }
  co_return std::move(*response);
}

}  // namespace

// ---- authorization ----------------------------------------------------------------------------

ResponsesAuth::Snapshot auth_snapshot(const ResponsesAuth& auth) {
  // Token and refresher flag are read under one lock, so the pair belongs to the same moment.
  std::lock_guard lock(auth.mutex_);
  return {auth.token_, auth.refresher_ != nullptr};
}

void ResponsesAuth::set_refresher(SharedTokenRefresher refresher) {
  std::lock_guard lock(mutex_);
  refresher_ = std::move(refresher);
}

bool ResponsesAuth::has_refresher() const {
  std::lock_guard lock(mutex_);
  return refresher_ != nullptr;
}

async::Task<ModelResult<std::string>> refresh_access_token(ResponsesAuth& auth) {
  SharedTokenRefresher refresher;
  {
    std::lock_guard lock(auth.mutex_);
    // Works on a copy, so a set_refresher during the refresh affects later refreshes and not this
    // one. A std::mutex must also be unlocked by the thread that locked it, which a coroutine
    // resumed elsewhere could not promise.
    refresher = auth.refresher_;
  }
  if (!refresher) {
    co_return ModelClientError::unauthorized("openai-responses provider: 401 but no token refresher attached");
  }
  auto token = co_await refresher->refresh();
  if (!token) co_return ModelClientError::unauthorized("token refresh failed: " + token.error().message());
  {
    std::lock_guard lock(auth.mutex_);
    // Stored as a copy and then returned, so the caller retries with the token it obtained even if
    // another session stores a different one meanwhile.
    auth.token_ = *token;
  }
  co_return std::move(*token);
}

// ---- provider ---------------------------------------------------------------------------------

ResponsesProvider::ResponsesProvider(std::string session_cache_key,
                                     std::shared_ptr<const ResponsesProviderOptions> options,
                                     std::shared_ptr<ResponsesSharedState> shared, std::shared_ptr<void> ws_session)
    : session_cache_key_(std::move(session_cache_key)),
      options_(std::move(options)),
      shared_(std::move(shared)),
      chain_(std::make_shared<ResponsesChainState>()),
      ws_session_(std::move(ws_session)) {}

// Needs both conditions: a plain API key against the same URL gives false here, although
// send_responses_http shapes the body by the URL alone.
bool ResponsesProvider::uses_chatgpt_backend() const {
  return is_chatgpt_backend_url(options_->base_url) && shared_->auth.has_refresher();
}

// The key is chosen in order: the argument, then the configured key, then a generated one.
// fork_session passes none, so with a configured key "k" the fork uses "k" too. The options are
// copied because the original is const and still used by this session; the constructor gives the
// new session an empty chain.
std::shared_ptr<ModelProvider> ResponsesProvider::with_prompt_cache_key(std::optional<std::string> key) const {
  auto options = std::make_shared<ResponsesProviderOptions>(*options_);
  std::string effective;
  if (key) {
    effective = *key;
    options->prompt_cache_key = std::move(key);
  } else if (options_->prompt_cache_key) {
    effective = *options_->prompt_cache_key;
  } else {
    effective = generated_session_cache_key();
    options->prompt_cache_key.reset();
  }
  auto road = websocket_road();
  return std::make_shared<ResponsesProvider>(std::move(effective), std::move(options), shared_,
                                             road ? road->new_session() : nullptr);
}

// Concerns this session alone: token, fallback state and road stay as they are, since other
// sessions use them.
void ResponsesProvider::reset_session_state() const {
  chain_->clear();
  close_connection();
}

void ResponsesProvider::close_connection() const {
  auto road = websocket_road();
  std::shared_ptr<void> session;
  {
    std::lock_guard lock(ws_session_mutex_);
    // Copied out so that the road is called without the lock. Read directly rather than through
    // ws_session(), which would create a state just to close it.
    session = ws_session_;
  }
  if (road && session) road->close_connection(session);
}

// Leaves the connection open, unlike reset_session_state; the next turn finds no response to build
// on and sends its full input.
void ResponsesProvider::invalidate_previous_response() const { chain_->clear(); }

std::shared_ptr<void> ResponsesProvider::ws_session() const {
  // Fetched before the session lock is taken, so the two mutexes are never nested here.
  auto road = websocket_road();
  std::lock_guard lock(ws_session_mutex_);
  // Made under the lock, so two first callers get the same state. The mutex is not recursive:
  // new_session must not call back into this provider's ws_session().
  if (!ws_session_ && road) ws_session_ = road->new_session();
  return ws_session_;
}

// Const because it changes the shared state behind the pointer; the notifier therefore applies to
// all sessions of the provider.
void ResponsesProvider::set_retry_notifier(RetryNotifier notifier) const {
  std::lock_guard lock(shared_->retry_notifier_mutex);
  shared_->retry_notifier = std::move(notifier);
}

std::optional<RetryNotifier> ResponsesProvider::retry_notifier() const {
  std::lock_guard lock(shared_->retry_notifier_mutex);
  return shared_->retry_notifier;
}

// Other sessions made earlier see the road too, since stream() looks it up in the shared state,
// and get their session state from ws_session(). A state that already exists here is kept when the
// road is replaced.
void ResponsesProvider::set_websocket_road(std::shared_ptr<const WebSocketRoad> road) const {
  {
    std::lock_guard lock(shared_->road_mutex);
    shared_->websocket_road = road;
  }
  std::lock_guard lock(ws_session_mutex_);
  if (!ws_session_ && road) ws_session_ = road->new_session();
}

std::shared_ptr<const WebSocketRoad> ResponsesProvider::websocket_road() const {
  std::lock_guard lock(shared_->road_mutex);
  return shared_->websocket_road;
}

async::Task<ModelResult<ModelStream>> ResponsesProvider::stream(http::Client http, ModelRequest request) const {
  // Keeps the provider alive while the coroutine is suspended; it requires that a shared_ptr owns
  // the provider, as build_provider arranges.
  auto self = shared_from_this();
  // The option is tested first because route_over_websocket may lift the fallback, which must not
  // happen for a provider that does not use WebSocket.
  if (!self->options_->use_websocket || !route_over_websocket(*self->shared_)) {
    co_return co_await send_responses_http(self, std::move(http), std::move(request));
  }
  auto road = self->websocket_road();
  if (!road) {
    co_return ModelClientError::other(
        "openai-responses: the WebSocket transport is not available in this build; set \"useWebsocket\": false "
        "for this provider to use HTTP streaming");
  }
  co_return co_await road->open_turn_stream(self, std::move(http), std::move(request));
}

std::pair<std::shared_ptr<ResponsesProvider>, http::Client> build_provider(ResponsesProviderOptions options) {
  http::ClientOptions client_options;
  if (options.connect_timeout) client_options.connect_timeout = *options.connect_timeout;
  http::Client client(client_options);
  // Key and shared state are read from the options before these are moved into the provider below.
  std::string key = options.prompt_cache_key ? *options.prompt_cache_key : generated_session_cache_key();
  auto shared = std::make_shared<ResponsesSharedState>(options.api_key);
  auto provider = std::make_shared<ResponsesProvider>(
      std::move(key), std::make_shared<const ResponsesProviderOptions>(std::move(options)), std::move(shared), nullptr);
  return {std::move(provider), std::move(client)};
}

std::shared_ptr<ResponsesProvider> with_token_refresher(std::shared_ptr<ResponsesProvider> provider,
                                                        SharedTokenRefresher refresher) {
  // The refresher goes into the shared authorization, so sessions forked before this call gain it
  // as well.
  provider->set_token_refresher(std::move(refresher));
  return provider;
}

std::string generated_session_cache_key() { return current_millis_key(); }

// ---- HTTP/SSE road ------------------------------------------------------------------------------

http::Request build_http_request(const ResponsesProviderOptions& options, std::string_view access_token,
                                 std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = responses_endpoint_url(options.base_url);
  r.headers.add("Authorization", "Bearer " + std::string(access_token));
  r.headers.add("Content-Type", "application/json");
  r.headers.add("Accept", "text/event-stream");
  if (options.organization) r.headers.add("OpenAI-Organization", *options.organization);
  for (const auto& [name, value] : options.headers) r.headers.add(name, value);
  r.body = std::move(body);
  if (options.connect_timeout) r.connect_timeout = *options.connect_timeout;
  // Enforces the idle half of the deadlines; the data half is checked in SseEventStream.
  r.idle_timeout = options.deadlines.idle;
  return r;
}

async::Task<ModelResult<ModelStream>> send_responses_http(std::shared_ptr<const ResponsesProvider> provider,
                                                          http::Client http, ModelRequest request) {
  const ResponsesProviderOptions& options = provider->options();
  const bool chatgpt = is_chatgpt_backend_url(options.base_url);
  // A key in the request's cache context wins over the session's; it is copied because the request
  // is moved away below.
  const std::string cache_key = request.cache_context && request.cache_context->prompt_cache_key
                                    ? *request.cache_context->prompt_cache_key
                                    : provider->session_cache_key();
  // Written on the blocking pool, so that sessions prompted together write their bodies side by
  // side; the request is let go of there too unless the trace below still reads it.
  auto owned = std::make_shared<ModelRequest>(std::move(request));
  // Must be taken before the capture below empties `owned`. When it is null, the reset in the
  // lambda drops the last reference, and the request is destroyed on the pool.
  const std::shared_ptr<const ModelRequest> for_trace = cache_trace::enabled() ? owned : nullptr;
  const std::string body = co_await async::blocking(
      [owned = std::move(owned), chatgpt, cache_key, priority = options.priority_switch]() mutable {
        std::string text = json::dump(build_responses_request_body(*owned, chatgpt, cache_key, std::nullopt, priority));
        owned.reset();
        return text;
      });
  if (for_trace) {
    trace_request_shape(*for_trace, cache_key, false,
                        request_fingerprint(*for_trace, chatgpt, cache_key, options.priority_switch),
                        CacheMissReason::PreviousResponseIdMissing);
  }
  auto auth = auth_snapshot(provider->shared().auth);
  // The body is passed as a copy, so the same bytes are there for a second post after a refresh.
  auto response = co_await post_responses_request(options, auth.access_token, body, http);
  // Without a refresher the server's own 401 error is returned. The retry is not in a loop: a
  // second 401 goes to the caller.
  if (!response && response.error().is(ModelClientError::Kind::Unauthorized) && auth.has_refresher) {
    log::info(kTarget, "openai-responses: got 401, refreshing access token and retrying",
              {{"error", response.error().display()}});
    auto token = co_await refresh_access_token(provider->shared().auth);
    if (!token) co_return std::move(token).error();
    response = co_await post_responses_request(options, *token, body, http);
  }
  // Failures up to here are the result of the call; later ones arrive as items of the stream.
  if (!response) co_return std::move(response).error();
  co_return sse_event_stream(std::move(*response), options.deadlines);
}

ModelStream sse_event_stream(http::Response body, StreamDeadlines deadlines) {
  // std::function needs a copyable callable, and the shared pointer keeps the response alive for
  // as long as the stream holds its body source.
  auto shared = std::make_shared<http::Response>(std::move(body));
  return std::make_unique<SseEventStream>(
      [shared]() -> async::Task<ModelResult<std::optional<std::string>>> { return provider::map_body_stream(*shared); },
      deadlines);
}

ModelStream sse_event_stream(std::vector<std::string> chunks, StreamDeadlines deadlines) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(chunks));
  // The position is shared, so copies of the callable advance together. With two chunks, the third
  // call returns the empty optional that marks the end of the body.
  auto at = std::make_shared<std::size_t>(0);
  return std::make_unique<SseEventStream>(
      [shared, at]() -> async::Task<ModelResult<std::optional<std::string>>> {
        if (*at >= shared->size()) co_return std::optional<std::string>();
        co_return std::optional<std::string>(std::move((*shared)[(*at)++]));
      },
      deadlines);
}

// ---- fallback bookkeeping -------------------------------------------------------------------------

void engage_http_fallback(ResponsesSharedState& shared) {
  // The flag goes up before the time is written; a request starting in between finds no time and
  // takes HTTP. Engaging again restarts the recovery interval.
  shared.http_fallback_active.store(true);
  shared.handshake_eof_streak.store(0);
  std::lock_guard lock(shared.http_fallback_at_mutex);
  shared.http_fallback_at = Clock::now();
}

bool record_handshake_eof(ResponsesSharedState& shared, std::string_view error_text) {
  const auto now = Clock::now();
  std::uint32_t streak = 0;
  {
    std::lock_guard lock(shared.last_handshake_eof_at_mutex);
    if (!shared.last_handshake_eof_at) {
      streak = shared.handshake_eof_streak.fetch_add(1) + 1;
    } else {
      // `now` is read before the lock, so another thread may have stored a later time; the gap
      // then counts as zero.
      const auto gap = now > *shared.last_handshake_eof_at ? now - *shared.last_handshake_eof_at : Clock::duration{};
      // The gap to the previous EOF counts, not the span of the streak: EOFs at 0, 50, 100, 150
      // and 200 s make five, while a gap of 61 s starts again at 1.
      if (gap > kEofWindow) {
        shared.handshake_eof_streak.store(1);
        streak = 1;
      } else {
        streak = shared.handshake_eof_streak.fetch_add(1) + 1;
      }
    }
    shared.last_handshake_eof_at = now;
  }
  if (streak < kEofThreshold) return false;
  // The exchange lets one of several concurrent callers engage the fallback and log it. EOFs that
  // arrive while it is on do not push its start time forward.
  if (shared.http_fallback_active.exchange(true)) return false;
  {
    std::lock_guard lock(shared.http_fallback_at_mutex);
    shared.http_fallback_at = now;
  }
  const std::string streak_text = std::to_string(streak);
  log::warn(kTarget,
            "openai-responses: consecutive TLS-handshake EOFs crossed threshold within window; falling back to "
            "HTTP/SSE \xE2\x80\x94 will retry WS once after recovery interval",
            {{"streak", streak_text}, {"threshold", "5"}, {"window_secs", "60"}, {"error", error_text}});
  return true;
}

// Not a mere query: once more than 300 s have passed, the call itself lifts the fallback, so it
// belongs right before a request. Later requests then use WebSocket too, until the fallback is
// engaged again.
bool route_over_websocket(ResponsesSharedState& shared) {
  if (!shared.http_fallback_active.load()) return true;
  {
    std::lock_guard lock(shared.http_fallback_at_mutex);
    if (!shared.http_fallback_at) return false;
    const auto now = Clock::now();
    const auto since = now > *shared.http_fallback_at ? now - *shared.http_fallback_at : Clock::duration{};
    if (since <= kRecoveryInterval) return false;
  }
  log::info(kTarget,
            "openai-responses: HTTP/SSE fallback recovery interval elapsed; attempting one tentative WebSocket retry",
            {{"recovery_secs", "300"}});
  shared.http_fallback_active.store(false);
  // Streak and time are cleared together: with no time stored, the next EOF adds to the streak, so
  // a leftover 5 would become 6 and engage the fallback at the first failure.
  shared.handshake_eof_streak.store(0);
  {
    std::lock_guard lock(shared.last_handshake_eof_at_mutex);
    shared.last_handshake_eof_at.reset();
  }
  std::lock_guard lock(shared.http_fallback_at_mutex);
  shared.http_fallback_at.reset();
  return true;
}

}  // namespace tavik::api::openai_responses
