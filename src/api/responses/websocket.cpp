// The Beast half of the WebSocket client: opening a connection and the I/O task that owns it.
// Every Beast and Asio SSL template lives in this one translation unit.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "api/responses/transport_error.hpp"
#include "api/responses/websocket.hpp"
#include "api/responses/websocket_task_flags.hpp"

namespace tavik::api::openai_responses {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Awaiting with this token yields the error code as the first tuple element instead of throwing,
// so failures are handled where they occur.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kWriteBufferBytes = std::size_t{256} * 1024;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

// The socket and what must live as long as it; shared by the task's reader and writer.
template <class Ws>
struct Session {
  // The context comes first and the rest goes to the stream's constructor: (nullptr, executor) for
  // plain, (ctx, executor, *ctx) for TLS.
  template <class... Args>
  explicit Session(std::shared_ptr<asio::ssl::context> c, Args&&... args)
      : ctx(std::move(c)), ws(std::forward<Args>(args)...) {}
  // Declared before ws so that it is destroyed after the stream that uses it.
  std::shared_ptr<asio::ssl::context> ctx;  // null without TLS
  Ws ws;
};

// Shared by both loops: the writer waits on rx and the reader closes it, which is how the reader
// stops the writer.
struct CommandInbox {
  async::Receiver<detail::WsCommand> rx;
};

// Works on the TCP socket below TLS and WebSocket. Errors are ignored because the peer may already
// have ended the connection.
void close_socket(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

// Turns incoming frames into events until a close, an error or a refused send. It is the side that
// closes the inbox, so the writer cannot go on waiting once nothing is read any more.
template <class Ws>
async::Task<void> reader_loop(std::shared_ptr<Session<Ws>> s, async::Sender<WsEvent> events,
                              std::shared_ptr<CommandInbox> inbox, std::shared_ptr<detail::WsTaskFlags> flags,
                              std::shared_ptr<bool> closing) {
  beast::flat_buffer buffer;
  for (;;) {
    // async_read appends to the buffer, so without this a message would start with the bytes of
    // the one before.
    buffer.clear();
    auto [ec, n] = co_await s->ws.async_read(buffer, kTuple);
    (void)n;
    if (ec == websocket::error::closed) {
      const auto& reason = s->ws.reason();
      events.send(WsMessage{WsMessage::Kind::Close, std::string(reason.reason.c_str()),
                            static_cast<std::uint16_t>(reason.code)});
      break;
    }
    if (ec) {
      // When the writer has shut the socket itself, the resulting read error is expected and is
      // not reported.
      if (!*closing) {
        std::string text = transport_error_text(ec, TransportPhase::Read);
        // The reason is worked out before the text is moved into the event.
        const TransportReason reason = transport_reason(text, TransportPhase::Read);
        events.send(WsReadError{std::move(text), reason});
      }
      break;
    }
    WsMessage message{s->ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                      beast::buffers_to_string(buffer.data()), 0};
    if (!events.send(std::move(message))) break;
  }
  // Later writes fail at once; a writer waiting for a command wakes up and stops.
  inbox->rx.close();
  // Clears the callback, which holds its own copy of the event sender. Otherwise that copy would
  // live as long as the session, which the writer may still hold.
  s->ws.control_callback();
  flags->reader_done = true;
}

// Sends one command at a time and answers each through its reply. The next command is taken only
// after the previous write has completed, as Beast allows one outstanding write per stream.
template <class Ws>
async::Task<void> writer_loop(std::shared_ptr<Session<Ws>> s, std::shared_ptr<CommandInbox> inbox,
                              std::shared_ptr<detail::WsTaskFlags> flags, std::shared_ptr<bool> closing) {
  for (;;) {
    auto command = co_await inbox->rx.recv();
    if (!command) break;
    s->ws.text(true);
    // The buffer only points into command->text; command stays in this coroutine's frame until the
    // write completes.
    auto [ec, n] = co_await s->ws.async_write(asio::buffer(command->text), kTuple);
    (void)n;
    if (ec) {
      std::string text = transport_error_text(ec, TransportPhase::Write);
      const TransportReason reason = transport_reason(text, TransportPhase::Write);
      command->reply.send(WsSendResult{WsSendFailure{std::move(text), reason}});
      break;
    }
    command->reply.send(WsSendResult{});
  }
  // If the reader has already ended, no read is pending, and the socket closes when the last
  // reference to the session goes.
  if (!flags->reader_done) {
    // The handle was dropped (or a write failed): end the read that is still pending.
    *closing = true;
    close_socket(beast::get_lowest_layer(s->ws));
  }
  flags->writer_done = true;
}

// Starts the connection's task on the running loop and returns its handle at once.
template <class Ws>
ResponsesWsConnection spawn_ws_connection(std::shared_ptr<Session<Ws>> s) {
  auto [command_tx, command_rx] = async::channel<detail::WsCommand>();
  auto [event_tx, event_rx] = async::channel<WsEvent>();
  auto inbox = std::make_shared<CommandInbox>(CommandInbox{std::move(command_rx)});
  auto flags = std::make_shared<detail::WsTaskFlags>();
  auto closing = std::make_shared<bool>(false);
  // Pings are answered by the stream itself (same payload) while the reader reads; they and
  // pongs are reported as events.
  s->ws.control_callback([events = event_tx](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) {
      events.send(WsMessage{WsMessage::Kind::Ping, std::string(payload), 0});
    } else if (kind == websocket::frame_type::pong) {
      events.send(WsMessage{WsMessage::Kind::Pong, std::string(payload), 0});
    }
  });
  // Both loops are detached and keep the session, inbox and flags alive through their shared
  // pointers; the returned handle does not hold the session.
  async::spawn(reader_loop<Ws>(s, std::move(event_tx), inbox, flags, closing)).detach();
  async::spawn(writer_loop<Ws>(s, inbox, flags, closing)).detach();
  return ResponsesWsConnection(std::move(command_tx), std::move(event_rx), flags);
}

// For failures without an HTTP answer, hence the empty status.
WsConnectFailure failure(const boost::system::error_code& ec, TransportPhase phase) {
  std::string text = transport_error_text(ec, phase);
  const TransportReason reason = transport_reason(text, phase);
  return WsConnectFailure{std::nullopt, std::move(text), reason};
}

WsConnectFailure timed_out(TransportPhase phase) { return failure(asio::error::timed_out, phase); }

// Host and port are taken by value so that they live in the coroutine's frame during the lookup.
async::Task<std::variant<tcp::resolver::results_type, boost::system::error_code>> resolve(std::string host,
                                                                                          std::string port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, port, kTuple);
  if (ec) co_return ec;
  co_return results;
}

