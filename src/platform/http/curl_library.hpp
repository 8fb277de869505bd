#pragma once
// libcurl, opened when the first request needs it rather than when the program starts. The
// library and the two dozen libraries it brings (TLS, LDAP, SSH, ...) cost most of a start-up
// that sends no request at all (`--version`, `--help`, the first frame, the protocol's
// `initialize`), so the HTTP layer reaches libcurl only through this table. Its declarations
// still come from curl/curl.h, so every entry has the type libcurl gives it.

#include <curl/curl.h>

#include <string>

#include "platform/base/error.hpp"

namespace tavik::http::detail {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The shared library the HTTP layer opens.
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// Opens `soname` and looks up every entry; the error names the library, what went wrong and the
// package to install. Each call opens it anew (the library stays loaded): for tests.
tavik::Result<CurlLibrary> open_curl_library(const std::string& soname);

// libcurl.so.4, opened and globally initialised once per process on the first call from any
// thread. A failure is kept too: the library does not appear while the program runs.
tavik::Result<const CurlLibrary*> curl_library();

// Whether curl_library() has been opened in this process (for tests of the start-up path).
bool curl_library_opened();

}  // namespace tavik::http::detail
