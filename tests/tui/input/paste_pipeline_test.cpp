#include "tui/input/paste_pipeline.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "support/log_capture.hpp"
#include "support/tui_log_directives.hpp"
#include "tui/input/composer_keys.hpp"

namespace tavik::tui::input {
namespace {

using namespace std::chrono_literals;
using term::Event;
using term::KeyEvent;

// A terminal whose events arrive at scripted instants of a clock that only moves when the
// pipeline waits: a poll returns the next event when it is due within the time-out, else lets
// the whole time-out pass.
class ScriptedTerminal final : public InputPort {
 public:
  BurstClock::time_point now{};
  std::deque<std::pair<BurstClock::time_point, Event>> events;

  void at(std::chrono::nanoseconds when, Event e) {
    events.emplace_back(BurstClock::time_point{} + when, std::move(e));
  }
  // Each character of `text` (and Enter for a line feed), `gap` apart from `start`.
  std::chrono::nanoseconds keys(std::chrono::nanoseconds start, std::string_view text, std::chrono::nanoseconds gap) {
    for (char c : text) {
      at(start, c == '\n' ? KeyEvent::key(term::KeyCode::Enter) : KeyEvent::character(static_cast<char32_t>(c)));
      start += gap;
    }
    return start;
  }

  Result<std::optional<Event>> poll_event(std::chrono::milliseconds timeout) override {
    if (!events.empty() && events.front().first <= now + timeout) {
      now = std::max(now, events.front().first);
      Event e = std::move(events.front().second);
      events.pop_front();
      return std::optional<Event>(std::move(e));
    }
    now += timeout;
    return std::optional<Event>();
  }
};

// The event loop in miniature: the same order of steps, with the composer's own key handling
// standing in for the rest of the interface. Runs until every event is handled and no burst waits.
struct Harness {
  ScriptedTerminal terminal;
  PastePipeline pipeline{terminal, [this] { return terminal.now; }};
  ComposerState composer;
  PromptQueueState queue;
  std::vector<std::string> submitted;
  std::vector<ComposerActionKind> actions;
  bool overlay_open = false;
  PastePipeline::PasteTaker overlay_taker;

  void dispatch(Event e) {
    if (auto* paste = std::get_if<term::PasteEvent>(&e)) {
      ASSERT_TRUE(pipeline.on_paste(composer, std::move(paste->text), overlay_open, overlay_taker));
      return;
    }
    auto* key = std::get_if<KeyEvent>(&e);
    if (!key) return;
    log_key_received(*key);  // as the loop does for every key it takes, before routing it
    auto consumed = pipeline.on_composer_key(composer, *key);
    ASSERT_TRUE(consumed);
    if (*consumed) return;
    const ComposerKeyResult r = handle_composer_key(composer, queue, *key, {});
    actions.push_back(r.action);
    if (r.action == ComposerActionKind::Submit) {
      submitted.push_back(r.text);
      composer = {};
    }
  }

