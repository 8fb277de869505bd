#pragma once
// The scripted model server's Responses API over WebSocket: a loopback WebSocket server that
// answers each "response.create" frame with the next scripted response of a ModelServer (the
// same queue its HTTP routes use), rendered as Responses events, one text frame each. Frames are
// recorded on the ModelServer (method "WS", the upgrade's target and headers, the frame as the
// body). Plain HTTP requests to the same port are relayed to the ModelServer, so that one base
// URL serves the WebSocket and the HTTP/SSE fallback alike.
//
// Script mapping: an error status becomes an "error" event carrying the status and the error
// object; `disconnect_after_events` ends the connection after that many events (a close frame);
// `hang` and `responses.keepalive_stall` keep the connection open with pings only;
// `delay_between_events` paces the frames. `ws()` scripts upgrades (401, 426, dropped
// handshakes) and records what the server saw.

#include <memory>
#include <string>

#include "support/model_server/model_server.hpp"
#include "support/ws_server/ws_server.hpp"

namespace tavik::testing {

class ModelWebSocketServer {
 public:
  explicit ModelWebSocketServer(ModelServer& script, bool tls = false);
  ~ModelWebSocketServer();
  ModelWebSocketServer(const ModelWebSocketServer&) = delete;
  ModelWebSocketServer& operator=(const ModelWebSocketServer&) = delete;

  // What a provider's base URL should be ("http://127.0.0.1:<port>/v1", https with TLS).
  std::string base_url() const;
  std::uint16_t port() const;
  WsServer& ws() { return *ws_; }

 private:
  ModelServer& script_;
  std::unique_ptr<WsServer> ws_;
};

// The WebSocket form of one scripted answer (exposed for tests of the mapping).
WsTurnScript responses_ws_turn(const ScriptedResponse& response, const std::string& request_text, std::size_t number);

}  // namespace tavik::testing