// Request and options are references into the frame of open_websocket, which awaits this call and
// so outlives it.
template <class Ws>
async::Task<std::variant<ResponsesWsConnection, WsConnectFailure>> upgrade(std::shared_ptr<Session<Ws>> s,
                                                                           const WsUpgradeRequest& request,
                                                                           Clock::time_point deadline,
                                                                           const WsClientOptions& options) {
  // The stream's own handshake timer bounds the upgrade; the TCP timer is off from here on so
  // that it never cuts a long turn.
  beast::get_lowest_layer(s->ws).expires_never();
  // The cast drops fractions, so less than 1 ms left counts as timed out. With 4 s of a 15 s
  // connect timeout spent, 11 s remain, and a handshake timeout of 10 s would be the limit used.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) co_return timed_out(TransportPhase::Upgrade);
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = std::min(left, options.handshake_timeout);
  // With no idle limit, a long silence between frames does not end the connection.
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  s->ws.set_option(limits);
  // A client masks each frame through this buffer and writes it piece by piece; with Nagle's
  // algorithm on, small pieces wait for the peer's delayed ACK (40 ms per request frame).
  // Requests up to this size leave in one write.
  s->ws.write_buffer_bytes(kWriteBufferBytes);
  // The stream stores the decorator and may outlive the request, so the headers are copied into
  // it. Since set replaces, the last of two equal names wins.
  auto headers = request.headers;
  s->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
    for (const auto& [name, value] : headers) r.set(name, value);
  }));
  // A colon in the host means an IPv6 literal, which needs brackets in the Host header. "::1" with
  // port "8080" gives "[::1]:8080"; port "443" with TLS or "80" without is left out.
  std::string host = request.host.find(':') != std::string::npos ? "[" + request.host + "]" : request.host;
  if (request.port != (request.tls ? "443" : "80")) host += ":" + request.port;
  websocket::response_type response;
  auto [ec] = co_await s->ws.async_handshake(response, host, request.target, kTuple);
  // The server answered with HTTP but did not switch protocols. Its status is passed on, and the
  // server's own reason text is used only when status_reason_phrase has none.
  if (ec == websocket::error::upgrade_declined) {
    auto status = static_cast<std::uint16_t>(response.result_int());
    std::string reason(status_reason_phrase(status));
    if (reason.empty()) reason = std::string(response.reason());
    co_return WsConnectFailure{status, "HTTP error: " + std::to_string(status) + (reason.empty() ? "" : " " + reason)};
  }
  if (ec) co_return failure(ec, TransportPhase::Upgrade);
  co_return spawn_ws_connection(std::move(s));
}

}  // namespace

