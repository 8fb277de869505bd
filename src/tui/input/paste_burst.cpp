#include "tui/input/paste_burst.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text/text.hpp"

namespace tavik::tui::input {
namespace {

struct Gaps {
  bool fast = false;   // within kBurstFastGap
  bool chain = false;  // within kBurstChainGap
};

Gaps gaps_since_last(const PasteBurst& b, BurstClock::time_point now) {
  if (!b.last_key_at) return {};
  const auto elapsed = std::max(now - *b.last_key_at, BurstClock::duration::zero());
  return {elapsed <= kBurstFastGap, elapsed <= kBurstChainGap};
}

std::uint16_t inc(std::uint16_t v) { return v == std::numeric_limits<std::uint16_t>::max() ? v : v + 1; }
std::uint64_t inc(std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1; }
std::uint16_t clamp16(std::uint64_t v) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint16_t>::max()));
}

void append(PasteBurst& b, char32_t c) { text::append_utf8(b.buffer, c); }

// A burst that starts from an Enter: it takes any character from then on.
void start_with_line_break(PasteBurst& b, BurstClock::time_point now) {
  b.fast_count = 5;
  b.active = true;
  b.confirmed = true;
  b.run_count = 0;
  b.last_key_at = now;
  b.buffer += '\n';
}

}  // namespace

namespace paste_burst {

const char* outcome_name(BurstCharDecision::Kind kind) {
  switch (kind) {
    case BurstCharDecision::Kind::PassThrough:
      return "PassThrough";
    case BurstCharDecision::Kind::Buffered:
      return "Buffered";
    case BurstCharDecision::Kind::ActivatedRetro:
      return "ActivatedRetro";
    case BurstCharDecision::Kind::FlushThenPassThrough:
      return "FlushThenPassThrough";
  }
  return "PassThrough";
}

const char* outcome_name(BurstEnterDecision::Kind kind) {
  switch (kind) {
    case BurstEnterDecision::Kind::Submit:
      return "Submit";
    case BurstEnterDecision::Kind::Buffered:
      return "Buffered";
    case BurstEnterDecision::Kind::ActivatedRetro:
      return "ActivatedRetro";
  }
  return "Submit";
}

BurstCharDecision on_char(PasteBurst& b, char32_t c, BurstClock::time_point now) {
  using K = BurstCharDecision::Kind;
  const Gaps g = gaps_since_last(b, now);
  if (c < 0x80) {
    if (b.active) {
      append(b, c);
      b.last_key_at = now;
      return {K::Buffered, 0, {}};
    }
    b.fast_count = g.fast ? inc(b.fast_count) : 1;
    b.run_count = g.chain ? inc(b.run_count) : 1;
    b.last_key_at = now;
    if (g.fast && b.fast_count >= 4) {
      b.active = true;
      b.confirmed = false;
      b.run_count = 0;
      append(b, c);
      return {K::ActivatedRetro, static_cast<std::uint16_t>(b.fast_count - 1), {}};
    }
    if (g.chain && b.run_count >= kBurstChainStart) {
      const std::uint16_t retro = clamp16(b.run_count - 1);
      b.fast_count = 4;
      b.active = true;
      b.confirmed = true;
      b.run_count = 0;
      append(b, c);
      return {K::ActivatedRetro, retro, {}};
    }
    return {K::PassThrough, 0, {}};
  }
  if (b.active && !b.confirmed) {
    // An accented letter or an emoji in a burst that fast typing started: it was typing after all.
    BurstCharDecision out{K::FlushThenPassThrough, 0, take_buffer(b)};
    b.run_count = 0;
    b.fast_count = 0;
    b.active = false;
    b.confirmed = false;
    b.last_key_at = now;
    return out;
  }
  if (b.active) {
    append(b, c);
    b.last_key_at = now;
    return {K::Buffered, 0, {}};
  }
  b.fast_count = 0;
  b.run_count = g.chain ? inc(b.run_count) : 1;
  b.last_key_at = now;
  return {K::PassThrough, 0, {}};
}

BurstEnterDecision on_enter(PasteBurst& b, BurstClock::time_point now) {
  using K = BurstEnterDecision::Kind;
  if (b.active) {
    b.buffer += '\n';
    b.last_key_at = now;
    b.fast_count = 5;
    b.run_count = 0;
    b.confirmed = true;
    return {K::Buffered, 0};
  }
  if (gaps_since_last(b, now).chain) {
    if (b.fast_count >= 4) {
      const std::uint16_t retro = b.fast_count;
      start_with_line_break(b, now);
      return {K::ActivatedRetro, retro};
    }
    if (inc(b.run_count) >= kBurstChainStart) {
      const std::uint16_t retro = clamp16(b.run_count);
      start_with_line_break(b, now);
      return {K::ActivatedRetro, retro};
    }
  }
  b.fast_count = 0;
  b.run_count = 0;
  b.last_key_at.reset();
  return {K::Submit, 0};
}

void push_char(PasteBurst& b, char32_t c, BurstClock::time_point now) {
  if (!b.active) {
    b.active = true;
    b.fast_count = 5;
  }
  b.confirmed = true;
  b.run_count = 0;
  b.last_key_at = now;
  append(b, c);
}

void begin_with_char(PasteBurst& b, char32_t c, BurstClock::time_point now) {
  b.fast_count = 5;
  b.active = true;
  b.confirmed = true;
  b.run_count = 0;
  b.last_key_at = now;
  append(b, c);
}

void restart_with_line(PasteBurst& b, std::string_view text, BurstClock::time_point now) {
  b.buffer.assign(text);
  start_with_line_break(b, now);
}

void prepend(PasteBurst& b, std::string_view text) {
  if (!text.empty()) b.buffer.insert(0, text);
}

void reset(PasteBurst& b) {
  b.run_count = 0;
  b.fast_count = 0;
  b.active = false;
  b.confirmed = false;
  b.last_key_at.reset();
}

std::string take_buffer(PasteBurst& b) { return std::exchange(b.buffer, std::string()); }

std::optional<std::string> idle_flush(PasteBurst& b, BurstClock::time_point now) {
  if (b.buffer.empty() || !b.last_key_at) return std::nullopt;
  if (std::max(now - *b.last_key_at, BurstClock::duration::zero()) < kBurstIdleFlush) return std::nullopt;
  reset(b);
  return take_buffer(b);
}

std::optional<char32_t> single_inserted_char(const TextEdit& edit) {
  if (edit.escape_key || edit.return_key || edit.backspace_key || edit.delete_key) return std::nullopt;
  if (edit.inserted.empty()) return std::nullopt;
  const text::DecodedScalar d = text::decode_at(edit.inserted, 0);
  if (!d.valid || d.length != edit.inserted.size()) return std::nullopt;
  return d.scalar;
}

std::string take_chars_before_cursor(ComposerState& composer, std::size_t n) {
  const std::size_t end = normalized_cursor(composer.text, composer.cursor);
  std::size_t begin = end;
  for (std::size_t taken = 0; taken < n && begin > 0; ++taken) {
    begin = text::floor_char_boundary(composer.text, begin - 1);
  }
  std::string removed = composer.text.substr(begin, end - begin);
  // No undo step of its own: the characters come back inside the paste they belong to.
  composer.text.erase(begin, end - begin);
  composer.cursor = begin;
  return removed;
}

}  // namespace paste_burst

}  // namespace tavik::tui::input
