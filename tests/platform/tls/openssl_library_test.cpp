// The process holds one OpenSSL: tavik's own digests are computed by the shared libcrypto that
// libcurl brings, not by a copy carried in the program, and the forwarders that lead there are
// the program's alone. Other cases of this binary may have loaded OpenSSL already (its test
// servers link the shared libraries), so nothing here depends on what came first.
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
  EXPECT_EQ(text::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(text::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // The digest's algorithm table lives in the shared library, not in the program.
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
  const auto shared_sha256 = reinterpret_cast<Sha256>(::dlsym(crypto, "EVP_sha256"));
  ASSERT_NE(shared_sha256, nullptr);
  EXPECT_EQ(shared_sha256(), EVP_sha256());
  ::dlclose(crypto);
}

// A forwarder in the program's dynamic symbol table would stand in for OpenSSL's own function
// wherever libssl, libcrypto or libcurl call it.
TEST(OpenSslLibrary, ForwardersStayOutOfTheProcessWideLookup) {
  EXPECT_EQ(text::sha256_hex("x").size(), 64u);
  for (const char* name : {"EVP_sha256", "EVP_Digest", "SSL_CTX_new", "SSL_read", "BIO_ctrl", "ERR_get_error"}) {
    void* found = ::dlsym(RTLD_DEFAULT, name);
    if (found == nullptr) continue;  // OpenSSL was opened locally, as libcurl and the forwarders open it
    Dl_info info{};
    ASSERT_NE(::dladdr(found, &info), 0) << name;
    const std::string file = info.dli_fname;
    EXPECT_TRUE(file.find("/libssl.so") != std::string::npos || file.find("/libcrypto.so") != std::string::npos)
        << name << " resolves to " << file;
  }
}

}  // namespace
}  // namespace tavik
