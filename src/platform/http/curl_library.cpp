/*
 * Loads libcurl at run time and fills a table of function pointers, so nothing here links against
 * the library directly. Each symbol goes through one lookup helper, which notes the first name
 * that is absent, and a table with a gap is turned into an error instead of being handed out. The
 * process-wide accessor wraps this in a function-local static, so concurrent first callers wait
 * for one load and then share the same table or the same error.
 */
#include "platform/http/curl_library.hpp"

#include <dlfcn.h>

#include <atomic>

namespace tavik::http::detail {

namespace {

std::atomic<bool> g_opened{false};

template <class Fn>
bool look_up(void* handle, const char* name, Fn& entry, std::string& missing) {
  // A failed lookup does not stop the caller's sequence. `missing` keeps only the first absent
  // name, so if curl_multi_poll and curl_url are both absent, the error names curl_multi_poll.
  entry = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (entry == nullptr && missing.empty()) missing = name;
  return entry != nullptr;
}

}  // namespace

tavik::Result<CurlLibrary> open_curl_library(const std::string& soname) {
  const std::string fix = "; install libcurl 7.85 or later (Debian and Ubuntu: apt-get install libcurl4)";
  ::dlerror();
  // RTLD_NOW resolves the library's own dependencies here, so a broken install fails at this call
  // and not in the middle of a request.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() clears its message when read, so it is called once and the pointer kept.
    const char* why = ::dlerror();
    return tavik::Error(why ? why : "dlopen failed")
        .context("cannot send HTTP requests: the library " + soname + " could not be loaded" + fix);
  }
  CurlLibrary lib{};
  std::string missing;
  look_up(handle, "curl_global_init", lib.global_init, missing);
  look_up(handle, "curl_easy_init", lib.easy_init, missing);
  look_up(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  look_up(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  look_up(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  look_up(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  look_up(handle, "curl_easy_pause", lib.easy_pause, missing);
  look_up(handle, "curl_slist_append", lib.slist_append, missing);
  look_up(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  look_up(handle, "curl_multi_init", lib.multi_init, missing);
  look_up(handle, "curl_multi_setopt", lib.multi_setopt, missing);
  look_up(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  look_up(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  look_up(handle, "curl_multi_perform", lib.multi_perform, missing);
  look_up(handle, "curl_multi_poll", lib.multi_poll, missing);
  look_up(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
  look_up(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  look_up(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  look_up(handle, "curl_multi_strerror", lib.multi_strerror, missing);
  look_up(handle, "curl_url", lib.url, missing);
  look_up(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  look_up(handle, "curl_url_set", lib.url_set, missing);
  look_up(handle, "curl_url_get", lib.url_get, missing);
  look_up(handle, "curl_free", lib.free, missing);
  if (!missing.empty()) {
    // An older or a different library under that name: leave it loaded (unloading a library
    // that started threads of its own is not safe) but do not use it.
    return tavik::Error("cannot send HTTP requests: the library " + soname + " has no function " + missing + fix);
  }
  return lib;
}

tavik::Result<const CurlLibrary*> curl_library() {
  // Opened once, in whatever thread asks first; curl_global_init is not thread-safe and runs
  // here before any handle exists.
  static const tavik::Result<CurlLibrary> opened = [] {
    auto lib = open_curl_library(kCurlSoname);
    if (lib) {
      // Runs only when every entry was found, so global_init cannot be null here.
      lib->global_init(CURL_GLOBAL_DEFAULT);
      g_opened.store(true);
    }
    return lib;
  }();
  if (!opened) return opened.error();
  return &opened.value();
}

bool curl_library_opened() { return g_opened.load(); }

}  // namespace tavik::http::detail
