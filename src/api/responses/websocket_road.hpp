#pragma once
// The WebSocket road of the Responses provider: each session keeps one connection open across
// turns and chains its turns on the server (a filtered delta naming the previous response
// whenever the chain state allows it).
//
// A request waits for the session's connection slot, connects when the slot is empty (one token
// refresh on a 401/403 upgrade; a refused upgrade or a burst of handshake EOFs switches the
// provider to HTTP/SSE and this very request is answered that way), then a detached turn task
// runs attempts of the turn under its own retry loop (10 retries, 500 ms doubling to 32 s) and
// feeds a 64-item event channel that the returned stream reads. A retry after a broken
// connection, a stall or a server-side transient error starts the turn's events anew; a
// rejected previous response id, an unanchored tool output or a context overflow replays the
// full conversation at once.
//
// Installed by the wiring with `ResponsesProvider::set_websocket_road(make_websocket_road(...))`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/responses/provider.hpp"
#include "api/responses/websocket.hpp"

namespace tavik::api::openai_responses {

struct WsRoadOptions {
  // PEM file of certificates trusted besides the system's (the same file the HTTP client is
  // given, if any).
  std::string extra_ca_file;
  // Bounds the upgrade exchange; the whole open is bounded by the provider's connect time-out.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(30)};
  // How the turn task waits before a retry; tests shorten it. Must honour cancellation.
  std::function<async::Task<void>(std::chrono::milliseconds)> retry_sleep;
};

std::shared_ptr<const WebSocketRoad> make_websocket_road(WsRoadOptions options = {});

// The road's options for a provider whose HTTP/SSE requests go through `http`: the certificates
// that client trusts besides the system's are trusted by the WebSocket too, so the road and its
// fallback accept the same servers.
WsRoadOptions ws_road_options_for(const http::Client& http);

// How one attempt of a WebSocket turn ended, when it did not fail outright.
enum class TurnAttemptOutcome { Completed, ReplayInFull, RetryTurn };

// The delay before retry number `retry` (1-based): 500 ms doubled per retry, at most 32 s.
std::chrono::milliseconds ws_retry_delay(std::uint32_t retry);
inline constexpr std::uint32_t kWsTurnRetries = 10;

}  // namespace tavik::api::openai_responses
