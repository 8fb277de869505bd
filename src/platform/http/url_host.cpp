#include "platform/http/url_host.hpp"

#include <locale.h>

#include <memory>

#include "platform/http/curl_library.hpp"

namespace tavik::http {
namespace {

// The host libcurl reads out of "http://<host>/", with the get flags `flags`.
std::optional<std::string> curl_host(std::string_view host, unsigned int flags) {
  auto loaded = detail::curl_library();
  if (!loaded) return std::nullopt;
  const detail::CurlLibrary& curl = **loaded;
  struct UrlDeleter {
    decltype(curl.url_cleanup) cleanup;
    void operator()(CURLU* u) const { cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> handle(curl.url(), UrlDeleter{curl.url_cleanup});
  if (!handle) return std::nullopt;
  const std::string url = "http://" + std::string(host) + "/";
  if (curl.url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl.url_get(handle.get(), CURLUPART_HOST, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string written(out);
  curl.free(out);
  return written;
}

// Four decimal numbers 0 to 255, dot-separated, none with a leading zero.
bool dotted_quad(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t end = 0;
    unsigned value = 0;
    while (end < text.size() && end < 4 && text[end] >= '0' && text[end] <= '9') value = value * 10 + (text[end++] - '0');
    if (end == 0 || end > 3 || value > 255 || (end > 1 && text[0] == '0')) return false;
    ++parts;
    text.remove_prefix(end);
    if (text.empty()) return parts == 4;
    if (text.front() != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

bool ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> idna_host(std::string_view host) {
  // libcurl hands the name to libidn2 in the character set of the thread's locale, which in a
  // program that never set one is ASCII and fails every non-ASCII name. The thread takes a UTF-8
  // locale for the one call (the process's locale is left alone).
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return std::nullopt;
  const locale_t before = ::uselocale(utf8);
  std::optional<std::string> written = curl_host(host, CURLU_PUNYCODE);
  ::uselocale(before);
  // A libcurl without IDN support hands the name back as it was.
  if (!written || !ascii(*written)) return std::nullopt;
  return written;
}

std::optional<std::string> ipv4_host(std::string_view host) {
  std::optional<std::string> written = curl_host(host, 0);
  // libcurl writes what it reads as an address in dotted decimal and leaves anything else as it
  // came, so a text that is still no dotted address was none.
  if (!written || !dotted_quad(*written)) return std::nullopt;
  return written;
}

}  // namespace tavik::http
