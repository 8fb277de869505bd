/*
 * Implements the header list, the texts for error kinds and statuses, and the reduction of a URL
 * to its host. Lookups and removals in Headers are linear scans that share header_name_equals, so
 * they agree on what counts as the same name. host_label alone needs libcurl, reached through the
 * table that curl_library() gives.
 */
#include "platform/http/types.hpp"

#include "platform/http/curl_library.hpp"

#include <algorithm>
#include <memory>

namespace tavik::http {

namespace {
// Folds A to Z by hand, so the locale has no say and bytes outside ASCII compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void Headers::add(std::string name, std::string value) {
  entries_.push_back(Header{std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
  // Removal comes first, or it would take the new entry too, and name is moved from only
  // afterwards. The new entry goes to the end: setting A in [A, B] gives [B, A].
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Header& h) { return header_name_equals(h.name, name); });
}

// The view points into entries_, so a later add, set or remove can leave it dangling. A header
// with an empty value gives an empty view, which is not the same as nullopt.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : entries_) {
    if (header_name_equals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// Values come in list order, repeats included, and the vector is empty when the name is absent.
// The views have the same lifetime limit as the one from get.
std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : entries_) {
    if (header_name_equals(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connect:
      return "connect";
    case ErrorKind::Timeout:
      return "timeout";
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::Invalid:
      return "invalid";
    case ErrorKind::Other:
      return "other";
  }
  // Reached only by a value that is none of the enumerators.
  return "other";
}

std::string host_label(std::string_view url) {
  auto loaded = detail::curl_library();
  if (!loaded) return {};
  const detail::CurlLibrary& curl = **loaded;
  // The deleter carries the cleanup function's pointer, so the handle is released on every return
  // path below.
  struct UrlDeleter {
    decltype(curl.url_cleanup) cleanup;
    void operator()(CURLU* u) const { cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> handle(curl.url(), UrlDeleter{curl.url_cleanup});
  if (!handle) return {};
  // url_set takes a null-terminated string, which a string_view need not be.
  std::string text(url);
  // With flags 0 no scheme is guessed: "example.com/x" fails to parse and gives an empty label.
  if (curl.url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl.url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
  std::string out(host);
  // The string from url_get belongs to the caller and is released with libcurl's own free, after
  // its text was copied.
  curl.free(host);
  char* port = nullptr;
  if (curl.url_get(handle.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr) {
    out += ':';
    out += port;
    curl.free(port);
  }
  return out;
}

// The views refer to string literals, so they stay valid for the whole run. A status without a
// case, such as 299, gives an empty view, which callers must be ready for.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

}  // namespace tavik::http
