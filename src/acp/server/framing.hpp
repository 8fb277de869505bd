#pragma once
// Inbound message framing of the protocol connection.
//
// A client may send newline-delimited JSON (one message per line) or header-framed messages (a
// header block ended by an empty line whose Content-Length gives the byte size of the body that
// follows). The decoder detects which from the start of the stream and keeps that choice for the
// life of the connection; replies are framed the same way (`frame_outbound`):
//   - white space and one UTF-8 byte-order mark before anything else are skipped;
//   - "{" selects lines;
//   - a first line that starts like a header ("Name:", the name made of letters, digits, "-" and
//     "_") selects headers;
//   - anything else selects lines too, so stray bytes before the first message become one bad
//     line (which the connection answers) instead of hiding every later message.
//
// The decoder is passive: the connection's reader appends the bytes it reads and asks for the
// next complete message. Malformed header blocks (not UTF-8, no or an unreadable Content-Length)
// are dropped silently and decoding goes on after them.
//
// Cost: every byte is examined a bounded number of times however it is split into reads (the
// search for a line end or a header end resumes where the last one stopped), so a huge frame or
// a flood of white space costs time linear in its size.
//
// Size limit: a message longer than the decoder's limit is never buffered whole. A header block
// that declares a longer body, or a line that grows past the limit without ending, is reported
// once as `Oversize` (so the connection can answer it) and its bytes are then discarded as they
// arrive, so a hostile or broken client cannot make the process allocate without bound. The
// buffer never grows much past the limit, white space between lines is dropped as it arrives,
// and the room a large message needed is given back once it has been taken out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::acp::framing {

enum class FramingMode : std::uint8_t { Undetected = 0, NewlineDelimited = 1, ContentLength = 2 };

// 64 MiB: far above any real prompt (images travel base64-encoded inside it), far below what
// would hurt the machine.
inline constexpr std::size_t kDefaultMaxFrameBytes = std::size_t{64} << 20;

enum class DecodeKind : std::uint8_t { None, Frame, Oversize };

struct Decoded {
  DecodeKind kind = DecodeKind::None;
  std::string body;            // Frame: the message's bytes without framing
  std::uint64_t declared = 0;  // Oversize: the declared length, or the bytes seen so far of a line
};

class FrameDecoder {
 public:
  explicit FrameDecoder(std::size_t max_frame_bytes = kDefaultMaxFrameBytes) : max_(max_frame_bytes) {}

  void append(std::string_view bytes);

  // The next complete message, an oversize report, or None when more bytes are needed.
  Decoded next();

  FramingMode mode() const { return mode_; }
  std::size_t buffered() const { return buffer_.size() - start_; }
  // The bytes the buffer holds room for (what the decoder costs in memory).
  std::size_t capacity() const { return buffer_.capacity(); }
  std::size_t max_frame_bytes() const { return max_; }

 private:
  Decoded next_line();
  Decoded next_header_frame();
  // Skips the white space and byte-order mark before the first message and picks the mode;
  // false while more bytes are needed to decide.
  bool detect_mode();
  void consume(std::size_t n);
  void drop_leading_blanks();

  // What an emptied buffer may keep for the next messages; more is given back.
  static constexpr std::size_t kRetainedCapacity = std::size_t{1} << 20;
  // Room past the limit for the read that crosses it.
  static constexpr std::size_t kGrowthSlack = std::size_t{64} << 10;
  std::string_view pending() const { return std::string_view(buffer_).substr(start_); }

  std::string buffer_;
  std::size_t start_ = 0;  // bytes before this offset have been consumed
  FramingMode mode_ = FramingMode::Undetected;
  std::size_t max_;
  std::uint64_t skip_ = 0;                  // body bytes of an oversize message still to discard
  bool discarding_line_ = false;            // an oversize line is being discarded up to its line feed
  bool stream_start_ = true;                // nothing but white space consumed so far (a BOM may follow)
  std::size_t scanned_ = 0;                 // bytes of pending() already searched for the current line or header end
  std::optional<std::size_t> body_length_;  // header mode: the header block is taken, its body is awaited
};

// The bytes that carry `body` in `mode`: "Content-Length: N\r\n\r\n" + body for ContentLength,
// body + "\n" otherwise.
std::string frame_outbound(std::string_view body, FramingMode mode);

// ASCII white space of line framing and detection: space, tab, LF, FF, CR (not VT).
bool is_frame_space(char c);

}  // namespace tavik::acp::framing
