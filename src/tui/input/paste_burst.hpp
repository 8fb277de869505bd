#pragma once
// Telling a paste from typing when the terminal sends a paste as plain key events (no bracketed
// paste): characters that follow each other faster than anyone types are collected into a burst
// instead of the composer, so a pasted line break does not submit and a long paste becomes one
// paste. The detector is a small record plus pure decisions on it; time always comes in as an
// argument, so every threshold can be tested without waiting.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tui/input/composer_action.hpp"
#include "tui/input/composer_state.hpp"

namespace tavik::tui::input {

using BurstClock = std::chrono::steady_clock;

// A character within this time of the previous one counts as "fast"; four fast ones in a row
// start a burst.
inline constexpr std::chrono::nanoseconds kBurstFastGap = std::chrono::milliseconds(18);
// A character within this time of the previous one extends the chain; the 800th link in a row
// starts a burst even at a steady, human-looking pace (an auto-typer).
inline constexpr std::chrono::nanoseconds kBurstChainGap = std::chrono::milliseconds(120);
inline constexpr std::uint64_t kBurstChainStart = 800;
// A burst is delivered once no character has come for this long.
inline constexpr std::chrono::nanoseconds kBurstIdleFlush = std::chrono::milliseconds(150);

struct PasteBurst {
  std::string buffer;
  std::optional<BurstClock::time_point> last_key_at;  // the last character or Enter seen
  std::uint64_t run_count = 0;   // characters in a row each within the chain gap; saturating
  std::uint16_t fast_count = 0;  // characters in a row each within the fast gap; saturating
  bool active = false;           // characters are collected instead of typed
  // Taken for a paste outright (begun by the loop, an Enter or a long run), so it collects any
  // character; a burst begun by fast typing alone ends at the first non-ASCII one.
  bool confirmed = false;

  bool collecting() const { return !buffer.empty(); }
};

struct BurstCharDecision {
  enum class Kind : std::uint8_t { PassThrough, Buffered, ActivatedRetro, FlushThenPassThrough };
  Kind kind = Kind::PassThrough;
  std::uint16_t retro_chars = 0;  // ActivatedRetro: characters before the cursor that belong to the burst
  std::string flushed;            // FlushThenPassThrough: the collected text to deliver first
};

struct BurstEnterDecision {
  enum class Kind : std::uint8_t { Submit, Buffered, ActivatedRetro };
  Kind kind = Kind::Submit;
  std::uint16_t retro_chars = 0;
};

// The decisions and steps on a burst, called by their module's name (`paste_burst::on_char`).
namespace paste_burst {

const char* outcome_name(BurstCharDecision::Kind kind);
const char* outcome_name(BurstEnterDecision::Kind kind);

BurstCharDecision on_char(PasteBurst& burst, char32_t c, BurstClock::time_point now);
BurstEnterDecision on_enter(PasteBurst& burst, BurstClock::time_point now);
// Appends to the burst, which becomes (or stays) active and takes any character from then on.
void push_char(PasteBurst& burst, char32_t c, BurstClock::time_point now);
void begin_with_char(PasteBurst& burst, char32_t c, BurstClock::time_point now);
// The buffer becomes `text` and a line feed.
void restart_with_line(PasteBurst& burst, std::string_view text, BurstClock::time_point now);
void prepend(PasteBurst& burst, std::string_view text);
void reset(PasteBurst& burst);
// Moves the collected text out.
std::string take_buffer(PasteBurst& burst);

// The collected text, when the burst has gone quiet for the idle-flush time (the detector is
// reset); nothing otherwise. A clock reading earlier than the last character counts as no time.
std::optional<std::string> idle_flush(PasteBurst& burst, BurstClock::time_point now);

// The character a text edit inserts when it inserts exactly one (and is no Enter, Esc, Backspace
// or Delete).
std::optional<char32_t> single_inserted_char(const TextEdit& edit);

// Removes up to `n` characters before the cursor in one edit and returns them; the cursor moves
// to where they began.
std::string take_chars_before_cursor(ComposerState& composer, std::size_t n);

}  // namespace paste_burst

}  // namespace tavik::tui::input
