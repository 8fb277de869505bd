/*
 * Runs model turns over a connection that a session keeps open, and hands each answer to the
 * caller as a stream. Opening a turn fills the session's slot if it is empty, then starts a
 * detached task that sends the create frame, dispatches the text frames and pushes the resulting
 * events into a bounded channel. An attempt completes, asks for a retry or a full replay, or
 * fails, and the task loops over attempts with growing delays. The slot's mutex is held for a
 * whole attempt, so turns take the connection one after another. The response chain, the handshake
 * EOF streak and the HTTP fallback flag live in the provider and outlast a turn.
 */
#include "api/responses/websocket_road.hpp"

#include <algorithm>

#include "api/provider_helpers.hpp"
#include "api/responses/stream_events.hpp"
#include "api/responses/transport_error.hpp"
#include "platform/async/bounded_channel.hpp"
#include "platform/async/mutex.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace tavik::api::openai_responses {

namespace {

constexpr std::string_view kTarget = "tavik_api::openai_responses";
constexpr std::size_t kEventChannelCapacity = 64;
using Kind = ModelClientError::Kind;

// A session's connection slot. `connection` is touched only by the holder of `slot`.
struct WsSession {
  async::Mutex slot;
  // Empty means the next user has to connect. It is filled when a turn is opened or by an attempt,
  // and emptied when the connection is found dead or can no longer be matched to a turn.
  std::optional<ResponsesWsConnection> connection;
};

using TurnSender = async::BoundedSender<StreamItem>;

// Destroying the stream destroys the receiver, which is how the turn task learns that nobody reads
// the answer: through receiver_gone before an attempt, or through a failed send within one.
class TurnEventStream final : public EventStream {
 public:
  explicit TurnEventStream(async::BoundedReceiver<StreamItem> receiver) : receiver_(std::move(receiver)) {}
  async::Task<std::optional<StreamItem>> next() override { return receiver_.recv(); }

