// What the interface shows around the composer as a session goes, the real binary in tmux against
// the scripted model server: the footer's count of context left before auto-compaction, and the
// argument hint of a slash command typed bare.

#include <gtest/gtest.h>

#include <string>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiStatusE2e : public TmuxTest {};

// The engine measures the session's context on the session's own model client; the footer shows
// what is left once the provider reported a count.
TEST_F(TuiStatusE2e, TheFooterCountsDownTheContextLeftFromEachAnswersUsage) {
  ScriptedResponse nearly_full = text_response("a long answer");
  nearly_full.input_tokens = 17'500;
  nearly_full.cache_read_input_tokens = 1'000;  // counts as context too
  Script script;
  script.responses = {nearly_full};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 30, "TAVIK_CONTEXT_WINDOW=20000");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("until auto-compact"), std::string::npos) << "nothing measured yet";
  ask(*pane, "tell me everything");
  ASSERT_TRUE(pane->wait_for("a long answer")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("8% until auto-compact")) << pane->screen();
  leave_cleanly(*pane);
}

// While the provider asks to wait and the request is retried, the composer's title says so; its
// token count is the running turn's own, never the last turn's.
TEST_F(TuiStatusE2e, TheComposerTitleShowsARetryUnderWayAndOnlyTheRunningTurnsTokens) {
  ScriptedResponse first = text_response("first answer");
  first.output_tokens = 777;
  Script script;
  script.responses = {first, error_response(429, "slow down", "4"), text_response("after the wait")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "one");
  ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
  ask(*pane, "two");
  ASSERT_TRUE(pane->wait_for("(Retry 1/10) 2s")) << pane->screen();
  EXPECT_EQ(pane->screen().find("777 tokens"), std::string::npos) << pane->screen();
  ASSERT_TRUE(pane->wait_for("after the wait")) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiStatusE2e, ABareSlashCommandShowsWhatItTakesUntilAnArgumentIsTyped) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/run");
  ASSERT_TRUE(pane->wait_for("/run <command>")) << pane->screen();
  pane->type(" ls");
  ASSERT_TRUE(pane->wait_gone("<command>")) << pane->screen();
  pane->keys({"C-c"});  // empties the composer
  pane->type("/goal");
  ASSERT_TRUE(pane->wait_for("/goal [--max-sessions N] <objective>|status")) << pane->screen();
  pane->keys({"C-c"});
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
