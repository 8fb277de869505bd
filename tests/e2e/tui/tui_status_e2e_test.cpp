// What the interface shows around the composer as a session goes, the real binary in tmux against
// the scripted model server: the footer's count of context left before auto-compaction, and the
// argument hint of a slash command typed bare.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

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
  ASSERT_TRUE(pane->wait_for("(Retry 1/10 · 429 slow down) 2s")) << pane->screen();
  EXPECT_EQ(pane->screen().find("777 tokens"), std::string::npos) << pane->screen();
  ASSERT_TRUE(pane->wait_for("after the wait")) << pane->screen();
  leave_cleanly(*pane);
}

// Each failed attempt's own words stand beside the retry count while the next one waits, and go
// with the retry once an answer comes.
TEST_F(TuiStatusE2e, ARetriedRequestShowsWhatTheServerSaidEachTime) {
  Script script;
  script.responses = {error_response(500, "the upstream is down for a moment"),
                      error_response(500, "the upstream is still down"),
                      error_response(503, "the upstream is nearly back"), text_response("answered at last")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 30);
  ask(*pane, "are you there");
  ASSERT_TRUE(pane->wait_for("(Retry 1/10 · 500 the upstream is down for a moment)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("(Retry 2/10 · 500 the upstream is still down)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("(Retry 3/10 · 503 the upstream is nearly back)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("answered at last")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("the upstream is"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// Nothing listens where the configuration points: the first failure already says so, where the
// retries that follow would otherwise wait minutes without a word.
TEST_F(TuiStatusE2e, ARefusedConnectionIsNamedAtTheFirstFailure) {
  TuiWorld world(Script{});
  auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  config["customProviders"][0]["baseUrl"] = "http://127.0.0.1:9/";
  std::ofstream(world.config_dir() / "config.json") << config.dump(2);
  auto pane = world.start("", 160, 30);
  ask(*pane, "are you there");
  ASSERT_TRUE(pane->wait_for("(Retry 1/10 · connect failed: could not connect to 127.0.0.1:9: Connection refused",
                             std::chrono::seconds(5)))
      << pane->screen();
  // Stopped before any answer: the prompt comes back to the composer.
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Retry 1/10")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> are you there")) << pane->screen();
  pane->keys({"C-c"});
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
