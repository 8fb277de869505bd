/*
 * Feeds scripted key times to the burst detector and checks when a run of keys is taken for a
 * paste instead of typing. on_char and on_enter update one PasteBurst and return a decision for
 * the caller to carry out, while idle_flush hands over the collected text after a quiet spell.
 * Characters already passed through are not in the buffer: retro_chars counts how many the caller
 * must claim back, which take_chars_before_cursor can do. Time is an argument, so no test sleeps
 * or reads a clock.
 */
#include "tui/input/paste_burst.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::tui::input {
namespace {

using namespace std::chrono_literals;
using namespace paste_burst;
using CK = BurstCharDecision::Kind;
using EK = BurstEnterDecision::Kind;

const BurstClock::time_point t0{};

// Characters fed at given offsets: what each one yields, and what the burst holds at the end.
TEST(PasteBurst, CharacterTimingDecidesBetweenTypingAndAPaste) {
  struct Step {
    // Offset from t0, not the gap since the previous step: 10ms, 20ms, 30ms are keys 10 ms apart.
    std::chrono::nanoseconds at;
    char32_t c;
    CK outcome;
    // Stays 0 unless the step activates a burst, and is checked on each step, so a claim made too
    // early fails too.
    std::uint16_t retro = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string buffer;
  };
  const std::vector<Case> cases = {
      {"typing pace never starts a burst",
       {{0ms, 'a', CK::PassThrough}, {150ms, 'b', CK::PassThrough}, {300ms, 'c', CK::PassThrough}},
       ""},
      {"the fourth character within 18 ms starts one and claims the three before it",
       {{0ms, 'a', CK::PassThrough},
        {10ms, 'b', CK::PassThrough},
        {20ms, 'c', CK::PassThrough},
        {30ms, 'd', CK::ActivatedRetro, 3},
        {200ms, 'e', CK::Buffered}},
       "de"},
      {"exactly 18 ms still counts as fast",
       {{0ms, 'a', CK::PassThrough},
        {18ms, 'b', CK::PassThrough},
        {36ms, 'c', CK::PassThrough},
        {54ms, 'd', CK::ActivatedRetro, 3}},
       "d"},
      {"18 ms and 1 ns restarts the run",
       {{0ms, 'a', CK::PassThrough},
        {10ms, 'b', CK::PassThrough},
        {20ms, 'c', CK::PassThrough},
        {20ms + 18ms + 1ns, 'd', CK::PassThrough}},
       ""},
      {"a clock that goes back counts as no time",
       {{50ms, 'a', CK::PassThrough},
        {40ms, 'b', CK::PassThrough},
        {30ms, 'c', CK::PassThrough},
        {20ms, 'd', CK::ActivatedRetro, 3}},
       "d"},
      {"a non-ASCII character never starts a burst",
       {{0ms, U'\u00e9', CK::PassThrough},
        {1ms, U'\u00e9', CK::PassThrough},
        {2ms, U'\u00e9', CK::PassThrough},
        {3ms, U'\u00e9', CK::PassThrough}},
       ""},
  };
  for (const auto& c : cases) {
    PasteBurst b;
    for (const auto& step : c.steps) {
      const BurstCharDecision out = on_char(b, step.c, t0 + step.at);
      EXPECT_EQ(out.kind, step.outcome) << c.name << " at " << step.at.count();
      EXPECT_EQ(out.retro_chars, step.retro) << c.name;
    }
    EXPECT_EQ(b.buffer, c.buffer) << c.name;
  }
}

TEST(PasteBurst, NonAsciiEndsAFastTypedBurstButJoinsOneWithALineBreak) {
  PasteBurst b;
  for (int i = 0; i < 4; ++i) (void)on_char(b, U'a' + i, t0 + i * 5ms);
  ASSERT_TRUE(b.active);
  // Only 10 ms after the "d" at 15 ms, so the character itself ends the burst, not its timing.
  BurstCharDecision out = on_char(b, U'\u00e9', t0 + 25ms);
  EXPECT_EQ(out.kind, CK::FlushThenPassThrough);
  EXPECT_EQ(out.flushed, "d");  // the three before it are still in the composer, claimed by the caller
  EXPECT_FALSE(b.active);
  EXPECT_TRUE(b.buffer.empty());

  PasteBurst lined;
  for (int i = 0; i < 4; ++i) (void)on_char(lined, U'a' + i, t0 + i * 5ms);
  // The buffered line break is what lets the next non-ASCII character join; without it the burst
  // would end as above.
  EXPECT_EQ(on_enter(lined, t0 + 25ms).kind, EK::Buffered);
  EXPECT_EQ(on_char(lined, U'\u00e9', t0 + 30ms).kind, CK::Buffered);
  EXPECT_EQ(lined.buffer, "d\n\u00e9");
}

TEST(PasteBurst, TheEighthHundredLinkOfASteadyChainStartsABurst) {
  PasteBurst b;
  // Gaps of 50 ms are too long for the 18 ms rule, so only the length of the chain can start this
  // burst. All 799 characters pass through first and are claimed together by the next one.
  for (int i = 0; i < 799; ++i) ASSERT_EQ(on_char(b, U'x', t0 + i * 50ms).kind, CK::PassThrough) << i;
  const BurstCharDecision out = on_char(b, U'x', t0 + 799 * 50ms);
  EXPECT_EQ(out.kind, CK::ActivatedRetro);
  EXPECT_EQ(out.retro_chars, 799);
  EXPECT_TRUE(b.confirmed);
}

TEST(PasteBurst, EnterSubmitsUnlessItFollowsFastTypingOrJoinsABurst) {
  struct Case {
    const char* name;
    int fast_chars;  // typed 5 ms apart before the Enter
    std::chrono::nanoseconds enter_after;
    EK outcome;
    std::uint16_t retro;
  };
  const std::vector<Case> cases = {
      {"nothing typed before", 0, 0ms, EK::Submit, 0},
      {"three fast characters are not enough", 3, 5ms, EK::Submit, 0},
      {"four fast characters make a burst of them and the line break", 4, 5ms, EK::Buffered, 0},
      {"a burst that went quiet for longer than 120 ms", 4, 121ms, EK::Buffered, 0},
  };
  for (const auto& c : cases) {
    PasteBurst b;
    for (int i = 0; i < c.fast_chars; ++i) (void)on_char(b, U'a' + i, t0 + i * 5ms);
    // Time of the last character: four characters end at 3 * 5 = 15 ms. With none, the guard keeps
    // the time at t0 instead of 5 ms before it.
    const auto last = t0 + (c.fast_chars > 0 ? (c.fast_chars - 1) * 5ms : 0ms);
    const BurstEnterDecision out = on_enter(b, last + c.enter_after);
    EXPECT_EQ(out.kind, c.outcome) << c.name;
    EXPECT_EQ(out.retro_chars, c.retro) << c.name;
    // A submit must forget the run, or the next prompt's first keys would be counted with the keys
    // before the Enter.
    if (out.kind == EK::Submit) {
      EXPECT_FALSE(b.last_key_at) << c.name;
      EXPECT_EQ(b.fast_count, 0) << c.name;
    }
  }
  // Enter within 120 ms of a run of four that the caller did not turn into a burst.
  PasteBurst b;
  // Set by hand, because on_char would itself turn the fourth fast character into a burst.
  b.fast_count = 4;
  b.last_key_at = t0;
  const BurstEnterDecision out = on_enter(b, t0 + 100ms);
  EXPECT_EQ(out.kind, EK::ActivatedRetro);
  EXPECT_EQ(out.retro_chars, 4);
  // The four earlier characters are reported only through retro_chars; the buffer starts with the
  // line break.
  EXPECT_EQ(b.buffer, "\n");
  EXPECT_TRUE(b.active);
}

TEST(PasteBurst, IdleFlushWaitsOneHundredFiftyMillisecondsAfterTheLastCharacter) {
  PasteBurst b;
  begin_with_char(b, U'x', t0);
  push_char(b, U'y', t0 + 10ms);
  // Already 159 ms after the "x", so this holds only because push_char restarted the wait at the
  // "y".
  EXPECT_FALSE(idle_flush(b, t0 + 10ms + 149ms));
  EXPECT_FALSE(idle_flush(b, t0));  // the clock went back
  auto text = idle_flush(b, t0 + 10ms + 150ms);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "xy");
  EXPECT_FALSE(b.active);
  EXPECT_FALSE(b.last_key_at);
  EXPECT_FALSE(idle_flush(b, t0 + 1s));
}

