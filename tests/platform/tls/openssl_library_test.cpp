// The process holds one OpenSSL: tavik's own digests are computed by the shared libcrypto that
// libcurl brings, opened at the first digest, not by a copy carried in the program.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/http/curl_library.hpp"
#include "platform/text/sha256.hpp"

namespace tavik {
namespace {

// The files of the shared libraries named `stem` that the process maps.
std::set<std::string> mapped(const std::string& stem) {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.find("/" + stem + ".so") != std::string::npos) files.insert(file);
  }
  return files;
}

TEST(OpenSslLibrary, OneSharedOpenSslServesTavikAndLibcurl) {
  EXPECT_TRUE(mapped("libcrypto").empty()) << "OpenSSL was loaded before anything used it";
  EXPECT_EQ(text::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(mapped("libcrypto").size(), 1u);

  // The digest's algorithm table lives in that shared library, not in the program.
  Dl_info info{};
  ASSERT_NE(::dladdr(EVP_sha256(), &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("libcrypto.so"), std::string::npos) << info.dli_fname;

  auto curl = http::detail::curl_library();
  if (!curl) GTEST_SKIP() << curl.error().message();
  EXPECT_EQ(mapped("libcrypto").size(), 1u);
  EXPECT_EQ(mapped("libssl").size(), 1u);
  void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(crypto, nullptr);
  using Sha256 = const EVP_MD* (*)();
  EXPECT_EQ(reinterpret_cast<Sha256>(::dlsym(crypto, "EVP_sha256"))(), EVP_sha256());
  ::dlclose(crypto);
}

}  // namespace
}  // namespace tavik
