#pragma once
// The WebSocket client of the Responses transport: the endpoint and upgrade request, opening a
// connection (TCP, TLS for "wss", the upgrade) within a time limit, and the handle of an open
// connection whose one background task owns the socket.
//
// The handle (`ResponsesWsConnection`) is what a session keeps between turns. Writes go to the
// task as commands and are answered one by one; everything the task reads (text, binary, ping,
// pong, close, or the error that ended reading) comes back in order as `WsEvent`s. Pings are
// answered by the client before the ping is reported. Dropping the handle ends the task and
// closes the socket.
//
// Failure texts come from `transport_error_text` (transport_error.hpp), so that the phrase
// classifiers there decide retries whatever library produced the error.
//
// Loop thread only (the handle's operations are coroutines of the runtime).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/error.hpp"
#include "api/responses/transport_error.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::api::openai_responses {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The Responses endpoint of a base URL: trailing slashes removed, "/responses" appended unless
// the URL already ends with it ("" and "///" give "/responses").
std::string responses_endpoint_url(std::string_view base_url);

// A WebSocket upgrade request: where to connect and the headers to send (beyond the client's
// own Host, Upgrade, Connection, Sec-WebSocket-Key and Sec-WebSocket-Version).
struct WsUpgradeRequest {
  bool tls = false;     // "wss"
  std::string host;     // as written in the URL (brackets removed from an IPv6 literal)
  std::string port;     // "443"/"80" when the URL names none
  std::string target;   // path and query, at least "/"
  HeaderPairs headers;  // one entry per name (names compared without regard to case)

  std::string url() const;
  // Replaces any header of the same name.
  void set_header(std::string name, std::string value);
  const std::string* header(std::string_view name) const;
};

// The request for `url` ("ws://" or "wss://", host, optional port, path and query); an error
// text names what is wrong with the URL.
Result<WsUpgradeRequest> parse_ws_url(std::string_view url);

// Valid header texts: a name is a non-empty token (RFC 9110); a value holds no byte 0x00-0x08,
// 0x0A-0x1F or 0x7F.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// The upgrade request of the Responses endpoint: the scheme becomes "wss"/"ws" for
// "https://"/"http://" (case-sensitive; anything else is kept and must already be ws/wss),
// Authorization "Bearer <token>", the organization header when it is a valid value, then the
// extra headers in order, each replacing a header of its name; invalid extra headers are
// skipped. Errors: Protocol "ws request build: ..." or "ws auth header: ...".
ModelResult<WsUpgradeRequest> build_ws_request(std::string_view base_url,
                                               const std::optional<std::string>& organization,
                                               const HeaderPairs& extra_headers, std::string_view access_token);

// How the client connects. The whole open (resolve, TCP, TLS, upgrade) is bounded by
// `connect_timeout`; the upgrade exchange alone also by `handshake_timeout`.
struct WsClientOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(30)};
  // PEM file of certificates trusted besides the system's (tests use their own authority).
  std::string extra_ca_file;
};

// One message read from the connection, or the error that ended reading.
struct WsMessage {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;           // Close: the close reason text
  std::uint16_t close_code = 0;  // Close only (0 when the peer sent none)
};
struct WsReadError {
  std::string text;
  TransportReason reason = TransportReason::Failed;
};

// Why a write failed; `ok()` when it did not.
struct WsSendFailure {
  std::string text;
  TransportReason reason = TransportReason::Failed;
  const std::string& message() const { return text; }
};
struct WsSendResult {
  std::optional<WsSendFailure> failure;
  bool ok() const { return !failure; }
  const WsSendFailure& error() const { return *failure; }
};
using WsEvent = std::variant<WsMessage, WsReadError>;

namespace detail {
struct WsCommand {
  std::string text;
  async::OneshotSender<WsSendResult> reply;
};
struct WsTaskFlags;
}  // namespace detail

class ResponsesWsConnection {
 public:
  ResponsesWsConnection(async::Sender<detail::WsCommand> commands, async::Receiver<WsEvent> events,
                        std::shared_ptr<detail::WsTaskFlags> flags);
  ResponsesWsConnection(ResponsesWsConnection&&) noexcept;
  ResponsesWsConnection& operator=(ResponsesWsConnection&&) noexcept;
  ~ResponsesWsConnection();

  // Writes one text message and waits until it was flushed. After the task has stopped the
  // error text says "sending after closing" (a write classified as a reconnect-and-resend).
  async::Task<WsSendResult> send_text(std::string text);

  // The next event, or nullopt once the task has stopped and every event was taken.
  async::Task<std::optional<WsEvent>> recv();
  // recv() that gives up at `deadline` (outer nullopt); inner nullopt: the task stopped.
  async::Task<std::optional<std::optional<WsEvent>>> recv_until(std::chrono::steady_clock::time_point deadline);

  // True once the background task has stopped.
  bool task_finished() const;

 private:
  friend bool ws_connection_alive(ResponsesWsConnection& connection);
  async::Sender<detail::WsCommand> commands_;
  async::Receiver<WsEvent> events_;
  std::shared_ptr<detail::WsTaskFlags> flags_;
};

// Between turns: discards pending text, binary, ping and pong events; false when a close or an
// error is pending, or when the task stopped; never waits.
bool ws_connection_alive(ResponsesWsConnection& connection);

// The time limits of one turn's reading: a frame must come within `idle`, and a frame other
// than a ping or a pong within `data` of the send or of the last such frame; keepalives alone
// do not keep a turn going.
struct WsTurnDeadlines {
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
  std::chrono::milliseconds data{std::chrono::seconds(600)};
};

inline constexpr std::string_view kWsIdleTimeoutText = "websocket idle timeout waiting for frame";
inline constexpr std::string_view kWsDataStallText = "websocket data stall: keepalive frames only, no response frames";

// The data deadline of one turn; starts at construction (right after the send).
class WsTurnClock {
 public:
  explicit WsTurnClock(WsTurnDeadlines deadlines = {});
  // Every frame but a ping or a pong moves the data deadline.
  void saw(const WsEvent& event);
  std::chrono::steady_clock::time_point data_deadline() const { return data_deadline_; }
  const WsTurnDeadlines& deadlines() const { return deadlines_; }

 private:
  WsTurnDeadlines deadlines_;
  std::chrono::steady_clock::time_point data_deadline_;
};

// The next event of a turn within the clock's limits: the event; nullopt when the task has
// stopped; Http kWsDataStallText when the data deadline passed (only keepalives since the last
// real frame), Http kWsIdleTimeoutText when no frame came within the idle limit. The caller
// drops the connection on either error.
async::Task<ModelResult<std::optional<WsEvent>>> next_turn_frame(ResponsesWsConnection& connection, WsTurnClock& clock);

// Why an open failed: the server's HTTP status when it answered the upgrade with one, and a
// readable text either way ("HTTP error: 401 Unauthorized", "tls handshake eof: ...").
struct WsConnectFailure {
  std::optional<std::uint16_t> status;
  std::string text;
  TransportReason reason = TransportReason::Failed;
};

// Resolves, connects, runs TLS for "wss" (peer and host name verified) and the upgrade, then
// starts the connection's task. The runtime's loop thread only.
async::Task<std::variant<ResponsesWsConnection, WsConnectFailure>> open_websocket(WsUpgradeRequest request,
                                                                                  WsClientOptions options);

// The standard reason phrase of an HTTP status; empty for a status this table does not know.
std::string_view status_reason_phrase(std::uint16_t status);

}  // namespace tavik::api::openai_responses
