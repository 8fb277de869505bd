#pragma once
// The event loop's side of pasting. A paste reaches the interface either as bracketed-paste
// events (possibly split in chunks with stray keys between them) or, from a terminal without
// bracketed paste, as a fast stream of key events with Enter for each line break. Both become
// one paste that reaches the composer whole: a pasted line break never submits, and a long paste
// becomes one chip instead of thousands of single-character edits.
//
// The pipeline owns the loop's burst detector, the deferred input queue (events read ahead and
// put back, handled before the terminal is polled again) and the time of the last delivery.
// Terminal reads go through `InputPort` and time through a clock function, so tests script both.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "term/input_event.hpp"
#include "tui/input/composer_state.hpp"
#include "tui/input/paste_burst.hpp"

namespace tavik::tui::input {

class InputPort {
 public:
  virtual ~InputPort() = default;
  // The next terminal event when one arrives within `timeout` (zero: only one already waiting).
  virtual Result<std::optional<term::Event>> poll_event(std::chrono::milliseconds timeout) = 0;
};

// How long a bracketed paste waits for a further chunk, and a stray key run for its next key.
inline constexpr std::chrono::milliseconds kPasteCoalesceGrace{80};
inline constexpr std::chrono::milliseconds kPasteStragglerGrace{25};
// How long after a single Enter (or a "?"/"!" in an empty composer) a following key still
// makes it part of a paste.
inline constexpr std::chrono::milliseconds kPasteLookAhead{120};
// A paste that follows the previous one within this time grows the previous chip.
inline constexpr std::chrono::milliseconds kChipMergeGrace{15000};
// While a burst is being collected the loop polls this often and draws nothing.
inline constexpr std::chrono::milliseconds kBurstPoll{5};

class PastePipeline {
 public:
  using Now = std::function<BurstClock::time_point()>;
  PastePipeline(InputPort& terminal, Now now);

  // Deferred events first, then the terminal.
  Result<std::optional<term::Event>> next_event(std::chrono::milliseconds timeout);

  // At the start of every pass: delivers a burst that has gone quiet. True when it did.
  bool idle_flush(ComposerState& composer);
  bool collecting() const { return burst_.collecting(); }

  // A key on its way to the composer (no dialog or modal took it). True when the pipeline
  // consumed it; otherwise the caller handles it as usual, after any burst it ended was
  // delivered.
  Result<bool> on_composer_key(ComposerState& composer, const term::KeyEvent& key);

  // Takes a finished paste that does not go to the composer: the Agent View's input line, when
  // that is what holds the keyboard.
  using PasteTaker = std::function<void(std::string)>;

  // A bracketed paste: coalesced with the chunks and stray keys that follow it, then delivered to
  // the composer, or, while a dialog or modal holds the keyboard (`overlay_open`), handed to
  // `overlay_taker`; with none it is dropped.
  Status on_paste(ComposerState& composer, std::string text, bool overlay_open, const PasteTaker& overlay_taker = {});

  // Where a finished paste came from: a stream of keys the burst detector collected, or a
  // bracketed paste the terminal marked as one.
  enum class PasteOrigin { Keys, Bracketed };

  // Delivers a finished paste: grown into the previous chip when it follows the previous delivery
  // within the merge grace and the composer still ends with that chip, else a new paste. Keys
  // that follow a bracketed paste never grow its chip (see `deliver`).
  void deliver(ComposerState& composer, std::string text, PasteOrigin origin = PasteOrigin::Keys);

  // Runs just before a new paste (not a piece grown into the previous chip) reaches the composer.
  // The loop brings a transcript the user scrolled up back to its end there, so the paste is
  // seen beside the conversation it will join.
  void on_new_paste(std::function<void()> hook) { before_new_paste_ = std::move(hook); }

  const PasteBurst& burst() const { return burst_; }
  std::deque<term::Event>& deferred() { return deferred_; }

 private:
  Status absorb_ready_keys();
  Result<bool> peek_plain_text_key(std::chrono::milliseconds first_wait, std::chrono::milliseconds release_wait);
  Result<std::optional<term::Event>> poll_terminal(std::chrono::milliseconds timeout);
  void flush_pending(ComposerState& composer);
  Status coalesce(std::string& text);

  InputPort& terminal_;
  Now now_;
  PasteBurst burst_;
  std::deque<term::Event> deferred_;
  std::optional<BurstClock::time_point> last_paste_flush_at_;
  PasteOrigin last_paste_origin_ = PasteOrigin::Keys;
  std::function<void()> before_new_paste_;
};

// Logs a key the loop takes for dispatch, before anything routes it (a dialog's keys included).
void log_key_received(const term::KeyEvent& key);

// A plain text key: a press or repeat of a character without Control, Alt or Super, of Tab
// without modifiers, or of Enter without Shift.
bool plain_text_key(const term::KeyEvent& key);

}  // namespace tavik::tui::input
