/*
 * Checks that failure texts and library error codes lead to the right retry decision. The
 * classifiers are tried on plain strings first. Then `transport_error_text` turns Boost and
 * OpenSSL codes into text, and the same classifiers must recover the right answer from that text.
 * Its wording is therefore a contract: a reworded marker would change what counts as transient.
 * The last test adds the phase, since `transport_reason` can judge one text differently for a
 * write, a read or a connect.
 */
#include "api/responses/transport_error.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace orr = tavik::api::openai_responses;
using orr::TransportPhase;

namespace {

// One text with the answer expected from the three classifiers. The flags are independent
// questions, not a ranking, so a text may set several of them or none.
struct TextCase {
  const char* text;
  bool send_disconnect;
  bool transient;
  bool handshake_eof;
};

// Mixed-case rows such as "socket is NOT CONNECTED" hold the matching to ignoring case. A dead
// socket is not the same as a transient failure: "Sending after closing" is a send disconnect but
// not transient, while "BROKEN PIPE" is both.
TEST(TransportErrorClassifiers, PhraseTable) {
  // In these rows a handshake EOF is also transient, but not the reverse: "Timed Out" sets the
  // transient flag alone. The Cyrillic row can be written as one literal because `s` is no hex
  // digit, so the escape `\xB5` ends before "set".
  const TextCase cases[] = {
      {"ws send: Sending after closing is not allowed", true, false, false},
      {"IO error: Connection Reset by peer (os error 104)", true, true, false},
      {"websocket error: os error 10054", false, true, false},
      {"ws send: socket is NOT CONNECTED", true, false, false},
      {"BROKEN PIPE", true, true, false},
      {"ws connect: TLS handshake EOF", false, true, true},
      {"peer closed connection without sending TLS close_notify", false, true, true},
      {"io: UnexpectedEof", false, true, true},
      {"unexpected eof while reading", false, true, true},
      {"operation Timed Out", false, true, false},
      {"Resource temporarily unavailable", false, true, false},
      {"os error 10060", false, true, false},
      {"os error 10053", false, true, false},
      {"ws connect: HTTP error: 503 Service Unavailable", false, false, false},
      {"certificate verify failed", false, false, false},
      {"", false, false, false},
      // A Cyrillic "е" (0xD0 0xB5) in place of the Latin e matches nothing.
      {"connection r\xD0\xB5set", false, false, false},
  };
  for (const auto& c : cases) {
    // Rows have no names, so the text itself identifies the failing one.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orr::is_ws_send_disconnect(c.text), c.send_disconnect);
    EXPECT_EQ(orr::is_transient_ws_error(c.text), c.transient);
    EXPECT_EQ(orr::is_tls_handshake_eof(c.text), c.handshake_eof);
  }
}

// Either argument can decide. The code `model_not_found` is enough beside a message that names no
// model, and `invalid_request_error` passes through its message. "Does not exist" alone must not
// match, or a missing file would be reported as an unsupported model.
TEST(TransportErrorClassifiers, ModelNotSupported) {
  EXPECT_TRUE(orr::is_model_not_supported("model_not_found", "The requested resource does not exist"));
  EXPECT_TRUE(orr::is_model_not_supported("invalid_request_error", "The model `x` does not exist"));
  EXPECT_TRUE(orr::is_model_not_supported("", "UNSUPPORTED MODEL"));
  EXPECT_TRUE(orr::is_model_not_supported("", "Unknown model: gpt-9"));
  EXPECT_FALSE(orr::is_model_not_supported("not_found", "The file does not exist"));
  EXPECT_FALSE(orr::is_model_not_supported("", "model overloaded"));
}

// A library code and the phase it arrived in, with the marker its text must carry and the flags
// the classifiers must then read from that text.
struct CodeCase {
  boost::system::error_code ec;
  TransportPhase phase;
  // Compared with a lowered copy of the text, so a capital letter here could never match.
  const char* must_contain;  // lower-case marker expected in the text
  bool transient;
  bool handshake_eof;
  bool send_disconnect;
};

// Builds the code OpenSSL 3 reports when the peer drops the connection without a TLS shutdown.
// `ERR_PACK` joins library and reason into one number, which is cast because an `error_code` holds
// an `int`.
boost::system::error_code openssl_unexpected_eof() {
  auto value = static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNEXPECTED_EOF_WHILE_READING));
  // The category gives the number its meaning; under the system category the same value would be
  // read as an errno.
  return {value, boost::asio::error::get_ssl_category()};
}

