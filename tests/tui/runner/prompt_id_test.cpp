#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tui/input/prompt_queue_state.hpp"
#include "tui/runner/prompt_turn.hpp"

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

}  // namespace
}  // namespace tavik::tui::runner