  void run() {
    for (int pass = 0; pass < 100000; ++pass) {
      pipeline.idle_flush(composer);
      auto ready = pipeline.next_event(0ms);
      ASSERT_TRUE(ready);
      if (*ready) {
        dispatch(std::move(**ready));
        continue;
      }
      if (terminal.events.empty() && pipeline.deferred().empty() && !pipeline.collecting()) return;
      auto waited = pipeline.next_event(pipeline.collecting() ? kBurstPoll : 50ms);
      ASSERT_TRUE(waited);
      if (*waited) dispatch(std::move(**waited));
    }
    FAIL() << "the loop did not settle";
  }
};

TEST(PastePipeline, KeyStreamsBecomeOnePasteAndTheirLineBreaksNeverSubmit) {
  struct Case {
    const char* name;
    std::string text;
    std::chrono::nanoseconds gap;
    std::string composer;
  };
  const std::vector<Case> cases = {
      // The third character finds the fourth already waiting and claims the two before it.
      {"every key already waiting", "first line\nsecond line", 0ms, "first line\nsecond line"},
      {"keys 10 ms apart", "abcdefg\nhij", 10ms, "abcdefg\nhij"},
      {"a paste of many lines becomes a chip", "1\n2\n3\n4\n5", 1ms, "[Pasted text #1 +4 lines]"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.terminal.keys(0ms, c.text, c.gap);
    h.run();
    EXPECT_EQ(h.composer.text, c.composer) << c.name;
    EXPECT_TRUE(h.submitted.empty()) << c.name;
  }
}

TEST(PastePipeline, PeopleTypingAtTheirPaceSubmitWithEnter) {
  Harness h;
  const auto end = h.terminal.keys(0ms, "hi there", 90ms);
  h.terminal.at(end + 200ms, KeyEvent::key(term::KeyCode::Enter));
  h.run();
  ASSERT_EQ(h.submitted.size(), 1u);
  EXPECT_EQ(h.submitted[0], "hi there");
}

// Typed keys, each arriving alone: it reaches the composer while it is handled, without any
// look-ahead wait on the clock and with no burst left collecting (the loop draws the frame only
// when none is), so it is on the screen in the same pass. Only a fourth key within the fast gap
// of the third one waiting already makes a paste.
TEST(PastePipeline, ATypedKeyReachesTheComposerInThePassThatHandlesIt) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::chrono::milliseconds> at;
  };
  const std::vector<Case> cases = {
      {"a fast typist", "hello", {0ms, 60ms, 120ms, 180ms, 240ms}},
      {"a single key after a long pause", "x", {5000ms}},
      {"three keys rolled within a few milliseconds", "the", {0ms, 4ms, 8ms}},
      {"a roll, a pause, another roll", "andthe", {0ms, 5ms, 10ms, 400ms, 405ms, 410ms}},
      {"a question mark after text", "why?", {0ms, 90ms, 180ms, 270ms}},
      {"steady keys a little slower than the fast gap", "abcdefgh", {0ms, 19ms, 38ms, 57ms, 76ms, 95ms, 114ms, 133ms}},
  };
  for (const auto& c : cases) {
    Harness h;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      const auto when = BurstClock::time_point{} + c.at[i];
      h.terminal.now = when;
      h.terminal.at(c.at[i], KeyEvent::character(static_cast<char32_t>(c.text[i])));
      auto event = h.pipeline.next_event(0ms);
      ASSERT_TRUE(event);
      ASSERT_TRUE(event->has_value()) << c.name;
      h.dispatch(std::move(**event));
      EXPECT_EQ(h.composer.text, c.text.substr(0, i + 1)) << c.name << ", key " << i;
      EXPECT_FALSE(h.pipeline.collecting()) << c.name << ", key " << i;
      EXPECT_EQ(h.terminal.now, when) << c.name << ", key " << i << " waited";
    }
  }
}

TEST(PastePipeline, AnEnterFollowedAtOnceByTextStartsAPasteWithTheCharacterBeforeIt) {
  Harness h;
  h.terminal.keys(0ms, "ab", 200ms);
  h.terminal.at(500ms, KeyEvent::key(term::KeyCode::Enter));
  h.terminal.keys(550ms, "cd", 1ms);
  h.run();
  EXPECT_TRUE(h.submitted.empty());
  EXPECT_EQ(h.composer.text, "ab\ncd");
}

TEST(PastePipeline, QuestionMarkAndBangKeepTheirMeaningUnlessAPasteStartsWithThem) {
  Harness alone;
  alone.terminal.at(0ms, KeyEvent::character(U'?'));
  alone.run();
  ASSERT_EQ(alone.actions.size(), 1u);
  EXPECT_EQ(alone.actions[0], ComposerActionKind::ToggleHelp);
  EXPECT_EQ(alone.composer.text, "");

  Harness pasted;
  pasted.terminal.keys(0ms, "?what is this", 2ms);
  pasted.run();
  EXPECT_EQ(pasted.composer.text, "?what is this");
  EXPECT_TRUE(pasted.actions.empty());
}