// One event reaches the program under several codes: an early end may be `eof`,
// `stream_truncated`, `end_of_stream` or a packed OpenSSL error. Whatever the source, the text has
// to end up with a phrase the classifiers know.
TEST(TransportErrorText, LibraryCodesCarryTheMarkersTheClassifiersRead) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  // The phase shapes the text: `eof` reads "tls handshake eof" during Tls but "unexpected eof"
  // during Upgrade or Read. The classifiers see no phase, so a reset met while reading still sets
  // `send_disconnect`.
  const CodeCase cases[] = {
      {asio::error::eof, TransportPhase::Tls, "tls handshake eof", true, true, false},
      {asio::ssl::error::stream_truncated, TransportPhase::Tls, "close_notify", true, true, false},
      {openssl_unexpected_eof(), TransportPhase::Tls, "tls handshake eof", true, true, false},
      {asio::error::eof, TransportPhase::Upgrade, "unexpected eof", true, true, false},
      {beast::http::error::end_of_stream, TransportPhase::Upgrade, "unexpected eof", true, true, false},
      {beast::http::error::partial_message, TransportPhase::Upgrade, "unexpected eof", true, true, false},
      {asio::error::eof, TransportPhase::Read, "unexpected eof", true, true, false},
      {asio::ssl::error::stream_truncated, TransportPhase::Read, "close_notify", true, true, false},
      {openssl_unexpected_eof(), TransportPhase::Read, "unexpected eof", true, true, false},
      {asio::error::connection_reset, TransportPhase::Read, "connection reset", true, false, true},
      {asio::error::connection_aborted, TransportPhase::Connect, "connection reset", true, false, true},
      {asio::error::connection_reset, TransportPhase::Write, "connection reset", true, false, true},
      {asio::error::broken_pipe, TransportPhase::Write, "broken pipe", true, false, true},
      {asio::error::timed_out, TransportPhase::Connect, "timed out", true, false, false},
      {beast::error::timeout, TransportPhase::Upgrade, "timed out", true, false, false},
      {asio::error::try_again, TransportPhase::Read, "temporarily unavailable", true, false, false},
      {asio::error::host_not_found_try_again, TransportPhase::Resolve, "temporarily unavailable", true, false, false},
      {asio::error::not_connected, TransportPhase::Write, "not connected", false, false, true},
      {beast::websocket::error::closed, TransportPhase::Write, "sending after closing", false, false, true},
      // Real failures keep the library's words and are not retried.
      {asio::error::host_not_found, TransportPhase::Resolve, "host not found", false, false, false},
      {asio::error::connection_refused, TransportPhase::Connect, "connection refused", false, false, false},
      {beast::websocket::error::bad_http_version, TransportPhase::Upgrade, "", false, false, false},
  };
  for (const auto& c : cases) {
    auto text = orr::transport_error_text(c.ec, c.phase);
    SCOPED_TRACE(text);
    std::string lowered = text;
    // `std::tolower` is undefined for negative values other than EOF, and a plain `char` above
    // 0x7F may be negative, hence the cast through `unsigned char`.
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lowered.find(c.must_contain), std::string::npos);
    // The library's own message and the code's category stay visible for diagnosis.
    EXPECT_NE(text.find(c.ec.category().name()), std::string::npos);
    // These calls get the text as produced, not the lowered copy, so they also cover the capitals
    // found in library messages.
    EXPECT_EQ(orr::is_transient_ws_error(text), c.transient);
    EXPECT_EQ(orr::is_tls_handshake_eof(text), c.handshake_eof);
    EXPECT_EQ(orr::is_ws_send_disconnect(text), c.send_disconnect);
  }
}


// What a failure means is decided once from its text where it arrives: the road branches on the
// reason, and a write, a read and a connect read the same words differently.
TEST(TransportReason, EachPhaseReadsItsOwnPhrases) {
  using orr::TransportPhase;
  using orr::TransportReason;
  // A named row, because several rows share one text and differ only in phase.
  struct Case {
    const char* name;
    const char* text;
    TransportPhase phase;
    TransportReason reason;
  };
  // "connection reset by peer" is `SendDisconnect` on a write but `Broken` on a read. "timed out"
  // is `Broken` on a connect but `Failed` on a write, although `is_transient_ws_error` accepts
  // those words in any phase.
  const Case cases[] = {
      {"a write after close", "sending after closing", TransportPhase::Write, TransportReason::SendDisconnect},
      {"a write with a reset", "connection reset by peer", TransportPhase::Write, TransportReason::SendDisconnect},
      {"a write that timed out is no disconnect", "timed out", TransportPhase::Write, TransportReason::Failed},
      {"a read with a reset", "connection reset by peer", TransportPhase::Read, TransportReason::Broken},
      {"a read that hit an early end", "unexpected eof", TransportPhase::Read, TransportReason::Broken},
      {"a read with a real failure", "certificate verify failed", TransportPhase::Read, TransportReason::Failed},
      {"a handshake the peer ended", "tls handshake eof: x", TransportPhase::Tls, TransportReason::HandshakeEof},
      {"a connect that timed out", "timed out", TransportPhase::Connect, TransportReason::Broken},
      {"a refused upgrade", "HTTP error: 401 Unauthorized", TransportPhase::Upgrade, TransportReason::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(orr::transport_reason(c.text, c.phase), c.reason) << c.name;
}

}  // namespace
