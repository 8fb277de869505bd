// Opening libcurl at the first request: a library that is missing or is not libcurl gives an
// error that names it and the package to install; the real one opens with every entry.
#include <gtest/gtest.h>

#include "platform/http/curl_library.hpp"

namespace {

using tavik::http::detail::open_curl_library;

TEST(CurlLibrary, ALibraryThatCannotServeNamesItselfAndTheFix) {
  struct Case {
    const char* soname;
    const char* says;
  };
  const Case cases[] = {
      {"libcurl-not-installed.so.4", "could not be loaded"},
      // Present on every system, but not libcurl.
      {"libc.so.6", "has no function curl_global_init"},
  };
  for (const auto& c : cases) {
    auto opened = open_curl_library(c.soname);
    ASSERT_FALSE(opened) << c.soname;
    const std::string message = opened.error().message();
    EXPECT_NE(message.find(c.soname), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_NE(message.find("apt-get install libcurl4"), std::string::npos) << message;
  }
}

TEST(CurlLibrary, TheInstalledLibraryOpensOnceWithEveryEntry) {
  auto first = tavik::http::detail::curl_library();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(tavik::http::detail::curl_library_opened());
  const auto* lib = *first;
  EXPECT_NE(lib->easy_init, nullptr);
  EXPECT_NE(lib->free, nullptr);
  auto second = tavik::http::detail::curl_library();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, lib);
  // The table calls into the real library.
  CURL* easy = lib->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(lib->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  lib->easy_cleanup(easy);
}

}  // namespace