TEST(PastePipeline, AnotherKeyDeliversTheBurstFirstAndThenActs) {
  Harness h;
  h.terminal.keys(0ms, "abcdef", 1ms);
  h.terminal.at(20ms, KeyEvent::key(term::KeyCode::Left));
  h.terminal.at(21ms, KeyEvent::character(U'X'));
  h.run();
  EXPECT_EQ(h.composer.text, "abcdeXf");
}

TEST(PastePipeline, AnAccentedLetterEndsABurstThatFastTypingStarted) {
  Harness h;
  const auto end = h.terminal.keys(0ms, "abcd", 5ms);
  h.terminal.at(end, KeyEvent::character(U'\u00e9'));
  h.run();
  EXPECT_EQ(h.composer.text, "abcd\u00e9");
}

TEST(PastePipeline, BracketedChunksAndStrayKeysCoalesce) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, Event>> events;
    std::string composer;
    std::vector<ComposerActionKind> actions;  // of the keys replayed after the paste
  };
  const std::string big = std::string(1200, 'p');
  const std::vector<Case> cases = {
      {"three chunks 30 ms apart",
       {{0ms, term::PasteEvent{"one "}}, {30ms, term::PasteEvent{"two "}}, {60ms, term::PasteEvent{"three"}}},
       "one two three",
       {}},
      {"keys typed after a short paste are replayed after it",
       {{0ms, term::PasteEvent{"pasted"}}, {10ms, KeyEvent::character(U'x')}, {20ms, KeyEvent::character(U'y')}},
       "pastedxy",
       {ComposerActionKind::TextEdit, ComposerActionKind::TextEdit}},
      {"the same keys between two chunks belong to the paste",
       {{0ms, term::PasteEvent{"a"}},
        {10ms, KeyEvent::character(U'x')},
        {20ms, KeyEvent::character(U'y')},
        {30ms, term::PasteEvent{"b"}}},
       "axyb",
       {}},
      {"a key between chunks of a long paste is taken in its place",
       {{0ms, term::PasteEvent{big}}, {10ms, KeyEvent::character(U'x')}, {20ms, term::PasteEvent{"z"}}},
       "[Pasted text #1]",
       {}},
      {"Ctrl+C stops the coalescing and acts after the paste",
       {{0ms, term::PasteEvent{"text"}}, {10ms, KeyEvent::character(U'c', term::mods::kControl)}},
       "text",
       {ComposerActionKind::Interrupt}},
  };
  for (const auto& c : cases) {
    Harness h;
    for (const auto& [at, e] : c.events) h.terminal.at(at, e);
    h.run();
    EXPECT_EQ(h.composer.text, c.composer) << c.name;
    EXPECT_EQ(h.actions, c.actions) << c.name;
  }
  // Keys taken into a long or many-line paste are kept in the chip's text, where they stood: the
  // prompt sent still holds them.
  for (const std::string& first : {big, std::string("one\ntwo\nthree\nfour\nfive\n")}) {
    Harness h;
    h.terminal.at(0ms, term::PasteEvent{first});
    const auto typed = h.terminal.keys(10ms, " and small ", 1ms);
    h.terminal.at(typed + 20ms, term::PasteEvent{"z"});
    h.run();
    ASSERT_EQ(h.composer.pasted_contents.size(), 1u) << first.size();
    EXPECT_EQ(h.composer.pasted_contents[0].content, std::optional<std::string>(first + " and small z")) << first.size();
  }
}

TEST(PastePipeline, APasteWhileADialogHoldsTheKeyboardIsDropped) {
  Harness h;
  h.overlay_open = true;
  h.terminal.at(0ms, term::PasteEvent{"secret"});
  h.run();
  EXPECT_EQ(h.composer.text, "");
}

