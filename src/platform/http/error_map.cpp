/*
 * Turns a failed transfer's CURLcode into an ErrorKind and a sentence that names the host. The
 * switch picks the kind and the words, and make_error joins them with the detail text, which
 * becomes the cause beneath the sentence. No state is kept and libcurl is not called; the input is
 * a filled TransferFailure, or just the host for a cancelled request.
 */
#include "platform/http/error_map.hpp"

#include <curl/curl.h>

#include <cstring>

namespace tavik::http::detail {

Error make_error(ErrorKind kind, std::string message, std::string_view detail) {
  // An empty detail would add a blank cause, so the message then stands alone.
  if (detail.empty()) return Error(kind, tavik::Error(std::move(message)));
  return Error(kind, tavik::Error(std::string(detail)).context(std::move(message)));
}

Error cancelled_error(const std::string& host) {
  return make_error(ErrorKind::Cancelled, "request to " + host + " was cancelled");
}

Error map_transfer_error(const TransferFailure& f) {
  const std::string& detail = f.detail;
  const std::string& host = f.host;
  switch (static_cast<CURLcode>(f.code)) {
    case CURLE_OPERATION_TIMEDOUT: {
      // One code covers both limits, so which one ran out is inferred: without a connection, the
      // smaller came first. Unconnected with a connect limit of 10000 ms, a total of 30000 ms
      // gives the connect text and a total of 5000 ms the request text below.
      if (!f.connected && (!f.total_timeout || f.connect_timeout <= *f.total_timeout)) {
        return make_error(ErrorKind::Timeout,
                          "connecting to " + host + " timed out after " + std::to_string(f.connect_timeout.count()) +
                              " ms; check the address and your network connection",
                          detail);
      }
      return make_error(ErrorKind::Timeout,
                        "request to " + host + " timed out: not complete within " +
                            std::to_string(f.total_timeout ? f.total_timeout->count() : 0) + " ms",
                        detail);
    }
    case CURLE_COULDNT_CONNECT: {
      // An errno of 0 carries no reason, so a fixed text stands in. A later strerror call may
      // overwrite its buffer, hence the copy into a string.
      std::string reason =
          f.os_errno != 0 ? std::strerror(static_cast<int>(f.os_errno)) : std::string("connection failed");
      return make_error(ErrorKind::Connect,
                        "could not connect to " + host + ": " + reason +
                            "; check that the server is running and that the address and "
                            "proxy settings are right",
                        detail);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return make_error(ErrorKind::Connect,
                        "could not resolve host " + host + "; check the address and your network connection", detail);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make_error(ErrorKind::Connect,
                        "could not resolve the proxy for " + host + "; check HTTPS_PROXY, HTTP_PROXY and ALL_PROXY",
                        detail);
    case CURLE_SSL_CONNECT_ERROR:
      return make_error(ErrorKind::Connect, "TLS handshake with " + host + " failed", detail);
    // These are Other, unlike the handshake failure above, so is_connect() is false for a refused
    // certificate.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return make_error(ErrorKind::Other,
                        "the TLS certificate of " + host +
                            " was not accepted; check the system clock and the installed CA "
                            "certificates",
                        detail);
    case CURLE_GOT_NOTHING:
      return make_error(ErrorKind::Other, host + " closed the connection without answering", detail);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return make_error(ErrorKind::Other, "the connection to " + host + " broke before the response was complete",
                        detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return make_error(ErrorKind::Other, "too many redirects from " + host, detail);
    case CURLE_BAD_CONTENT_ENCODING:
      return make_error(ErrorKind::Other, "could not decode the compressed response from " + host, detail);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error(ErrorKind::Other,
                        "the request URL for " + host + " is not valid; check the configured base URL", detail);
    // Codes without a case of their own are told apart by libcurl's text.
    default:
      return make_error(ErrorKind::Other, "request to " + host + " failed: " + f.code_text, detail);
  }
}

}  // namespace tavik::http::detail
