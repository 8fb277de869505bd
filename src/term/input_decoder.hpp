#pragma once
// The terminal input decoder: a pure byte-stream parser. Bytes read from the terminal go in with
// `feed`; complete events come out of `next`. It knows the legacy encodings (control bytes, ESC
// as Alt, CSI and SS3 keys with xterm modifiers), the kitty keyboard protocol (`CSI ... u` and
// its event types), SGR and legacy X10 mouse reports, bracketed paste and focus reports.
//
// A sequence cut at the end of the bytes fed so far is held until more bytes arrive. Whether a
// lone ESC is the Esc key or the start of a sequence can only be told by time: when `pending()`
// stays true for the escape timeout with no new bytes, the caller calls `expire()`, which
// resolves the held bytes (ESC alone is Esc, "ESC [" is Alt+[, a cut paste is delivered as it
// stands). The decoder never reads a clock itself, so it can be tested with tables.
//
// Replies of the terminal to queries (cursor position, keyboard protocol flags, device
// attributes) are not input: they go to a separate queue read with `next_reply`.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "term/input_event.hpp"

namespace tavik::term {

struct CursorPositionReply {
  std::uint16_t row = 0;     // 0-based
  std::uint16_t column = 0;  // 0-based
  friend bool operator==(const CursorPositionReply&, const CursorPositionReply&) = default;
};
struct KeyboardFlagsReply {
  std::uint32_t flags = 0;
  friend bool operator==(const KeyboardFlagsReply&, const KeyboardFlagsReply&) = default;
};
struct DeviceAttributesReply {
  friend bool operator==(const DeviceAttributesReply&, const DeviceAttributesReply&) = default;
};
using TerminalReply = std::variant<CursorPositionReply, KeyboardFlagsReply, DeviceAttributesReply>;

class InputDecoder {
 public:
  // Longest control sequence accepted; longer ones are dropped so a stream of garbage cannot
  // grow the buffer without bound.
  static constexpr std::size_t kMaxSequence = 256;

  // Appends bytes read from the terminal.
  void feed(std::string_view bytes);

  // The next complete event, or none when the bytes held are used up or incomplete.
  std::optional<Event> next();

  // The next reply to a query, when one was decoded. Replies are decoded by `next`, so call
  // `next` until it returns none first.
  std::optional<TerminalReply> next_reply();

  // True when bytes are held that may be the start of a longer sequence, or a bracketed paste
  // is open. Call after `next` returned none.
  bool pending() const;
  // True while inside a bracketed paste whose end marker has not arrived.
  bool in_paste() const { return in_paste_; }
  // True when the held bytes could as well be keys typed on their own: a lone ESC, "ESC [" or
  // "ESC O" (Esc, Alt+[ or Alt+Shift+O). Longer cut sequences and cut UTF-8 characters are
  // bytes in transit, worth waiting for longer.
  bool pending_is_ambiguous() const;

  // Resolves the held bytes as if no more were coming (see above). Call `next` afterwards.
  void expire();

  // While set, "CSI row ; column R" is read as a cursor position reply instead of F3 with
  // modifiers (the two share an encoding).
  void expect_cursor_report(bool on) { expect_cursor_report_ = on; }

  // Bytes held and not yet decoded (for tests and diagnostics).
  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  enum class Step { Produced, Skipped, Incomplete };

  Step parse_one(bool final_pass);
  Step parse_escape(std::size_t i, bool final_pass);
  Step parse_csi(std::size_t start, std::size_t i, bool final_pass);
  Step parse_ss3(std::size_t i, bool final_pass);
  Step parse_plain(std::size_t i, Modifiers extra, bool final_pass);
  void scan_paste();
  void finish_paste();
  void compact();
  void skip_sequence();

  std::string buf_;
  std::size_t pos_ = 0;
  std::deque<Event> events_;
  std::deque<TerminalReply> replies_;
  bool in_paste_ = false;
  std::string paste_;
  bool expect_cursor_report_ = false;
  bool skipping_ = false;  // inside an over-long sequence being dropped
};

}  // namespace tavik::term
