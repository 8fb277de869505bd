#pragma once
// SipHash with 64-bit output over a byte stream, fed piece by piece. Transcript entry ids are
// SipHash-1-3 with a zero key, so they stay stable across versions and processes.

#include <cstdint>
#include <string_view>

namespace tavik::session {

class SipHasher {
 public:
  // `c_rounds` compression rounds per 8-byte block, `d_rounds` finalisation rounds.
  SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

  static SipHasher sip13_zero_key() { return SipHasher(0, 0, 1, 3); }

  void write(std::string_view bytes);
  void write_u8(std::uint8_t byte);
  // Eight bytes, least significant first.
  void write_u64_le(std::uint64_t value);

  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);
  static void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // bytes not yet compressed, little-endian
  unsigned tail_len_ = 0;     // 0..7
  std::uint64_t length_ = 0;  // total bytes fed
  int c_rounds_, d_rounds_;
};

}  // namespace tavik::session