 private:
  async::BoundedReceiver<StreamItem> receiver_;
};

WsClientOptions client_options_for(const ResponsesProvider& provider, const WsRoadOptions& road) {
  WsClientOptions options;
  // The provider's own connect limit wins; 60 seconds apply when it sets none.
  options.connect_timeout = provider.options().connect_timeout.value_or(std::chrono::seconds(60));
  options.handshake_timeout = road.handshake_timeout;
  options.extra_ca_file = road.extra_ca_file;
  return options;
}

// Opens a connection with the current token. The loop runs at most twice, the second time after a
// token refresh. The kind of the returned error matters to send_responses_turn, which retries on
// Http but passes Protocol on as final.
async::Task<ModelResult<ResponsesWsConnection>> connect_responses_websocket(const ResponsesProvider& provider,
                                                                            const WsClientOptions& client) {
  auto& shared = provider.shared();
  const auto& options = provider.options();
  auto snapshot = auth_snapshot(shared.auth);
  // The loop works on this copy, so a refreshed token takes effect when the request is rebuilt at
  // the top.
  std::string token = std::move(snapshot.access_token);
  bool refreshed = false;
  for (;;) {
    auto request = build_ws_request(options.base_url, options.organization, options.headers, token);
    if (!request.ok()) co_return std::move(request).error();
    auto opened = co_await open_websocket(std::move(request.value()), client);
    if (auto* connection = std::get_if<ResponsesWsConnection>(&opened)) {
      // The streak counts handshake EOFs in a row, so a success starts it again from zero.
      shared.handshake_eof_streak.store(0);
      log::debug(kTarget, "openai-responses: websocket connected");
      co_return std::move(*connection);
    }
    auto& failure = std::get<WsConnectFailure>(opened);
    // A status is present only when the server answered the upgrade with one. Statuses not handled
    // in this block, 500 for example, fall through and are judged by the failure's reason.
    if (failure.status) {
      const auto status = *failure.status;
      const std::string status_text = std::to_string(status);
      if (status == 401 || status == 403) {
        // An HTTP answer proves that the handshake was not cut off, so the EOF streak ends here.
        shared.handshake_eof_streak.store(0);
        // The refreshed flag limits this to one refresh; a second 401 or 403 becomes an
        // unauthorized error.
        if (snapshot.has_refresher && !refreshed) {
          log::warn(kTarget, "openai-responses: ws handshake unauthorized, refreshing token and retrying once",
                    {{"status", status_text}});
          auto fresh = co_await refresh_access_token(shared.auth);
          if (!fresh.ok()) co_return std::move(fresh).error();
          token = std::move(fresh.value());
          refreshed = true;
          continue;
        }
        std::string phrase(status_reason_phrase(status));
        co_return ModelClientError::unauthorized("ws connect: HTTP error: " + status_text + " " +
                                                 (phrase.empty() ? std::string("Unauthorized") : phrase));
      }
      // These answers are taken to mean that the endpoint does not offer the upgrade, so the
      // fallback is engaged for the provider and not just for this request.
      if (status == 400 || status == 404 || status == 426 || status == 501) {
        log::warn(kTarget,
                  "openai-responses: ws upgrade refused, falling back to HTTP/SSE — will retry WS once after "
                  "recovery interval",
                  {{"status", status_text}});
        engage_http_fallback(shared);
        co_return ModelClientError::bad_request("ws upgrade refused (HTTP " + status_text + "), falling back to HTTP");
      }
    }
    std::string text = "ws connect: " + failure.text;
    const bool transient = failure.reason == TransportReason::Broken || failure.reason == TransportReason::HandshakeEof;
    if (failure.reason == TransportReason::HandshakeEof) {
      // Records this EOF; a true result means that enough have piled up to switch to HTTP/SSE.
      // Otherwise the failure is returned below as an ordinary transient one.
      if (record_handshake_eof(shared, text)) {
        co_return ModelClientError::http("ws handshake EOF burst, switching to HTTP/SSE: " + text);
      }
    } else if (transient) {
      // Only a Broken failure gets here. It interrupts a run of EOFs, while a failure of any other
      // reason leaves the streak as it was.
      shared.handshake_eof_streak.store(0);
    }
    if (transient) co_return ModelClientError::http(std::move(text));
    co_return ModelClientError::protocol(std::move(text));
  }
}

// What one turn task works with.
struct TurnContext {
  // Shared ownership of the provider and the session keeps both alive for the detached task after
  // the caller has let go of them.
  std::shared_ptr<const ResponsesProvider> provider;
  std::shared_ptr<WsSession> session;
  // Kept whole for the length of the task, because each attempt builds its input and frame from it
  // again.
  ModelRequest request;
  WsClientOptions client;
  WsRoadOptions road;
  TurnSender events;
};

// One attempt of a WebSocket turn: choose what to send, take the session's connection (connect
// when it is missing or dead), send the create frame, forward the answer's events.
async::Task<ModelResult<TurnAttemptOutcome>> send_responses_turn(TurnContext& t, bool full_replay,
                                                                 std::optional<CacheMissReason> reason) {
  const ResponsesProvider& provider = *t.provider;
  ResponsesChainState& chain = provider.chain();
  const auto& options = provider.options();
  // Chosen anew on every attempt, so that it reflects the chain as the previous attempt left it.
  TurnInput turn = choose_turn_input(chain, t.request, options.base_url, provider.session_cache_key(),
                                     options.priority_switch, full_replay, reason);
  // The frame is built now because parts of the turn are moved into the chain after the send.
  std::string frame = build_create_frame(t.request, turn, options.priority_switch);

  // Held until this attempt returns, across all its waits, so no other turn can read frames of
  // this answer. The delay between two attempts runs without it.
  async::Mutex::Guard guard = co_await t.session->slot.lock();
  auto& slot = t.session->connection;
  // The probe also throws away frames left over from before this turn, so the first frame read
  // after the send is not an old one.
  if (slot && !ws_connection_alive(*slot)) {
    log::debug(kTarget, "openai-responses: dropping dead ws between turns; will reconnect before send");
    slot.reset();
  }
  if (!slot) {
    auto connected = co_await connect_responses_websocket(provider, t.client);
    if (!connected.ok()) {
      auto error = std::move(connected).error();
      // These kinds are worth another attempt and count against the retry limit in
      // run_ws_turn_task. Other kinds end the turn.
      if (error.is(Kind::Transient) || error.is(Kind::Overloaded) || error.is(Kind::Http)) {
        log::warn(kTarget, "openai-responses: ws connect failed with transient error, will reconnect",
                  {{"error", error.display()}});
        co_return TurnAttemptOutcome::RetryTurn;
      }
      co_return error;
    }
    slot.emplace(std::move(connected.value()));
  }

  auto sent = co_await slot->send_text(std::move(frame));
  if (!sent.ok()) {
    std::string text = "ws send: " + sent.error().message();
    // The result owns its error, so its reason can still be read below once the connection is
    // gone.
    slot.reset();
    chain.discard_pending();
    // The connection had stopped before the write was confirmed. The last response id is kept for
    // the resend, while any other send failure forgets it and ends the turn.
    if (sent.error().reason == TransportReason::SendDisconnect) {
      log::warn(kTarget, "openai-responses: ws send failed, will reconnect and resend", {{"error", text}});
      co_return TurnAttemptOutcome::RetryTurn;
    }
    chain.set_last_response_id(std::nullopt);
    co_return ModelClientError::protocol(std::move(text));
  }
  // Staged only after a successful send and committed only when the answer has finished, so a
  // broken turn does not become the baseline of the next one. The turn's input and fingerprint are
  // moved out and must not be used after this.
  chain.stage_pending(std::move(turn.baseline_input), std::move(turn.fingerprint));

  ResponsesStreamState state;
  WsTurnClock clock(WsTurnDeadlines{options.deadlines.idle, options.deadlines.data});
  // Leaves nothing that a later attempt could build on: the connection may still carry the rest of
  // this answer, and the response id and staged input belong to a response that did not finish. It
  // destroys the object in the slot, so each caller returns right after it.
  auto broken = [&] {
    slot.reset();
    chain.set_last_response_id(std::nullopt);
    chain.discard_pending();
  };
  for (;;) {
    // One frame can yield several events. They are all forwarded before the finished flag is
    // looked at, so the last events of an answer are not lost.
    while (!state.pending_events.empty()) {
      ModelStreamEvent event = std::move(state.pending_events.front());
      state.pending_events.pop_front();
      // The id is copied into the chain before the send, because the pointer refers into the event
      // that the send moves away. Ids without the "resp_" prefix are not recorded.
      if (const auto* start = std::get_if<event::MessageStart>(&event); start && start->id.rfind("resp_", 0) == 0) {
        chain.set_last_response_id(start->id);
      }
      if (!co_await t.events.send(std::move(event))) {
        // Nobody reads the answer any more. A response still arriving would otherwise be read
        // by the session's next turn as its own: drop the connection and the chain with it.
        if (!state.finished) broken();
        co_return TurnAttemptOutcome::Completed;
      }
    }
    // Reached with the queue empty, so the chain is committed only after every event was handed
    // over. The connection stays in the slot for the next turn.
    if (state.finished) {
      chain.commit_pending();
      co_return TurnAttemptOutcome::Completed;
    }

    auto next = co_await next_turn_frame(*slot, clock);
    // The error is an idle timeout or a data stall. run_ws_turn_task tells them apart from final
    // errors by their reason and retries both.
    if (!next.ok()) {
      broken();
      co_return std::move(next).error();
    }
    // The outer test covers a stopped task, the rest a close frame. A finished answer has already
    // returned above, so either one means that the answer was cut short.
    const bool closed = !next.value() || (std::holds_alternative<WsMessage>(**next) &&
                                          std::get<WsMessage>(**next).kind == WsMessage::Kind::Close);
    if (closed) {
      broken();
      log::warn(
          kTarget,
          "openai-responses: ws closed before response.completed; treating as mid-stream break and retrying turn");
      co_return TurnAttemptOutcome::RetryTurn;
    }
    // The pointer refers into the local result and not into the connection, so it stays valid
    // after broken().
    if (const auto* failure = std::get_if<WsReadError>(&**next)) {
      broken();
      std::string text = "websocket error: " + failure->text;
      if (failure->reason == TransportReason::Broken) {
        log::warn(kTarget, "openai-responses: transient WS frame error, will retry", {{"error", text}});
        co_return TurnAttemptOutcome::RetryTurn;
      }
      co_return ModelClientError::http(std::move(text));
    }
    const auto& message = std::get<WsMessage>(**next);
    // Binary, ping and pong frames carry nothing for the answer. The wait for the next frame has
    // already counted them against the time limits.
    if (message.kind != WsMessage::Kind::Text) continue;
    // The frame is read once: for its type, for the chain's record of output items (before the
    // answer sees it) and for the answer. A frame that does not parse has no type and fails in
    // the dispatcher with the frame-parse error.
    auto frame = json::parse(message.payload);
    if (frame) chain.record_parsed_output_item_done(*frame);
    auto dispatched = frame ? dispatch_parsed_event(state, frame_event_type(*frame), *frame)
                            : dispatch_event(state, "", message.payload);
    if (dispatched.ok()) continue;

    auto error = std::move(dispatched).error();
    const char* replay_reason = nullptr;
    // Once the full history has been sent, these errors can no longer be cured by sending it
    // again. This test keeps the turn from asking for a replay twice.
    if (!full_replay) {
      if (error.reason() == ModelClientError::Reason::PreviousResponseMissing) {
        replay_reason = "openai-responses: previous_response_id rejected; retrying turn with full replay";
      } else if (is_unanchored_tool_output(error)) {
        replay_reason =
            "openai-responses: function_call_output was not anchored in server chain; retrying turn with full replay";
      } else if (error.context_overflow()) {
        replay_reason =
            "openai-responses: context window exceeded with server-side history; retrying turn with full replay "
            "(pruned messages)";
      }
    }
    if (replay_reason) {
      log::warn(kTarget, replay_reason, {{"error", error.display()}});
      // Clears the whole chain, where broken() only forgets the last id and the staged input,
      // since the replay must not lean on anything the server remembers.
      chain.clear();
      slot.reset();
      co_return TurnAttemptOutcome::ReplayInFull;
    }
    broken();
    if (error.is(Kind::Transient) || error.is(Kind::Overloaded) || error.is(Kind::Http)) {
      log::warn(kTarget, "openai-responses: transient error from server, will retry WS turn",
                {{"error", error.display()}});
      co_return TurnAttemptOutcome::RetryTurn;
    }
    co_return error;
  }
}

// Repeats attempts until one completes, a final error arises or the reader has gone. The stream
// reports a failure as its last item, because the call that opened it returned long before.
async::Task<void> run_ws_turn_task(std::shared_ptr<TurnContext> t) {
  const ResponsesProvider& provider = *t->provider;
  bool full_replay = false;
  std::optional<CacheMissReason> reason;
  std::uint32_t retries = 0;
  std::optional<ModelClientError> final_error;
  // What the attempt being retried ran into, for the user waiting on the retry.
  std::string last_failure;
  auto clear_notifier = [&] {
    if (auto notifier = provider.retry_notifier()) notifier->clear();
  };
  for (;;) {
    if (t->events.receiver_gone()) co_return;  // nobody reads the answer any more
    auto attempt = co_await send_responses_turn(*t, full_replay, reason);
    last_failure.clear();
    if (attempt.ok()) {
      if (attempt.value() == TurnAttemptOutcome::Completed) {
        clear_notifier();
        break;
      }
      if (attempt.value() == TurnAttemptOutcome::ReplayInFull) {
        // Stays set for all later attempts of this turn. The retry count starts over, so the
        // replay gets the full number of retries; this happens at most once, since a full replay
        // does not ask for another.
        full_replay = true;
        reason = CacheMissReason::RetryWithoutPreviousResponseId;
        retries = 0;
        continue;
      }
    } else {
      auto error = std::move(attempt).error();
      last_failure = error.message();
      if (error.reason() == ModelClientError::Reason::IdleTimeout) {
        log::warn(kTarget, "openai-responses: ws frame idle timeout before response.completed; retrying turn",
                  {{"error", error.display()}});
      } else if (error.reason() == ModelClientError::Reason::DataStall) {
        log::warn(kTarget,
                  "openai-responses: server kept the ws alive via keepalive but sent no response frames; treating as "
                  "mid-stream break and retrying turn",
                  {{"error", error.display()}});
      } else {
        // Errors that an attempt returns are final except for the two timeouts above; other
        // retryable failures arrive as RetryTurn.
        final_error = std::move(error);
        break;
      }
    }

    // The fallback may have been engaged by this very attempt, for example by an EOF burst while
    // reconnecting, or by another turn of the provider. Checking before the count avoids a delay
    // that would lead nowhere.
    if (provider.shared().http_fallback_active.load()) {
      clear_notifier();
      log::warn(
          kTarget,
          "openai-responses: HTTP/SSE fallback engaged mid-WS-retry; abandoning WS retry loop so the next request "
          "routes via HTTP");
      final_error = ModelClientError::transient("ws fallback engaged, abandoning WS retry loop");
      break;
    }
    // The first attempt is not a retry, so up to kWsTurnRetries + 1 attempts run before giving up,
    // not counting those before a switch to full replay.
    if (++retries > kWsTurnRetries) {
      clear_notifier();
      final_error = ModelClientError::transient("websocket retries exhausted");
      break;
    }
    if (auto notifier = provider.retry_notifier()) notifier->report_attempt(retries, kWsTurnRetries, last_failure);
    auto delay = ws_retry_delay(retries);
    log::warn(kTarget, "openai-responses: retrying WS turn after transient failure",
              {{"attempt", std::to_string(retries)},
               {"max", std::to_string(kWsTurnRetries)},
               {"delay_ms", std::to_string(delay.count())}});
    // A sleep function given in the options replaces the runtime's timer and receives the same
    // delay.
    if (t->road.retry_sleep) {
      co_await t->road.retry_sleep(delay);
    } else {
      co_await async::sleep(delay);
    }
  }
  // The result is ignored: if the reader has gone, there is nobody left to tell.
  if (final_error) co_await t->events.send(std::move(*final_error));
}

class ResponsesWebSocketRoad final : public WebSocketRoad {
 public:
  explicit ResponsesWebSocketRoad(WsRoadOptions options) : options_(std::move(options)) {}