TEST(PasteBurst, TakingCharactersBeforeTheCursorStopsAtTheStartAndKeepsCharactersWhole) {
  struct Case {
    std::string text;
    // Cursors are byte offsets while n counts characters: in the accented case, taking 2
    // characters moves the cursor back 3 bytes, from 3 to 0. A cursor past the end, such as 99 in
    // "ab", acts as the end.
    std::size_t cursor;
    std::size_t n;
    std::string taken;
    std::string left;
    std::size_t new_cursor;
  };
  const std::vector<Case> cases = {
      {"hello", 5, 2, "lo", "hel", 3}, {"hello", 3, 2, "el", "hlo", 1}, {"h\u00e9llo", 3, 2, "h\u00e9", "llo", 0},
      {"ab", 2, 9, "ab", "", 0},       {"ab", 0, 2, "", "ab", 0},       {"ab", 99, 1, "b", "a", 1},
  };
  for (const auto& c : cases) {
    ComposerState composer;
    composer.text = c.text;
    composer.cursor = c.cursor;
    EXPECT_EQ(take_chars_before_cursor(composer, c.n), c.taken) << c.text << " " << c.cursor;
    EXPECT_EQ(composer.text, c.left) << c.text;
    EXPECT_EQ(composer.cursor, c.new_cursor) << c.text;
  }
}

TEST(PasteBurst, OnlyPlainOneCharacterEditsCount) {
  TextEdit edit;
  edit.inserted = "x";
  EXPECT_EQ(single_inserted_char(edit), U'x');
  edit.inserted = "\u00e9";
  EXPECT_EQ(single_inserted_char(edit), U'\u00e9');
  edit.inserted = "xy";
  EXPECT_FALSE(single_inserted_char(edit));
  edit.inserted = "\n";
  edit.return_key = true;
  EXPECT_FALSE(single_inserted_char(edit));
  // Clears the inserted text and return_key, so the backspace flag is tested alone.
  edit = {};
  edit.backspace_key = true;
  EXPECT_FALSE(single_inserted_char(edit));
}

}  // namespace
}  // namespace tavik::tui::input
