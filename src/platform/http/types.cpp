#include "platform/http/types.hpp"

#include "platform/http/curl_library.hpp"

#include <algorithm>
#include <memory>

namespace tavik::http {

namespace {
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
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Header& h) { return header_name_equals(h.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : entries_) {
    if (header_name_equals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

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
    case ErrorKind::Other:
      return "other";
  }
  return "other";
}

std::string host_label(std::string_view url) {
  auto loaded = detail::curl_library();
  if (!loaded) return {};
  const detail::CurlLibrary& curl = **loaded;
  struct UrlDeleter {
    decltype(curl.url_cleanup) cleanup;
    void operator()(CURLU* u) const { cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> handle(curl.url(), UrlDeleter{curl.url_cleanup});
  if (!handle) return {};
  std::string text(url);
  if (curl.url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl.url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
  std::string out(host);
  curl.free(host);
  char* port = nullptr;
  if (curl.url_get(handle.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr) {
    out += ':';
    out += port;
    curl.free(port);
  }
  return out;
}

}  // namespace tavik::http