// One deadline, fixed at the start, covers the lookup, connect, TLS handshake and upgrade, so a
// slow step leaves less time for those after it.
async::Task<std::variant<ResponsesWsConnection, WsConnectFailure>> open_websocket(WsUpgradeRequest request,
                                                                                  WsClientOptions options) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + options.connect_timeout;

  tcp::resolver::results_type endpoints;
  {
    auto left = deadline - Clock::now();
    auto resolved = co_await async::timeout(left, resolve(request.host, request.port));
    // An empty result means the time ran out; a failed lookup arrives as an error code inside the
    // variant.
    if (!resolved) co_return timed_out(TransportPhase::Resolve);
    if (auto* ec = std::get_if<boost::system::error_code>(&*resolved)) co_return failure(*ec, TransportPhase::Resolve);
    endpoints = std::get<tcp::resolver::results_type>(std::move(*resolved));
  }

  if (!request.tls) {
    auto s = std::make_shared<Session<PlainWs>>(nullptr, executor);
    auto& tcp_stream = beast::get_lowest_layer(s->ws);
    // An absolute time, so it bounds the whole connect even when several endpoints are tried in
    // turn.
    tcp_stream.expires_at(deadline);
    auto [ec, endpoint] = co_await tcp_stream.async_connect(endpoints, kTuple);
    (void)endpoint;
    if (ec) co_return failure(ec, TransportPhase::Connect);
    co_return co_await upgrade<PlainWs>(std::move(s), request, deadline, options);
  }

  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ctx_ec;
  ctx->set_default_verify_paths(ctx_ec);
  if (!options.extra_ca_file.empty()) {
    // Adds to the default certificate paths rather than replacing them. A file that cannot be
    // loaded fails here, before any connection is made.
    ctx->load_verify_file(options.extra_ca_file, ctx_ec);
    if (ctx_ec) {
      co_return WsConnectFailure{std::nullopt,
                                 "cannot read the CA file " + options.extra_ca_file + ": " + ctx_ec.message()};
    }
  }
  // Set before the stream is built, because a new SSL object copies the verify mode from its
  // context.
  ctx->set_verify_mode(asio::ssl::verify_peer);
  auto s = std::make_shared<Session<TlsWs>>(ctx, executor, *ctx);
  auto& tls = s->ws.next_layer();
  // The name travels in the first handshake message, so it must be set before async_handshake.
  if (!SSL_set_tlsext_host_name(tls.native_handle(), request.host.c_str())) {
    co_return WsConnectFailure{std::nullopt, "tls: cannot set the server name " + request.host};
  }
  // Chain verification alone would accept a valid certificate issued for another host; this also
  // ties it to the requested name.
  tls.set_verify_callback(asio::ssl::host_name_verification(request.host));
  auto& tcp_stream = beast::get_lowest_layer(s->ws);
  tcp_stream.expires_at(deadline);
  {
    auto [ec, endpoint] = co_await tcp_stream.async_connect(endpoints, kTuple);
    (void)endpoint;
    if (ec) co_return failure(ec, TransportPhase::Connect);
  }
  {
    // Runs over tcp_stream, so the expiry set before the connect still applies here; upgrade then
    // switches it off.
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple);
    if (ec) co_return failure(ec, TransportPhase::Tls);
  }
  co_return co_await upgrade<TlsWs>(std::move(s), request, deadline, options);
}

}  // namespace tavik::api::openai_responses