// The Agent View's input line gets a split paste as one text, and keys typed after it in their
// order after it; the composer and the burst detector are left alone.
TEST(PastePipeline, APasteForTheAgentViewIsCoalescedBeforeItIsHandedOver) {
  Harness h;
  h.overlay_open = true;
  std::vector<std::string> taken;
  h.overlay_taker = [&](std::string text) { taken.push_back(std::move(text)); };
  h.terminal.at(0ms, term::PasteEvent{"fix the "});
  h.terminal.at(30ms, term::PasteEvent{"flaky "});
  h.terminal.at(40ms, KeyEvent::character(U'x'));
  h.terminal.at(50ms, term::PasteEvent{"test"});
  h.run();
  EXPECT_EQ(taken, std::vector<std::string>{"fix the flaky xtest"});
  EXPECT_EQ(h.composer.text, "");
  EXPECT_FALSE(h.pipeline.collecting());
}

TEST(PastePipeline, ABurstStillCollectingIsDeliveredBeforeABracketedPaste) {
  Harness h;
  h.terminal.keys(0ms, "abcdef", 1ms);
  h.terminal.at(10ms, term::PasteEvent{"+pasted"});
  h.run();
  EXPECT_EQ(h.composer.text, "abcdef+pasted");
}

// Pieces of one paste keep growing one chip while each follows the previous within 15 s.
TEST(PastePipeline, PiecesWithinTheMergeGraceGrowThePreviousChip) {
  const std::string lines = "1\n2\n3\n4\n";
  struct Case {
    const char* name;
    std::chrono::nanoseconds second_after;
    bool typed_between;
    std::size_t chips;
  };
  const std::vector<Case> cases = {
      {"14.9 s later", 14900ms, false, 1},
      {"exactly 15 s later", 15s, false, 1},
      {"15 s and 1 ns later", 15s + 1ns, false, 2},
      {"the user typed after the chip", 1s, true, 2},
  };
  for (const auto& c : cases) {
    Harness h;
    h.terminal.now = BurstClock::time_point{} + 1s;
    h.pipeline.deliver(h.composer, lines);
    if (c.typed_between) h.composer.text += " and";
    h.composer.cursor = h.composer.text.size();
    h.terminal.now += c.second_after;
    h.pipeline.deliver(h.composer, lines);
    EXPECT_EQ(h.composer.pasted_contents.size(), c.chips) << c.name;
    if (c.chips == 1) {
      EXPECT_EQ(h.composer.pasted_contents[0].content, std::optional<std::string>(lines + lines)) << c.name;
      EXPECT_EQ(h.composer.text, "[Pasted text #1 +8 lines]") << c.name;
    }
  }
}

// A bracketed paste ends where the terminal says it does: keys that come in one burst a second
// later are typed, and show after its chip. Between pieces of the same kind the merge grace
// holds: a terminal that splits a bracketed paste, or one that sends a paste as keys and pauses.
TEST(PastePipeline, KeysTypedAfterABracketedPasteShowBesideItsChip) {
  const std::string lines = "1\n2\n3\n4\n";
  struct Case {
    const char* name;
    bool first_bracketed;
    bool second_bracketed;
    std::string second;
    std::string text;
    std::string chip;
  };
  const std::vector<Case> cases = {
      {"keys after a bracketed paste", true, false, " post", "[Pasted text #1 +4 lines] post", lines},
      {"a bracketed piece after a bracketed paste", true, true, lines, "[Pasted text #1 +8 lines]", lines + lines},
      {"keys after a paste sent as keys", false, false, " post", "[Pasted text #1 +4 lines]", lines + " post"},
  };
  for (const auto& c : cases) {
    Harness h;
    const auto second_at = 1s + 10ms;
    if (c.first_bracketed) {
      h.terminal.at(10ms, term::PasteEvent{lines});
    } else {
      h.terminal.keys(10ms, lines, 1ms);
    }
    if (c.second_bracketed) {
      h.terminal.at(second_at, term::PasteEvent{c.second});
    } else {
      h.terminal.keys(second_at, c.second, 1ms);
    }
    h.run();
    EXPECT_EQ(h.composer.text, c.text) << c.name;
    ASSERT_EQ(h.composer.pasted_contents.size(), 1u) << c.name;
    EXPECT_EQ(h.composer.pasted_contents[0].content, std::optional<std::string>(c.chip)) << c.name;
    EXPECT_TRUE(h.submitted.empty()) << c.name;
  }
}

