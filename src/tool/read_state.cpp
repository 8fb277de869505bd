/*
 * Hashes contents piece by piece and keeps the table of what was read. ContentHasher runs whole
 * 32-byte stripes through four lanes and holds the rest in tail_ until more bytes come or `finish`
 * folds them in. The table stores read states by path behind one mutex, which all copies of the
 * handle share.
 */
#include "tool/read_state.hpp"

#include <algorithm>
#include <cstring>

namespace tavik::tool {

namespace {

// The 64-bit hash of xxHash: quick enough to run over every byte a large Read scans.
constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
// Together with the lanes' initial values these constants make the result xxHash64 with seed 0;
// changing any of them changes the digests.
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ull;

constexpr std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  // Copied with memcpy because `p` may have any alignment.
  std::memcpy(&v, p, 8);
  return v;
}
std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint64_t round(std::uint64_t acc, std::uint64_t lane) { return rotl(acc + lane * kP2, 31) * kP1; }
std::uint64_t merge(std::uint64_t h, std::uint64_t lane) { return (h ^ round(0, lane)) * kP1 + kP4; }

void stripes(std::uint64_t (&lanes)[4], const unsigned char* p, std::size_t n) {
  std::uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
  for (std::size_t i = 0; i + 32 <= n; i += 32) {
    a = round(a, load64(p + i));
    b = round(b, load64(p + i + 8));
    c = round(c, load64(p + i + 16));
    d = round(d, load64(p + i + 24));
  }
  lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
}

}  // namespace

void ContentHasher::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  size_ += n;
  // Bytes left by an earlier call go first, or the digest would depend on how the input was cut.
  // With 20 bytes held and 30 arriving, 12 fill the tail, one stripe runs and 18 are held again.
  if (tail_size_ > 0) {
    const std::size_t take = std::min(n, sizeof tail_ - tail_size_);
    std::memcpy(tail_ + tail_size_, p, take);
    tail_size_ += take;
    p += take;
    n -= take;
    if (tail_size_ < sizeof tail_) return;
    stripes(lanes_, tail_, sizeof tail_);
    tail_size_ = 0;
  }
  // What does not fill a stripe is kept, so tail_size_ is below 32 whenever `update` returns.
  const std::size_t whole = n - n % 32;
  stripes(lanes_, p, whole);
  std::memcpy(tail_, p + whole, n - whole);
  tail_size_ = n - whole;
}

ContentDigest ContentHasher::finish() const {
  std::uint64_t h;
  if (size_ >= 32) {
    h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) h = merge(h, lane);
  } else {
    // No stripe has run yet, so lanes_[2] still holds its initial 0, the seed.
    h = lanes_[2] + kP5;
  }
  h += size_;
  const unsigned char* p = tail_;
  std::size_t n = tail_size_;
  // A tail of 18 bytes goes in as two words of 8 and two single bytes.
  for (; n >= 8; p += 8, n -= 8) h = rotl(h ^ round(0, load64(p)), 27) * kP1 + kP4;
  if (n >= 4) {
    h = rotl(h ^ (std::uint64_t(load32(p)) * kP1), 23) * kP2 + kP3;
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) h = rotl(h ^ (*p * kP5), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return {size_, h};
}

ContentDigest content_digest(std::string_view bytes) {
  ContentHasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string read_state_key(std::string_view path) { return std::string(path); }

ReadStateTable::ReadStateTable() : state_(std::make_shared<State>()) {}

std::optional<FileReadState> ReadStateTable::lookup(std::string_view path) const {
  const std::string key = read_state_key(path);
  std::lock_guard lock(state_->mutex);
  auto it = state_->files.find(key);
  if (it == state_->files.end()) return std::nullopt;
  return it->second;
}

// Const although it writes: only the pointer is const here, not the State behind it. A second
// record for the same path replaces the first.
void ReadStateTable::record(std::string_view path, FileReadState state) const {
  std::string key = read_state_key(path);
  std::lock_guard lock(state_->mutex);
  state_->files.insert_or_assign(std::move(key), std::move(state));
}

}  // namespace tavik::tool
