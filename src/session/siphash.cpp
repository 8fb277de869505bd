/*
 * Hashes a byte stream by mixing it into four 64-bit words, one 8-byte little-endian block at a
 * time. Bytes short of a block wait in the tail until later writes fill it, so the result depends
 * on the bytes and not on how they were split over calls. Finishing works on a copy of the state,
 * so a caller may take a hash and go on writing.
 */
#include "session/siphash.hpp"

namespace tavik::session {

namespace {
// `b` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
}  // namespace

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(c_rounds),
      d_rounds_(d_rounds) {}

void SipHasher::round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

void SipHasher::compress(std::uint64_t block) {
  v3_ ^= block;
  for (int i = 0; i < c_rounds_; ++i) round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher::write_u8(std::uint8_t byte) {
  // With three bytes pending, the next one is shifted by 24 and lands above them.
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_len_);
  ++length_;
  if (++tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
}

void SipHasher::write(std::string_view bytes) {
  std::size_t i = 0;
  // Fill the pending block first, then take whole blocks straight from the input.
  while (i < bytes.size() && tail_len_ != 0) write_u8(static_cast<std::uint8_t>(bytes[i++]));
  // With 3 bytes pending and 20 given, 5 complete the block, 8 are compressed here and 7 go to the
  // tail.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block = 0;
    for (int k = 7; k >= 0; --k)
      block = (block << 8) | static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
    compress(block);
    length_ += 8;
  }
  for (; i < bytes.size(); ++i) write_u8(static_cast<std::uint8_t>(bytes[i]));
}

void SipHasher::write_u64_le(std::uint64_t value) {
  for (int k = 0; k < 8; ++k) write_u8(static_cast<std::uint8_t>(value >> (8 * k)));
}

std::uint64_t SipHasher::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail holds at most seven bytes, so the top byte is free for the length modulo 256: after
  // 258 bytes it is 2, above two tail bytes.
  const std::uint64_t block = tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56);
  v3 ^= block;
  for (int i = 0; i < c_rounds_; ++i) round(v0, v1, v2, v3);
  v0 ^= block;
  v2 ^= 0xff;
  for (int i = 0; i < d_rounds_; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace tavik::session