  // The handle hides its type, but the shared pointer still destroys a WsSession correctly.
  // open_turn_stream and close_connection cast it back, so they must be given only handles made
  // here.
  std::shared_ptr<void> new_session() const override { return std::make_shared<WsSession>(); }

  async::Task<ModelResult<ModelStream>> open_turn_stream(std::shared_ptr<const ResponsesProvider> provider,
                                                         http::Client http, ModelRequest request) const override {
    auto session = std::static_pointer_cast<WsSession>(provider->ws_session());
    // Without a session there is nowhere to keep a connection, so the request goes over HTTP.
    if (!session) co_return co_await send_responses_http(provider, std::move(http), std::move(request));
    auto client = client_options_for(*provider, options_);

    // Connecting before the stream exists lets a refused or failed connection be returned from
    // this call, or be replaced by HTTP, instead of surfacing inside the stream.
    async::Mutex::Guard guard = co_await session->slot.lock();
    // Only a missing connection is opened here. One that died between turns is found and replaced
    // by the attempt itself.
    if (!session->connection) {
      auto connected = co_await connect_responses_websocket(*provider, client);
      if (connected.ok()) {
        session->connection.emplace(std::move(connected.value()));
      } else if (provider->shared().http_fallback_active.load()) {
        // The upgrade was refused (or EOFs piled up): this request goes over HTTP/SSE at once.
        co_return co_await send_responses_http(provider, std::move(http), std::move(request));
      } else {
        co_return std::move(connected).error();
      }
    }
    // The turn task takes this same lock for its attempt, so it is released before the task
    // starts.
    guard.unlock();

    auto [sender, receiver] = async::bounded_channel<StreamItem>(kEventChannelCapacity);
    // The sender is moved in, so the context holds the only one and the channel's sending side
    // ends with the task.
    auto context = std::shared_ptr<TurnContext>(
        new TurnContext{provider, session, std::move(request), client, options_, std::move(sender)});
    // Detached because the answer outlives this call; the task holds everything it needs through
    // its context.
    async::spawn(run_ws_turn_task(std::move(context))).detach();
    co_return ModelStream(std::make_unique<TurnEventStream>(std::move(receiver)));
  }

