/*
 * Turns bracketed pastes and fast runs of key events into whole pastes and hands them to
 * `deliver`, which grows the previous chip or makes a new paste. Keys enter through
 * `on_composer_key`, which consults the burst detector, pulls characters already typed back out of
 * the composer when they prove to be pasted, and drains waiting keys with `absorb_ready_keys`.
 * Bracketed pastes enter through `on_paste` and are extended by `coalesce`. Both paths read ahead
 * and put an event that does not belong at the front of `deferred_`, so the loop has to take its
 * events from `next_event` to see them in order.
 */
#include "tui/input/paste_pipeline.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "promptinput/paste_flow.hpp"
#include "tui/input/clipboard_image.hpp"
#include "tui/input/composer_edit.hpp"
#include "tui/input/key_map.hpp"

namespace tavik::tui::input {
namespace {

// Key, burst and paste-arrival lines go to this target, coalescing and delivery lines to the one
// below, so a filter on one of them shows part of a paste's path.
constexpr std::string_view kLoopTarget = "tavik::tui::runner::event_loop_entry";
constexpr std::string_view kPipelineTarget = "tavik::tui::runner::paste_burst_pipeline";

// Pasted text can hold anything, a key included: the logs say how much, never what.
std::string lines_of(std::string_view text) {
  // A final line feed closes its line and opens no new one: "a\nb" gives 2, "a\n" gives 1 and the
  // empty text gives 0. A lone carriage return does not count as a break.
  std::size_t n = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    ++n;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::to_string(n);
}

// Shift is left out because a shifted character is still text. Hyper and Meta are not in the mask
// either, so tests against it let them through, while `shifted_char` refuses them.
constexpr term::Modifiers kBlocking = term::mods::kControl | term::mods::kAlt | term::mods::kSuper;

std::string_view kind_name(term::KeyKind kind) {
  switch (kind) {
    case term::KeyKind::Press:
      return "Press";
    case term::KeyKind::Repeat:
      return "Repeat";
    case term::KeyKind::Release:
      break;
  }
  return "Release";
}

// "SHIFT | CONTROL", "NONE" for a plain key.
std::string modifier_names(term::Modifiers m) {
  static constexpr std::pair<term::Modifiers, std::string_view> kNames[] = {
      {term::mods::kShift, "SHIFT"}, {term::mods::kControl, "CONTROL"}, {term::mods::kAlt, "ALT"},
      {term::mods::kSuper, "SUPER"}, {term::mods::kHyper, "HYPER"},     {term::mods::kMeta, "META"}};
  // Names come out in table order, whatever order the keys were pressed in. A bit without a table
  // entry would leave no trace.
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((m & bit) == 0) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out.empty() ? "NONE" : out;
}

// The pointer looks into the event itself, so whatever is needed from the key must be read before
// the event is moved into a queue.
const term::KeyEvent* as_key(const term::Event& e) { return std::get_if<term::KeyEvent>(&e); }

bool is_release(const term::Event& e) {
  const auto* k = as_key(e);
  return k && k->kind == term::KeyKind::Release;
}

// A character key press with Shift at most.
std::optional<char32_t> shifted_char(const term::KeyEvent& k) {
  // A repeat passes like a press, so a held key yields one character for each repeat event.
  if (k.kind == term::KeyKind::Release || k.code != term::KeyCode::Char) return std::nullopt;
  if ((k.modifiers & ~term::mods::kShift) != 0) return std::nullopt;
  return k.ch;
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx): "é" is the two bytes
// C3 A9 and counts as 1.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

void log_key_received(const term::KeyEvent& key) {
  // Every key the loop takes passes here, a password's among them: the line names the key, never
  // its character.
  log::debug(kLoopTarget, "paste: Key event received",
             {{"code", term::describe_without_text(key)}, {"kind", kind_name(key.kind)}, {"modifiers", modifier_names(key.modifiers)}});
}

// Decides for `peek_plain_text_key` whether a key could be the next piece of a paste. The modifier
// rules differ by key: Control+Enter passes, Shift+Enter does not, and Tab fails with any modifier
// at all.
bool plain_text_key(const term::KeyEvent& key) {
  if (key.kind == term::KeyKind::Release) return false;
  switch (key.code) {
    case term::KeyCode::Char:
      return (key.modifiers & kBlocking) == 0;
    case term::KeyCode::Tab:
      return key.modifiers == term::mods::kNone;
    case term::KeyCode::Enter:
      return !key.has(term::mods::kShift);
    default:
      return false;
  }
}

// The port is kept by reference and must outlive the pipeline. The clock is called without a
// check, so it must not be an empty function.
PastePipeline::PastePipeline(InputPort& terminal, Now now) : terminal_(terminal), now_(std::move(now)) {}

// Reads past `deferred_`. A caller must first know that the queue is empty, or a newer event would
// overtake the older ones waiting there.
Result<std::optional<term::Event>> PastePipeline::poll_terminal(std::chrono::milliseconds timeout) {
  return terminal_.poll_event(timeout);
}

Result<std::optional<term::Event>> PastePipeline::next_event(std::chrono::milliseconds timeout) {
  // A deferred event is returned at once; the timeout applies to the terminal alone.
  if (!deferred_.empty()) {
    term::Event e = std::move(deferred_.front());
    deferred_.pop_front();
    return std::optional<term::Event>(std::move(e));
  }
  return poll_terminal(timeout);
}

bool PastePipeline::idle_flush(ComposerState& composer) {
  const std::size_t pending = burst_.buffer.size();
  auto text = paste_burst::idle_flush(burst_, now_());
  if (!text) return false;
  log::debug(kLoopTarget, "paste: burst idle flush", {{"len", std::to_string(pending)}, {"lines", lines_of(*text)}});
  deliver(composer, std::move(*text));
  return true;
}

void PastePipeline::flush_pending(ComposerState& composer) {
  paste_burst::reset(burst_);
  if (burst_.collecting()) deliver(composer, paste_burst::take_buffer(burst_));
}

// Drains text keys into the burst without waiting. The queue is read before the terminal because
// `peek_plain_text_key` may just have put back the very key that proved the paste. On a terminal
// error the characters taken so far stay in the burst.
Status PastePipeline::absorb_ready_keys() {
  for (;;) {
    std::optional<term::Event> event;
    if (!deferred_.empty()) {
      event = std::move(deferred_.front());
      deferred_.pop_front();
    } else {
      auto polled = poll_terminal(std::chrono::milliseconds(0));
      if (!polled) return polled.error();
      event = std::move(*polled);
    }
    if (!event) return {};
    // Releases are dropped for good. Where a terminal reports them, one would otherwise end the
    // run after each character.
    if (is_release(*event)) continue;
    const term::KeyEvent* k = as_key(*event);
    std::optional<char32_t> append;
    if (k && k->code == term::KeyCode::Enter && !k->has(term::mods::kShift)) {
      append = U'\n';
    } else if (k && k->code == term::KeyCode::Tab && k->modifiers == term::mods::kNone) {
      append = U'\t';
    } else if (k && k->code == term::KeyCode::Char && k->ch < 0x80 && (k->modifiers & kBlocking) == 0) {
      append = k->ch;
    }
    // Shift+Enter, a non-ASCII character or a paste event ends the run as well. It goes to the
    // front of the queue, so the next pass handles it before anything newer.
    if (!append) {
      deferred_.push_front(std::move(*event));
      return {};
    }
    // Each character gets its own clock reading, so the idle-flush time counts from the last key
    // absorbed, not from the one that began the drain.
    paste_burst::push_char(burst_, *append, now_());
  }
}

// Answers whether a plain text key comes next, and leaves that event in the queue. One release in
// front is discarded and the wait starts again, since the release of the key just pressed may
// arrive first. With both waits at 120 ms the call can therefore take about 240 ms.
Result<bool> PastePipeline::peek_plain_text_key(std::chrono::milliseconds first_wait,
                                                std::chrono::milliseconds release_wait) {
  // What is queued comes before anything the terminal holds, so there is nothing to look ahead to;
  // the answer is no, even if the queued event is a text key.
  if (!deferred_.empty()) return false;
  auto first = poll_terminal(first_wait);
  if (!first) return first.error();
  if (!*first) return false;
  term::Event event = std::move(**first);
  if (is_release(event)) {
    auto second = poll_terminal(release_wait);
    if (!second) return second.error();
    if (!*second) return false;
    event = std::move(**second);
  }
  const term::KeyEvent* k = as_key(event);
  const bool yes = k && plain_text_key(*k);
  // Put back for a no as well as a yes. After a yes the caller relies on `absorb_ready_keys` to
  // move it into the burst.
  deferred_.push_front(std::move(event));
  return yes;
}

// The composer can change even when the result is false: a flushed burst is delivered into it and
// the key is still left to the caller. The caller must therefore map the key against the composer
// as it is after this call.
Result<bool> PastePipeline::on_composer_key(ComposerState& composer, const term::KeyEvent& key) {
  using CK = BurstCharDecision::Kind;
  using EK = BurstEnterDecision::Kind;
  if (key.kind == term::KeyKind::Release) return false;

  // "?" and "!" mean something of their own in an empty composer, unless a paste starts with them.
  if (key.code == term::KeyCode::Char && (key.ch == U'?' || key.ch == U'!') && (key.modifiers & kBlocking) == 0) {
    if (burst_.collecting()) {
      paste_burst::push_char(burst_, key.ch, now_());
      if (auto st = absorb_ready_keys(); !st) return st.error();
      return true;
    }
    // A lone "?" or "!" here is held up for the look-ahead wait, then falls through to the
    // ordinary handling below. In a composer with text there is no such wait.
    if (composer.text.empty() && composer.cursor == 0) {
      auto follows = peek_plain_text_key(kPasteLookAhead, kPasteLookAhead);
      if (!follows) return follows.error();
      if (*follows) {
        paste_burst::begin_with_char(burst_, key.ch, now_());
        if (auto st = absorb_ready_keys(); !st) return st.error();
        return true;
      }
    }
  }

  // Mapped to learn what the key would do; the action is not applied here. An ignored key leaves
  // the burst as it stands and does not end it.
  const ComposerAction action = map_key(key, composer, false, EditSnapshot{});
  if (action.kind == ComposerActionKind::Ignored) return false;

  const std::optional<char32_t> single =
      action.kind == ComposerActionKind::TextEdit ? paste_burst::single_inserted_char(*action.edit) : std::nullopt;
  if (single) {
    BurstCharDecision out = paste_burst::on_char(burst_, *single, now_());
    // The character and the flushed text's tail are what was typed or pasted: only counts.
    if (out.kind == CK::FlushThenPassThrough)
      log::debug(kLoopTarget, "paste: burst on_char",
                 {{"outcome", paste_burst::outcome_name(out.kind)},
                  {"burst_active", burst_.collecting() ? "true" : "false"},
                  {"flushed_len", std::to_string(out.flushed.size())},
                  {"flushed_lines", lines_of(out.flushed)}});
    else
      log::debug(kLoopTarget, "paste: burst on_char",
                 {{"outcome", paste_burst::outcome_name(out.kind)},
                  {"burst_active", burst_.collecting() ? "true" : "false"}});
    switch (out.kind) {
      case CK::FlushThenPassThrough:
        deliver(composer, std::move(out.flushed));
        return false;  // the character is then typed into the composer that holds the paste
      case CK::PassThrough: {
        // A count of 3 is one short of what starts a burst. A further text key already waiting in
        // the terminal, asked for with no wait, settles it as a paste; below 3 the character is
        // simply typed.
        if (burst_.fast_count < 3) return false;
        const std::uint64_t chain = burst_.run_count;
        auto waiting = peek_plain_text_key(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        if (!waiting) return waiting.error();
        if (!*waiting) return false;
        paste_burst::begin_with_char(burst_, *single, now_());
        // With a run count of 4, "abc" is already in the composer and "d" is the current
        // character. "d" begins the buffer, the 3 earlier ones are taken back and put in front,
        // and the burst holds "abcd". The count is copied before `begin_with_char` because that
        // call works on the same record.
        if (chain >= 2) paste_burst::prepend(burst_, paste_burst::take_chars_before_cursor(composer, chain - 1));
        break;
      }
      case CK::Buffered:
        break;
      case CK::ActivatedRetro:
        // These characters were typed into the composer before the burst was recognised. Left
        // there, they would split the paste in two.
        paste_burst::prepend(burst_, paste_burst::take_chars_before_cursor(composer, out.retro_chars));
        break;
    }
    if (auto st = absorb_ready_keys(); !st) return st.error();
    return true;
  }

  const bool enter = action.kind == ComposerActionKind::Submit ||
                     (action.kind == ComposerActionKind::TextEdit && action.edit->return_key);
  if (enter) {
    // Copied before `on_enter`, which may change the counters: the look-ahead branch below needs
    // the run as it stood before the Enter.
    const std::uint16_t pre_fast = burst_.fast_count;
    const std::uint64_t pre_chain = burst_.run_count;
    const BurstEnterDecision out = paste_burst::on_enter(burst_, now_());
    if (action.kind == ComposerActionKind::Submit)
      log::debug(kLoopTarget, "paste: burst on_enter (Submit)",
                 {{"outcome", paste_burst::outcome_name(out.kind)},
                  {"burst_active", burst_.collecting() ? "true" : "false"},
                  {"text_len", std::to_string(composer.text.size())},
                  {"pre_enter_fast", std::to_string(pre_fast)},
                  {"pre_enter_candidate", std::to_string(pre_chain)}});
    else
      log::debug(kLoopTarget, "paste: burst on_enter (TextEdit return_key)",
                 {{"outcome", paste_burst::outcome_name(out.kind)},
                  {"burst_active", burst_.collecting() ? "true" : "false"},
                  {"pre_enter_fast", std::to_string(pre_fast)},
                  {"pre_enter_candidate", std::to_string(pre_chain)}});
    switch (out.kind) {
      case EK::Buffered:
        break;
      case EK::ActivatedRetro:
        paste_burst::prepend(burst_, paste_burst::take_chars_before_cursor(composer, out.retro_chars));
        break;
      // The detector saw no paste, but a pasted line break after a short first line looks just
      // like a typed Enter. The next key decides: if a text key follows in time, the Enter was a
      // line break; if not, the caller lets it do its normal work.
      case EK::Submit: {
        auto follows = peek_plain_text_key(kPasteLookAhead, kPasteLookAhead);
        if (!follows) return follows.error();
        if (!*follows) return false;
        // The larger count covers the longer run. With 2 fast and 5 chained characters, "hello"
        // leaves the composer and the burst restarts as "hello" and a line feed. With both at 0 it
        // starts with the line feed alone. Text typed before the run stays in the composer.
        const std::uint64_t n = std::max<std::uint64_t>(pre_fast, pre_chain);
        const std::string before = paste_burst::take_chars_before_cursor(composer, static_cast<std::size_t>(n));
        paste_burst::restart_with_line(burst_, before, now_());
        break;
      }
    }
    // This also picks up the key that the look-ahead put back.
    if (auto st = absorb_ready_keys(); !st) return st.error();
    return true;
  }

  // Anything else the user does first delivers what was collected, then acts on it.
  flush_pending(composer);
  return false;
}

// Extends `text` with what follows it until the terminal is quiet for the grace time or an event
// does not fit. `deferred_` must be empty on entry, because events are read straight from the
// terminal and put back at the front. Each chunk, absorbed key or release starts the 80 ms wait
// anew, so the total time has no fixed limit.
Status PastePipeline::coalesce(std::string& text) {
  const std::size_t initial_len = text.size();
  const std::string initial_lines = lines_of(text);
  std::uint64_t paste_chunks_absorbed = 0;
  std::uint64_t plain_key_chars_absorbed = 0;
  const std::string grace_ms = std::to_string(kPasteCoalesceGrace.count());
  // Every line that ends the coalescing carries the same eight counts, and at most one more field.
  auto finished = [&](std::string_view message, std::string_view extra_key = {}, std::string_view extra = {}) {
    const std::string final_len = std::to_string(text.size()), final_lines = lines_of(text);
    // `text` grows or stays the same in this method, so the subtraction cannot wrap.
    const std::string added = std::to_string(text.size() - initial_len);
    const std::string chunks = std::to_string(paste_chunks_absorbed), keys = std::to_string(plain_key_chars_absorbed);
    const std::string initial = std::to_string(initial_len);
    if (extra_key.empty()) {
      log::debug(kPipelineTarget, message,
                 {{"initial_len", initial}, {"initial_lines", initial_lines}, {"final_len", final_len},
                  {"final_lines", final_lines}, {"added_bytes", added}, {"paste_chunks_absorbed", chunks},
                  {"plain_key_chars_absorbed", keys}, {"grace_ms", grace_ms}});
    } else {
      log::debug(kPipelineTarget, message,
                 {{"initial_len", initial}, {"initial_lines", initial_lines}, {"final_len", final_len},
                  {"final_lines", final_lines}, {"added_bytes", added}, {"paste_chunks_absorbed", chunks},
                  {"plain_key_chars_absorbed", keys}, {"grace_ms", grace_ms}, {extra_key, extra}});
    }
  };
  for (;;) {
    auto polled = poll_terminal(kPasteCoalesceGrace);
    if (!polled) return polled.error();
    if (!*polled) {
      finished("paste: coalesce finished after grace timeout");
      return {};
    }
    term::Event event = std::move(**polled);
    if (auto* chunk = std::get_if<term::PasteEvent>(&event)) {
      text += chunk->text;
      ++paste_chunks_absorbed;
      log::debug(kPipelineTarget, "paste: coalesce absorbed adjacent Event::Paste chunk",
                 {{"chunk_len", std::to_string(chunk->text.size())},
                  {"chunk_lines", lines_of(chunk->text)},
                  {"accumulated_len", std::to_string(text.size())},
                  {"accumulated_lines", lines_of(text)},
                  {"paste_chunks_absorbed", std::to_string(paste_chunks_absorbed)},
                  {"grace_ms", grace_ms}});
      continue;
    }
    const term::KeyEvent* k = as_key(event);
    if (!k) {
      // Described before the move, which leaves nothing reliable in `event`.
      const std::string stashed = term::describe_without_text(event);
      deferred_.push_front(std::move(event));
      finished("paste: coalesce stopped and stashed non-paste event", "stashed_event", stashed);
      return {};
    }
    if (k->kind == term::KeyKind::Release) {
      log::debug(kPipelineTarget, "paste: coalesce skipped non-text Key event kind",
                 {{"kind", "Release"}, {"grace_ms", grace_ms}});
      continue;
    }
    const std::optional<char32_t> c = shifted_char(*k);
    // Enter and Tab are not character keys, so either one ends the coalescing and is handled as an
    // ordinary key afterwards.
    if (!c) {
      const std::string stashed = term::describe_without_text(*k);
      deferred_.push_front(std::move(event));
      finished("paste: coalesce stopped and stashed non-paste key event", "stashed_event", stashed);
      return {};
    }
    // In a paste that already has a line break or exceeds the chip size, a character counts as
    // pasted at once, and so does a non-ASCII one after any paste. An "x" after the short paste
    // "abc" is ambiguous and goes on to the hold-back below.
    if (*c >= 0x80 || text.find_first_of("\r\n") != std::string::npos || text.size() > promptinput::kPasteChipBytes) {
      text::append_utf8(text, *c);
      ++plain_key_chars_absorbed;
      // The character itself is part of the paste, which may hold a secret: only the counts go
      // to the log.
      log::debug(kPipelineTarget, "paste: coalesce absorbed plain Key event between paste chunks",
                 {{"accumulated_len", std::to_string(text.size())},
                  {"accumulated_lines", lines_of(text)},
                  {"plain_key_chars_absorbed", std::to_string(plain_key_chars_absorbed)},
                  {"grace_ms", grace_ms}});
      continue;
    }
    // A short one-line paste followed by keys: the user typing on, or stray keys between two
    // chunks. Held back until a chunk follows (then they belong to the paste) or not.
    std::string run_text;
    text::append_utf8(run_text, *c);
    std::vector<term::Event> run_events{std::move(event)};
    std::size_t events_read = 1;
    bool absorbed = false;
    // Releases add to the events but not to the characters, so the second bound stops a run made
    // mostly of releases. Reaching either bound is treated like silence: the run is replayed.
    while (char_count(run_text) < 128 && events_read < 256) {
      auto next = poll_terminal(kPasteStragglerGrace);
      if (!next) return next.error();
      if (!*next) break;
      term::Event e = std::move(**next);
      if (auto* chunk = std::get_if<term::PasteEvent>(&e)) {
        const std::size_t raw_chars = char_count(run_text);
        // The paste "abc", the held keys "xy" and the chunk "def" become "abcxydef". The held
        // events are then discarded, since their characters are in the text.
        text += run_text;
        text += chunk->text;
        plain_key_chars_absorbed += raw_chars;
        ++paste_chunks_absorbed;
        log::debug(kPipelineTarget, "paste: coalesce absorbed plain Key run before following paste chunk",
                   {{"raw_chars", std::to_string(raw_chars)},
                    {"paste_len", std::to_string(chunk->text.size())},
                    {"accumulated_len", std::to_string(text.size())},
                    {"accumulated_lines", lines_of(text)},
                    {"plain_key_chars_absorbed", std::to_string(plain_key_chars_absorbed)},
                    {"paste_chunks_absorbed", std::to_string(paste_chunks_absorbed)},
                    {"straggler_grace_ms", std::to_string(kPasteStragglerGrace.count())}});
        absorbed = true;
        break;
      }
      const term::KeyEvent* rk = as_key(e);
      if (rk) ++events_read;
      // A release does not end the run, but is kept so that a replay repeats the same sequence. An
      // event that does not fit is stored too, before the loop ends, and so is replayed last.
      const bool fits = rk && (rk->kind == term::KeyKind::Release || shifted_char(*rk));
      if (rk && rk->kind != term::KeyKind::Release && fits) text::append_utf8(run_text, rk->ch);
      run_events.push_back(std::move(e));
      if (!fits) break;
    }
    if (absorbed) continue;
    finished("paste: coalesce stopped and replaying plain Key run", "replay_events", std::to_string(run_events.size()));
    // Pushing to the front in reverse restores the order: for x, y, z the pushes are z, y, x, and
    // x is read first.
    for (auto it = run_events.rbegin(); it != run_events.rend(); ++it) deferred_.push_front(std::move(*it));
    return {};
  }
}

Status PastePipeline::on_paste(ComposerState& composer, std::string text, bool overlay_open,
                               const PasteTaker& overlay_taker) {
  const std::size_t initial_len = text.size();
  // The paste path's lines give lengths and line counts but no tail of the text (nor of a burst
  // flushed before it): a pasted text may hold a key or a password.
  log::debug(kLoopTarget, "paste: Event::Paste received before coalesce",
             {{"len", std::to_string(text.size())}, {"lines", lines_of(text)}});
  // With an event already queued, everything in the terminal is newer than it. Reading on would
  // let later input overtake that event, so the paste goes on as it came.
  if (deferred_.empty()) {
    if (auto st = coalesce(text); !st) return st;
  } else {
    log::debug(kPipelineTarget, "paste: coalesce skipped because a non-paste event is already stashed",
               {{"initial_len", std::to_string(initial_len)},
                {"initial_lines", lines_of(text)},
                {"grace_ms", std::to_string(kPasteCoalesceGrace.count())}});
  }
  log::debug(kLoopTarget, "paste: Event::Paste ready after coalesce",
             {{"len", std::to_string(text.size())},
              {"lines", lines_of(text)},
              {"added_len", std::to_string(text.size() - initial_len)},
              {"stashed_after_coalesce", deferred_.empty() ? "false" : "true"}});
  // Decided after the coalescing, so the chunks that followed share the fate of the first one,
  // whether taken or dropped.
  if (overlay_open && overlay_taker) {
    overlay_taker(std::move(text));
    return {};
  }
  if (overlay_open) {
    log::debug(kLoopTarget, "paste: dropping Event::Paste because modal overlay is active",
               {{"len", std::to_string(text.size())}, {"lines", lines_of(text)}});
    return {};
  }
  if (burst_.collecting())
    log::debug(kLoopTarget, "paste: forcing pending non-bracketed burst flush before bracketed paste",
               {{"pending_len", std::to_string(burst_.buffer.size())}, {"pending_lines", lines_of(burst_.buffer)}});
  flush_pending(composer);
  deliver(composer, std::move(text), PasteOrigin::Bracketed);
  return {};
}

// The paste log lines say how much was pasted and where it went, never what: a pasted text (and
// the composer it lands in) may hold a key or a password, so the tails of the texts that the
// debugging form of these lines would carry are left out; the chip's own label is safe to show.
void PastePipeline::deliver(ComposerState& composer, std::string text, PasteOrigin origin) {
  const BurstClock::time_point now = now_();
  const bool has_prior_flush = last_paste_flush_at_.has_value();
  // A clock reading before the last delivery counts as no time passed. The grace includes its end:
  // exactly 15000 ms still allows a merge.
  const BurstClock::duration elapsed =
      has_prior_flush ? std::max(now - *last_paste_flush_at_, BurstClock::duration::zero()) : BurstClock::duration::zero();
  const bool within_grace = has_prior_flush && elapsed <= kChipMergeGrace;
  // A terminal that brackets its pastes marks where each one ends, and the keys that straggle in
  // right behind it were taken in while it was coalesced. Keys that come in a burst after that
  // are the user typing (a word sent at once, an auto-typer), not more of the paste: grown into
  // its chip they would vanish from the composer, yet go to the model unseen. They go in as a
  // paste of their own, which shows them.
  const bool typed_after_bracketed =
      has_prior_flush && origin == PasteOrigin::Keys && last_paste_origin_ == PasteOrigin::Bracketed;
  // Set after the old values were used and before any branch returns, so images and merged pieces
  // count as the previous delivery too. Once a key burst has followed a bracketed paste, the
  // stored origin is `Keys`, and the next burst within the grace may try to merge.
  last_paste_flush_at_ = now;
  last_paste_origin_ = origin;
  // Cut to whole milliseconds for the log. The grace test uses the full duration, so a line can
  // show 15000 and still be outside the grace.
  const std::string elapsed_ms = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  const std::string added_len = std::to_string(text.size());
  const std::string added_lines = lines_of(text);
  const std::string prompt_len = std::to_string(composer.text.size());
  log::debug(kPipelineTarget, "paste: flush_burst_with_merge start",
             {{"added_len", added_len},
              {"added_lines", added_lines},
              {"elapsed_ms", elapsed_ms},
              {"within_merge_grace", within_grace ? "true" : "false"},
              {"has_prior_flush", has_prior_flush ? "true" : "false"},
              {"prompt_len", prompt_len},
              {"cursor_offset", std::to_string(composer.cursor)},
              {"pasted_chip_count", std::to_string(composer.pasted_contents.size())}});
  // A pasted or dropped image file goes in as the image itself, never merged into a text chip.
  if (auto image = load_image_file(text)) {
    log::debug(kPipelineTarget, "paste: image path paste skips text-chip merge",
               {{"added_len", added_len}, {"added_lines", added_lines}});
    // An image is a new paste as well, so the hook runs before it reaches the composer. The check
    // is needed because calling an empty function throws.
    if (before_new_paste_) before_new_paste_();
    paste_image(composer, std::move(*image));
    return;
  }
  if (!within_grace) {
    log::debug(kPipelineTarget, "paste: merge not attempted - outside chip-merge grace",
               {{"added_len", added_len},
                {"added_lines", added_lines},
                {"elapsed_ms", elapsed_ms},
                {"grace_ms", std::to_string(kChipMergeGrace.count())},
                {"has_prior_flush", has_prior_flush ? "true" : "false"}});
  } else if (typed_after_bracketed) {
    // Typed, not pasted: it goes in as text of its own, below.
  } else {
    const std::size_t cursor = normalized_cursor(composer.text, composer.cursor);
    promptinput::ChipMerge m =
        promptinput::merge_into_previous_chip(text, composer.text, composer.pasted_contents, cursor);
    using Outcome = promptinput::ChipMerge::Outcome;
    if (m.outcome == Outcome::Merged) {
      const std::string chip_id = std::to_string(m.chip_id);
      const std::string new_content_len = std::to_string(m.content.size());
      if (m.stray_tail_bytes)
        log::debug(kPipelineTarget, "paste: merge fallback absorbed non-ASCII stray tail into prev chip",
                   {{"chip_id", chip_id},
                    {"new_content_len", new_content_len},
                    {"added_len", added_len},
                    {"added_lines", added_lines},
                    {"stray_tail_bytes", std::to_string(m.stray_tail_bytes)},
                    {"elapsed_ms", elapsed_ms}});
      else
        log::debug(kPipelineTarget, "paste: merged into prev chip (within chip-merge grace)",
                   {{"chip_id", chip_id},
                    {"new_content_len", new_content_len},
                    {"added_len", added_len},
                    {"added_lines", added_lines},
                    {"elapsed_ms", elapsed_ms}});
      // Pushed before the text and cursor are replaced, so the entry holds the composer as it was
      // before this piece.
      composer.undo_stack.push_back(UndoEntry{composer.text, composer.cursor});
      composer.text = std::move(m.text);
      composer.cursor = m.cursor;
      for (auto& record : composer.pasted_contents) {
        // The content is moved, not copied, into the matching record, which relies on an id
        // standing for a single record.
        if (record.id == m.chip_id) record.content = std::move(m.content);
      }
      return;
    }
    const char* reason = promptinput::merge_outcome_name(m.outcome);
    const bool cursor_at_end = composer.cursor == composer.text.size();
    switch (m.outcome) {
      case Outcome::PromptTailMismatch:
        log::debug(kPipelineTarget, "paste: merge rejected",
                   {{"reason", reason},
                    {"added_len", added_len},
                    {"added_lines", added_lines},
                    {"elapsed_ms", elapsed_ms},
                    {"expected_ref_len", std::to_string(m.expected_label.size())},
                    {"expected_ref", m.expected_label},
                    {"actual_tail_len", std::to_string(m.actual_tail.size())},
                    {"input_len", prompt_len},
                    {"cursor_at_end", cursor_at_end ? "true" : "false"}});
        break;
      case Outcome::CursorNotAtEnd:
        log::debug(kPipelineTarget, "paste: merge rejected",
                   {{"reason", reason},
                    {"added_len", added_len},
                    {"added_lines", added_lines},
                    {"elapsed_ms", elapsed_ms},
                    {"cursor_offset", std::to_string(composer.cursor)},
                    {"input_len", prompt_len},
                    {"cursor_at_end", cursor_at_end ? "true" : "false"}});
        break;
      // `Merged` has already returned above; it is listed so that the switch names each outcome.
      case Outcome::NoTextChip:
      case Outcome::Merged:
        log::debug(kPipelineTarget, "paste: merge rejected",
                   {{"reason", reason}, {"added_len", added_len}, {"added_lines", added_lines}, {"elapsed_ms", elapsed_ms}});
        break;
    }
  }
  log::debug(kPipelineTarget, "paste: flush falling back to new paste chip/application",
             {{"added_len", added_len}, {"added_lines", added_lines}});
  // Reached outside the grace, for keys after a bracketed paste, and after a rejected merge. A
  // merged piece has returned before this point, so it does not run the hook.
  if (before_new_paste_) before_new_paste_();
  paste_text(composer, text::to_valid_utf8(text));
}

}  // namespace tavik::tui::input
