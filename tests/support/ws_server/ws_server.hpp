#pragma once
// A loopback WebSocket server for tests (Beast, one thread per connection). Each connection's
// upgrade follows the next scripted handshake (accept, answer with an HTTP status, or drop the
// connection mid-handshake); each text message it receives is recorded and answered by the next
// scripted turn: a list of text frames, optionally followed by a close, a dropped connection,
// or a keepalive-only stall. With TLS it serves a certificate from a throw-away authority whose
// PEM file `ca_file()` names.
//
// Beast stays inside ws_server.cpp; this header is light.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::testing {

struct WsHandshakeScript {
  enum class Action {
    Accept,
    Status,       // answer the upgrade with `status` (and a small body)
    DropEarly,    // close the TCP connection before any TLS or HTTP byte is exchanged
    DropUpgrade,  // read the upgrade request, then close without answering
  };
  Action action = Action::Accept;
  int status = 0;
};

struct WsTurnScript {
  std::vector<std::string> events;  // text frames, in order
  std::chrono::milliseconds delay_between_events{0};
  // After this many events: end the connection (the rest is not sent).
  std::optional<std::size_t> end_after;
  bool close_frame = true;  // end with a close frame; false drops the TCP connection
  // After the events: send a ping every `ping_interval` and nothing else until the client goes.
  bool stall = false;
  std::chrono::milliseconds ping_interval{50};
  // A ping with this payload before the first event (the client's pong is recorded).
  std::optional<std::string> ping_first;
};

// The events, and nothing more.
WsTurnScript ws_frames(std::vector<std::string> events);
// The first `end_after` events, then the end of the connection (a close frame, or a dropped
// TCP connection when `close_frame` is false).
WsTurnScript ws_frames_then_end(std::vector<std::string> events, std::size_t end_after, bool close_frame);

struct WsRecordedUpgrade {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string* header(const std::string& name) const;  // case-insensitive
};

struct WsRecordedMessage {
  std::size_t connection = 0;  // 1 for the first accepted connection
  std::string text;
};

class WsServer {
 public:
  struct Options {
    bool tls = false;
    // Requests that are not WebSocket upgrades are relayed byte for byte to this loopback port
    // (an HTTP server speaking the same API), so that one base URL serves both transports.
    // 0: such requests get a 400.
    std::uint16_t forward_http_port = 0;
  };
  WsServer();
  explicit WsServer(Options options);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://localhost:<port>" with TLS (the certificate names
  // both 127.0.0.1 and localhost).
  std::string base_url() const;
  // With TLS: the authority's PEM file (removed with the server); empty otherwise.
  const std::string& ca_file() const;

  // Consumed one per accepted connection; an empty queue accepts.
  void push_handshake(WsHandshakeScript script);
  // Consumed one per received text message; an empty queue asks the turn handler, if any, and
  // otherwise answers nothing.
  void push_turn(WsTurnScript script);
  // Answers a message when the queue is empty (the model server renders its own script here).
  void set_turn_handler(std::function<std::optional<WsTurnScript>(const std::string& text)> handler);
  // Called for every upgrade request, before it is answered (not for relayed requests).
  void set_upgrade_observer(std::function<void(const WsRecordedUpgrade&)> observer);

  std::vector<WsRecordedUpgrade> upgrades() const;
  std::vector<WsRecordedMessage> messages() const;
  std::size_t connections() const;  // TCP connections accepted
  // Waits until at least `count` messages were received.
  bool wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const;
  // Pongs received (payloads), for keepalive tests.
  std::vector<std::string> pongs() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavik::testing
