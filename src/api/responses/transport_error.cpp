/*
 * Failure codes are first turned into text, and the retry decision is then read back out of that
 * text by substring search. transport_error_text puts a marker phrase in front of the library's
 * message, and transport_reason looks for those phrases in the list that fits the phase. The
 * phrases written there and the arrays here must therefore agree: rewording one side alone changes
 * what counts as a broken connection. Nothing is kept between calls.
 */
#include "api/responses/transport_error.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/error_code.hpp>

#include "platform/text/text.hpp"

namespace tavik::api::openai_responses {

namespace {


// Only the text is lower-cased, so the phrases themselves must be written in lower case to match.
template <std::size_t N>
bool contains_any(const std::string& lowered, const std::array<std::string_view, N>& phrases) {
  for (auto phrase : phrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 4> kSendDisconnect{"sending after closing", "connection reset", "broken pipe",
                                                          "not connected"};

// Holds the four phrases of kHandshakeEof too, so a text that counts as a handshake EOF also
// counts as transient.
constexpr std::array<std::string_view, 11> kTransient{
    "tls handshake eof", "connection reset",        "unexpected eof", "close_notify",   "unexpectedeof", "broken pipe",
    "timed out",         "temporarily unavailable", "os error 10060", "os error 10054", "os error 10053"};

constexpr std::array<std::string_view, 4> kHandshakeEof{"tls handshake eof", "unexpected eof", "unexpectedeof",
                                                        "close_notify"};

constexpr std::array<std::string_view, 5> kModelUnavailable{"not supported", "unsupported", "does not exist",
                                                            "unknown model", "invalid model"};

}  // namespace

bool is_ws_send_disconnect(std::string_view error_text) {
  return contains_any(text::ascii_lower(error_text), kSendDisconnect);
}

bool is_transient_ws_error(std::string_view error_text) { return contains_any(text::ascii_lower(error_text), kTransient); }

bool is_tls_handshake_eof(std::string_view error_text) { return contains_any(text::ascii_lower(error_text), kHandshakeEof); }

// The same text can mean different things by phase: "broken pipe" gives SendDisconnect for Write
// and Broken for Read, while "timed out" gives Failed for Write because kSendDisconnect lacks it.
TransportReason transport_reason(std::string_view error_text, TransportPhase phase) {
  switch (phase) {
    case TransportPhase::Write:
      return is_ws_send_disconnect(error_text) ? TransportReason::SendDisconnect : TransportReason::Failed;
    case TransportPhase::Read:
      return is_transient_ws_error(error_text) ? TransportReason::Broken : TransportReason::Failed;
    case TransportPhase::Resolve:
    case TransportPhase::Connect:
    case TransportPhase::Tls:
    case TransportPhase::Upgrade:
      break;
  }
  // Must come before the transient test, which matches these texts as well and would turn each
  // HandshakeEof into Broken.
  if (is_tls_handshake_eof(error_text)) return TransportReason::HandshakeEof;
  return is_transient_ws_error(error_text) ? TransportReason::Broken : TransportReason::Failed;
}

bool is_model_not_supported(std::string_view code, std::string_view message) {
  std::string joined(code);
  joined += ' ';
  joined += message;
  auto lowered = text::ascii_lower(joined);
  // Phrases such as "unsupported" are general, so "model" has to appear too. Code
  // "model_not_found" with an empty message is still false, since no phrase matches.
  if (lowered.find("model") == std::string::npos) return false;
  return contains_any(lowered, kModelUnavailable);
}

std::string transport_error_text(const boost::system::error_code& ec, TransportPhase phase) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  // On Linux a reset gives "connection reset: Connection reset by peer (system:104)" once marked.
  std::string base = ec.message() + " (" + ec.category().name() + ":" + std::to_string(ec.value()) + ")";
  auto marked = [&](std::string_view marker) { return std::string(marker) + ": " + base; };

  // The value of an SSL code is a packed OpenSSL error, so its reason bits are compared only after
  // the category is known to match.
  const bool ssl_category = ec.category() == asio::error::get_ssl_category();
  const bool plain_eof =
      ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == beast::http::error::partial_message;
  // TLS peer that went away without close_notify: Asio's own code, or OpenSSL 3's reason code
  // when the code comes straight from the library.
  const bool truncated =
      ec == asio::ssl::error::stream_truncated ||
      (ssl_category && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
  if (plain_eof || truncated) {
    if (phase == TransportPhase::Tls) {
      return marked(truncated ? "tls handshake eof (peer closed without close_notify)" : "tls handshake eof");
    }
    if (truncated) return marked("unexpected eof: TLS stream truncated without close_notify");
    if (phase == TransportPhase::Upgrade) return marked("unexpected eof during the websocket upgrade");
    return marked("unexpected eof");
  }
  if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
      ec == asio::error::network_reset) {
    return marked("connection reset");
  }
  if (ec == asio::error::broken_pipe || ec == asio::error::shut_down) return marked("broken pipe");
  if (ec == asio::error::timed_out || ec == beast::error::timeout) return marked("timed out");
  if (ec == asio::error::try_again || ec == asio::error::would_block || ec == asio::error::no_buffer_space ||
      ec == asio::error::host_not_found_try_again) {
    return marked("temporarily unavailable");
  }
  if (ec == asio::error::not_connected || ec == asio::error::bad_descriptor) {
    return marked("not connected");
  }
  // During a write the marker leads to SendDisconnect; "websocket closed" is in none of the lists.
  if (ec == beast::websocket::error::closed) {
    return phase == TransportPhase::Write ? marked("sending after closing") : marked("websocket closed");
  }
  return base;
}

}  // namespace tavik::api::openai_responses