// The line of `log` holding `message`, empty when there is none.
std::string line_with(const std::string& log, std::string_view message, std::size_t from = 0) {
  const auto at = log.find(message, from);
  if (at == std::string::npos) return {};
  const auto begin = log.rfind('\n', at);
  const auto end = log.find('\n', at);
  return log.substr(begin == std::string::npos ? 0 : begin + 1,
                    end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
}

// Logging is set up once a process and the cases of a suite may share one: every case asks for
// the same targets.
constexpr const char* kPasteLogDirectives = tavik::testing::kTuiTestLogDirectives;

TEST(PasteLogLines, EachFlushSaysWhereThePasteWentAndNeverWhatItHeld) {
  tavik::testing::LogCapture capture(kPasteLogDirectives);
  ASSERT_TRUE(capture.installed());
  const std::string secret = "sk-SECRET-7Q\n2\n3\n4\n";
  Harness h;
  h.terminal.now = BurstClock::time_point{} + 1s;
  h.pipeline.deliver(h.composer, secret);  // the run's first paste: a new chip
  h.composer.text += " pw-TYPED-9";        // typed after the chip: the next piece cannot join it
  h.composer.cursor = h.composer.text.size();
  h.terminal.now += 2s;
  h.pipeline.deliver(h.composer, secret);
  h.terminal.now += 3s;
  h.pipeline.deliver(h.composer, secret);  // right behind the second chip: grows it
  ASSERT_EQ(h.composer.pasted_contents.size(), 2u);

  const std::string log = capture.finish();
  const std::string start = line_with(log, "paste: flush_burst_with_merge start");
  for (const char* field : {"added_len=19", "added_lines=4", "elapsed_ms=0", "within_merge_grace=false",
                            "has_prior_flush=false", "prompt_len=0", "cursor_offset=0", "pasted_chip_count=0"})
    EXPECT_NE(start.find(field), std::string::npos) << field << " in " << start;
  const std::string outside = line_with(log, "paste: merge not attempted - outside chip-merge grace");
  for (const char* field : {"elapsed_ms=0", "grace_ms=15000", "has_prior_flush=false"})
    EXPECT_NE(outside.find(field), std::string::npos) << field << " in " << outside;
  const std::string rejected = line_with(log, "paste: merge rejected");
  for (const char* field : {"reason=prompt_tail_mismatch", "elapsed_ms=2000", "expected_ref_len=",
                            "actual_tail_len=", "cursor_at_end=true"})
    EXPECT_NE(rejected.find(field), std::string::npos) << field << " in " << rejected;
  const std::string merged = line_with(log, "paste: merged into prev chip (within chip-merge grace)");
  for (const char* field : {"chip_id=2", "new_content_len=38", "elapsed_ms=3000"})
    EXPECT_NE(merged.find(field), std::string::npos) << field << " in " << merged;
  EXPECT_NE(log.find("paste: flush falling back to new paste chip/application"), std::string::npos) << log;
  // Neither the pasted text nor what the user typed beside it reaches the log.
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(log.find("TYPED"), std::string::npos) << log;
}

// The key path tells what kind of key came and how long the prompt it sends is, never its text:
// each key has a line of its own, so no typed character may appear on one, not just no whole word.
TEST(PasteLogLines, TheKeyPathLogsTheKeyShapeAndTheSubmittedLength) {
  tavik::testing::LogCapture capture(kPasteLogDirectives);
  ASSERT_TRUE(capture.installed());
  Harness h;
  const auto end = h.terminal.keys(0ms, "pw-TYPED", 90ms);
  h.terminal.at(end + 200ms, KeyEvent::key(term::KeyCode::Enter));
  h.run();
  ASSERT_EQ(h.submitted.size(), 1u);
  const std::string log = capture.finish();
  std::size_t key_lines = 0;
  for (std::size_t at = log.find("paste: Key event received"); at != std::string::npos;
       at = log.find("paste: Key event received", at + 1)) {
    const std::string key = line_with(log, "paste: Key event received", at);
    for (const char* field : {"kind=Press", "modifiers=NONE"})
      EXPECT_NE(key.find(field), std::string::npos) << field << " in " << key;
    if (key.find(R"x(code="Key(Char, Press)")x") != std::string::npos) ++key_lines;
  }
  EXPECT_EQ(key_lines, 8u) << log;
  EXPECT_NE(log.find(R"x(code="Key(Enter, Press)")x"), std::string::npos) << log;
  const std::string submit = line_with(log, "paste: burst on_enter (Submit)");
  EXPECT_NE(submit.find("text_len=8"), std::string::npos) << submit;
  for (const char* typed : {"('", "'p'", "'T'", "TYPED"}) EXPECT_EQ(log.find(typed), std::string::npos) << typed << log;
}

// A paste taken from the deferred queue with more events waiting behind it is not coalesced: a
// chunk that follows is a paste of its own, after the keys that waited.
TEST(PasteLogLines, APasteWithEventsWaitingBehindItSkipsTheCoalescing) {
  tavik::testing::LogCapture capture(kPasteLogDirectives);
  ASSERT_TRUE(capture.installed());
  Harness h;
  h.pipeline.deferred().push_back(term::PasteEvent{"two\nlines"});
  h.pipeline.deferred().push_back(KeyEvent::character(U'x'));
  h.terminal.at(10ms, term::PasteEvent{"never absorbed"});
  auto first = h.pipeline.next_event(0ms);
  ASSERT_TRUE(first && *first);
  h.dispatch(std::move(**first));
  EXPECT_EQ(h.composer.text, "two\nlines");
  h.run();
  EXPECT_EQ(h.composer.text, "two\nlinesxnever absorbed");
  const std::string log = capture.finish();
  const std::string skipped = line_with(log, "paste: coalesce skipped because a non-paste event is already stashed");
  ASSERT_FALSE(skipped.empty()) << log;
  for (const char* field : {"initial_len=9", "initial_lines=2", "grace_ms=80"})
    EXPECT_NE(skipped.find(field), std::string::npos) << field << " in " << skipped;
  const std::string ready = line_with(log, "paste: Event::Paste ready after coalesce");
  EXPECT_NE(ready.find("stashed_after_coalesce=true"), std::string::npos) << ready;
}

// A key that ends a paste is named on the stop line by its kind and modifiers alone.
TEST(PasteLogLines, AKeyThatStopsAPasteIsLoggedWithoutItsCharacter) {
  tavik::testing::LogCapture capture(kPasteLogDirectives);
  ASSERT_TRUE(capture.installed());
  Harness h;
  h.terminal.at(0ms, term::PasteEvent{"text"});
  h.terminal.at(10ms, KeyEvent::character(U'Q', term::mods::kAlt));
  h.run();
  const std::string log = capture.finish();
  const std::string stop = line_with(log, "paste: coalesce stopped and stashed non-paste key event");
  EXPECT_NE(stop.find(R"x(stashed_event="Key(Alt+Char, Press)")x"), std::string::npos) << log;
  EXPECT_EQ(log.find("'Q'"), std::string::npos) << log;
}

}  // namespace
}  // namespace tavik::tui::input
