#pragma once
// What a failed WebSocket write, connect or frame read means for the Responses transport: the
// error texts of the operating system, TLS and the WebSocket client are read for a few phrases
// that say "the connection broke, try again on a new one". A text that matches nothing is a real
// failure and is reported, never retried.
//
// All matching lower-cases ASCII capitals only (A..Z); every other byte, non-ASCII included,
// is compared as it is. Pure functions; they never fail.
//
// `transport_error_text` turns an Asio, Beast or OpenSSL error code into such a text: codes
// that mean a broken connection get the phrase the classifiers look for, so that retry decisions
// do not depend on how a library words its messages.

#include <string>
#include <string_view>

namespace boost::system {
class error_code;
}

namespace tavik::api::openai_responses {

// A failed write of a request: "sending after closing", "connection reset", "broken pipe",
// "not connected".
bool is_ws_send_disconnect(std::string_view error_text);

// A failed connect or frame read worth a new connection: a TLS or stream EOF, a reset, a broken
// pipe, a time-out, a temporarily unavailable resource, or the Windows socket errors
// 10060/10054/10053.
bool is_transient_ws_error(std::string_view error_text);

// A connect error text that reports the peer ending the TLS handshake or the stream early
// ("tls handshake eof", "unexpected eof", "unexpectedeof", "close_notify"); counted towards
// the switch to HTTP.
bool is_tls_handshake_eof(std::string_view error_text);

// A server error event saying the requested model is not available: "<code> <message>" holds
// "model" and one of "not supported", "unsupported", "does not exist", "unknown model",
// "invalid model".
bool is_model_not_supported(std::string_view code, std::string_view message);

// Where a transport error happened; an EOF means different things in each.
enum class TransportPhase {
  Resolve,  // name resolution
  Connect,  // TCP connect
  Tls,      // TLS handshake
  Upgrade,  // the WebSocket upgrade request and its answer
  Read,     // reading a frame
  Write,    // writing a frame
};

// What a failed connect, read or write means for the connection, decided once where the failure
// arrives (from the marker phrases its text carries), so that the road chooses by it:
//   Failed          a real failure: reported, never retried
//   Broken          the connection broke: worth a new connection
//   HandshakeEof    the peer ended the TLS handshake or the stream early (a connect; also broken)
//   SendDisconnect  a write found the connection gone: reconnect and resend
enum class TransportReason { Failed, Broken, HandshakeEof, SendDisconnect };
TransportReason transport_reason(std::string_view error_text, TransportPhase phase);

// A readable text for `ec`, carrying the marker phrase above when the code means a broken or
// timed-out connection: EOF ("tls handshake eof" during the TLS handshake, "unexpected eof"
// elsewhere), a truncated TLS stream ("unexpected eof ... close_notify"), a reset or aborted
// connection ("connection reset"), a broken pipe, a time-out ("timed out"), a try-again
// condition ("temporarily unavailable"), a write after close ("sending after closing").
// Other codes give the library's own message and the category name and value.
std::string transport_error_text(const boost::system::error_code& ec, TransportPhase phase);

}  // namespace tavik::api::openai_responses
