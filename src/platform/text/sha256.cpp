/*
 * Hashes the bytes in one OpenSSL call and writes each digest byte as two hexadecimal digits, high
 * half first.
 */
#include "platform/text/sha256.hpp"

#include <array>

#include <openssl/evp.h>

namespace tavik::text {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // `length` receives the digest size, 32 bytes for SHA-256, so the loop below reads only the
  // filled part of the larger buffer.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t(length) * 2);
  for (unsigned i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace tavik::text