  void close_connection(const std::shared_ptr<void>& session_handle) const override {
    auto session = std::static_pointer_cast<WsSession>(session_handle);
    if (!session) return;
    // This function cannot wait, so it only tries the lock. While a turn holds the slot, the
    // connection is left in place.
    if (auto guard = session->slot.try_lock()) session->connection.reset();
  }

 private:
  WsRoadOptions options_;
};

}  // namespace

// Doubles from 500 ms: retry 1 waits 500 ms, retry 2 1000 ms, retry 6 16000 ms, and from retry 7
// on it stays at 32000 ms.
std::chrono::milliseconds ws_retry_delay(std::uint32_t retry) {
  // Zero is treated as the first retry; otherwise the unsigned subtraction below would wrap
  // around.
  if (retry == 0) retry = 1;
  // The cap equals what the shift gives for 7 (500 << 6), and it keeps large counts from shifting
  // too far.
  if (retry >= 7) return std::chrono::milliseconds(32000);
  return std::chrono::milliseconds(500LL << (retry - 1));
}

std::shared_ptr<const WebSocketRoad> make_websocket_road(WsRoadOptions options) {
  return std::make_shared<ResponsesWebSocketRoad>(std::move(options));
}

// Carries over the HTTP client's extra certificate file, so both transports accept the same
// additional authority. The other options keep their defaults.
WsRoadOptions ws_road_options_for(const http::Client& http) {
  WsRoadOptions options;
  options.extra_ca_file = http.options().extra_ca_file;
  return options;
}

}  // namespace tavik::api::openai_responses
