#pragma once
// The per-turn record of files whose contents the model has seen. Read records every text file it
// reads; Write and Edit refuse to change an existing file without a current record and refresh it
// after they write. One table per prompt turn, shared by every call of the turn.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavik::tool {

// What a file's text was when it was recorded: its length and a 64-bit hash of its bytes. Enough
// to tell whether a file whose time moved still holds the text the model saw, without keeping a
// large file's text for the rest of the turn.
struct ContentDigest {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

// Hashes bytes handed over in pieces of any size: the digest depends only on the bytes.
class ContentHasher {
 public:
  void update(std::string_view bytes);
  ContentDigest finish() const;

 private:
  std::uint64_t lanes_[4] = {0x60EA27EEADC0B5D6ull, 0xC2B2AE3D27D4EB4Full, 0x0ull, 0x61C8864E7A143579ull};
  unsigned char tail_[32] = {};
  std::size_t tail_size_ = 0;
  std::uint64_t size_ = 0;
};

ContentDigest content_digest(std::string_view bytes);

struct FileReadState {
  // The partial view the model was shown (first line counted from 1, line count); both absent
  // when it saw the whole file.
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  // The file's whole text as read (also for a partial view), or the injected text.
  ContentDigest content;
  // Modification time when recorded, in ms since 1970; 0 when unknown.
  std::uint64_t timestamp_ms = 0;
  // The model saw only text injected into the prompt, which differs from the file on disk.
  bool injected_view = false;
};

// The key a path is recorded under. Linux paths compare byte for byte, so this is the path's
// text unchanged: the table finds a file again only under the spelling the model used.
std::string read_state_key(std::string_view path);

// A shared handle on one mutex-guarded table. Copies share the table.
class ReadStateTable {
 public:
  ReadStateTable();

  std::optional<FileReadState> lookup(std::string_view path) const;
  void record(std::string_view path, FileReadState state) const;

  bool same_as(const ReadStateTable& other) const { return state_ == other.state_; }

 private:
  struct State {
    // Held only to copy one state in or out; nothing in there throws but allocation.
    std::mutex mutex;
    std::unordered_map<std::string, FileReadState> files;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavik::tool
