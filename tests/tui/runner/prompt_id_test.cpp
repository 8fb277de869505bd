#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tui/input/prompt_queue_state.hpp"
#include "tui/runner/prompt_turn.hpp"
#include "tui/state/stream.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui::runner {
namespace {

// The ids of prompts the loop starts and of prompts queued while a turn runs come from two
// places; within one millisecond they must still differ, or the second prompt would be taken for
// one already recorded and left out of the transcript.
TEST(PromptIds, IdsFromTheLoopAndFromTheQueueNeverCollide) {
  std::set<std::string> seen;
  constexpr int kRounds = 500;
  for (int i = 0; i < kRounds; ++i) {
    seen.insert(new_prompt_id("s1"));
    promptinput::PromptSubmission queued;
    seen.insert(input::ensure_prompt_id(queued, "s1", input::kUserPromptPrefix, std::chrono::system_clock::now()));
  }
  EXPECT_EQ(seen.size(), 2u * kRounds);
}

TEST(PromptIds, TheFormNamesPrefixSessionTimeAndSequence) {
  for (const auto& [internal, prefix] : {std::pair{false, "u-user-s1-"}, std::pair{true, "u-internal-s1-"}}) {
    const std::string id = new_prompt_id("s1", internal);
    ASSERT_TRUE(id.starts_with(prefix)) << id;
    const std::string rest = id.substr(std::string(prefix).size());
    const auto dash = rest.find('-');
    ASSERT_NE(dash, std::string::npos) << id;
    EXPECT_EQ(rest.find_first_not_of("0123456789-"), std::string::npos) << id;
    EXPECT_EQ(rest.find('-', dash + 1), std::string::npos) << id;
  }
}

// A running turn's transcript mark goes up on a pass that showed anything of it in the main
// transcript, and a pass that showed nothing leaves it as it was.
TEST(TranscriptChangeMark, RaisedByLiveOutputOrNewEntriesOnly) {
  struct Case {
    const char* name;
    std::size_t entries_before;
    bool live_before;
    std::size_t entries_after;
    bool live_after;
    bool marked;
  };
  const Case cases[] = {
      {"nothing before or after", 2, false, 2, false, false},
      {"live output before, sealed away since", 2, true, 2, false, true},
      {"live output arrives", 2, false, 2, true, true},
      {"a finished entry more", 2, false, 3, false, true},
      {"fewer entries (cleared), none live", 3, false, 1, false, false},
  };
  for (const Case& c : cases) {
    TranscriptState st;
    st.entries.resize(c.entries_before);
    if (c.live_before) st.segments.emplace_back(TextSegment{"before"});
    const TranscriptMark before = transcript_mark(st);
    st.entries.resize(c.entries_after);
    st.segments.clear();
    if (c.live_after) st.segments.emplace_back(TextSegment{"now"});
    TaskRuntime turn{async::oneshot<session::PromptTurnOutcome>().second, {}, {}, {}};
    note_transcript_change(turn, before, st);
    EXPECT_EQ(turn.transcript_changed, c.marked) << c.name;
    // Once raised it stays raised, whatever a later pass shows.
    turn.transcript_changed = true;
    note_transcript_change(turn, transcript_mark(st), TranscriptState{});
    EXPECT_TRUE(turn.transcript_changed) << c.name;
  }
}

// A turn that fails while a call still runs ends the call as failed without wiping what it had
// printed: the reason comes after that output.
TEST(FailedTurn, ARunningCallKeepsWhatItPrintedAndTheReasonFollows) {
  App app;
  ToolSegment call;
  call.id = "b";
  call.name = "Bash";
  call.status = ToolSegmentStatus::InProgress;
  state::apply_stream_event(app.transcript, ToolCall{call});
  state::apply_stream_event(app.transcript, ToolCallUpdate{"b", {}, std::vector{testing::text_content("built 3 of 9")},
                                                           {}, {}, ToolSegmentStatus::InProgress});
  fail_running_tools(app, "model stream ended");
  const auto& b = std::get<ToolSegment>(app.transcript.segments.back());
  EXPECT_EQ(b.status, ToolSegmentStatus::Failed);
  ASSERT_TRUE(b.content.has_value());
  EXPECT_EQ(*b.content, (std::vector{testing::text_content("built 3 of 9"), testing::text_content("model stream ended")}));
}

}  // namespace
}  // namespace tavik::tui::runner
