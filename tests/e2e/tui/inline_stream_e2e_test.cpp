// Inline mode while a long answer streams: the terminal's own scrollback ends up holding every
// line of the conversation exactly once and in order, also when the window's width changes in
// the middle of the stream. The real binary in tmux against the scripted model server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiInlineStreamE2e : public TmuxTest {};

std::string row_label(int i) {
  std::string digits = std::to_string(i);
  return "row-" + std::string(3 - digits.size(), '0') + digits;
}

// A list far taller than the window, one item per chunk, streamed slowly enough that the
// window's width can change while it arrives.
ScriptedResponse long_list(int rows) {
  std::vector<std::string> chunks;
  std::string all;
  for (int i = 1; i <= rows; ++i) {
    chunks.push_back("- " + row_label(i) + " streamed\n");
    all += chunks.back();
  }
  chunks.push_back("\nEND-OF-LIST");
  all += chunks.back();
  ScriptedResponse r = text_response(all, chunks);
  r.delay_between_events = 30ms;
  return r;
}

TEST_F(TuiInlineStreamE2e, EveryLineOfALongStreamedTurnReachesTheScrollbackOnceAcrossAResize) {
  constexpr int kRows = 90;
  Script script;
  TuiWorld world(std::move(script));
  const std::string path = (world.work() / "notes.txt").string();
  std::ofstream(path) << "alpha\n";
  ScriptedResponse first;
  first.blocks = {text_block("Reading the note first."), tool_use_block("toolu_r", "Read", {{"file_path", path}})};
  world.server().push(first);
  world.server().push(long_list(kRows));
  auto pane = world.start("--ui-mode inline", 100, 24);
  ask(*pane, "list the rows");
  ASSERT_TRUE(pane->wait_for(row_label(20), 30s)) << pane->screen();
  pane->resize(80, 24);
  ASSERT_TRUE(pane->wait_for("END-OF-LIST", 60s)) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);

  const std::string all = pane->screen(true);
  // The prompt, the turn's opening text and its tool call, then every row: once each, in order.
  std::vector<std::string> in_order = {"❯ list the rows", "Reading the note first.", "Read ("};
  for (int i = 1; i <= kRows; ++i) in_order.push_back(row_label(i) + " streamed");
  in_order.push_back("END-OF-LIST");
  std::size_t at = 0;
  for (const std::string& line : in_order) {
    EXPECT_EQ(count_of(all, line), 1u) << line << "\n" << all;
    const auto found = all.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " is missing or out of order\n" << all;
    at = found;
  }
  EXPECT_EQ(count_of(all, "Tavik v0.1.2"), 1u) << all;
}

// The window narrows in the very moment the program leaves: the last commit and the giving up of
// the viewport race the resize, and whichever way the race goes the scrollback keeps each line
// once, and none of the viewport's rows.
TEST_F(TuiInlineStreamE2e, EachLineStaysInTheScrollbackOnceWhenTheWindowNarrowsAsTheProgramLeaves) {
  constexpr int kRows = 30;
  Script script;
  TuiWorld world(std::move(script));
  std::string answer;
  for (int i = 1; i <= kRows; ++i) answer += "- " + row_label(i) + " answered\n";
  world.server().push(text_response(answer + "\nEND-OF-LIST"));
  auto pane = world.start("--ui-mode inline", 100, 24);
  ask(*pane, "list the rows");
  ASSERT_TRUE(pane->wait_for("END-OF-LIST", 60s)) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/exit");
  pane->key_and_resize("Enter", 70, 24);
  ASSERT_TRUE(pane->wait_for("EXIT=0")) << pane->screen(true);

  const std::string all = pane->screen(true);
  std::vector<std::string> in_order = {"❯ list the rows"};
  for (int i = 1; i <= kRows; ++i) in_order.push_back(row_label(i) + " answered");
  in_order.push_back("END-OF-LIST");
  in_order.push_back("To resume this conversation:");
  std::size_t at = 0;
  for (const std::string& line : in_order) {
    EXPECT_EQ(count_of(all, line), 1u) << line << "\n" << all;
    const auto found = all.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " is missing or out of order\n" << all;
    at = found;
  }
  // One banner, in the wide or the narrow form depending on who won the race.
  EXPECT_EQ(count_of(all, "verado-test"), 1u) << all;
  EXPECT_EQ(all.find("/exit"), std::string::npos) << "the composer was left behind\n" << all;
}

// /new in inline mode starts on a clear screen: the earlier conversation scrolls up into the
// scrollback, once, and the new banner stands on the screen's first row.
TEST_F(TuiInlineStreamE2e, ANewSessionStartsOnAClearScreenBelowTheEarlierConversation) {
  Script script;
  script.responses = {text_response("first answer"), text_response("second answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline", 100, 30);
  ask(*pane, "first question");
  ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
  ask(*pane, "/new");
  ASSERT_TRUE(pane->wait_until([](const std::string& s) {
    return s.rfind("╭ Tavik", 0) == 0 && s.find("first answer") == std::string::npos;
  })) << pane->screen();
  ask(*pane, "second question");
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  leave_cleanly(*pane);

  const std::string all = pane->screen(true);
  std::size_t at = 0;
  for (const std::string line :
       {"❯ first question", "first answer", "Tavik v0.1.2", "❯ second question", "second answer"}) {
    const auto found = all.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " is missing or out of order\n" << all;
    at = found + 1;
  }
  for (const std::string line : {"❯ first question", "first answer", "❯ second question", "second answer"})
    EXPECT_EQ(count_of(all, line), 1u) << line << "\n" << all;
  EXPECT_EQ(count_of(all, "Tavik v0.1.2"), 2u) << all;
}

// /resume in inline mode lists the sessions in the inline viewport, the main screen kept: closing
// the list with Esc, then choosing another stored session, leaves the scrollback holding the
// earlier conversation once, then the resumed one under its own banner, then the turn that
// continues it; none of the list, and no blank rows where the viewport stood for it.
TEST_F(TuiInlineStreamE2e, ResumeFromInlineModeStaysInlineWithEachLineOnce) {
  Script script;
  script.responses = {text_response("alpha reply"), text_response("beta reply"), text_response("back in alpha")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("--ui-mode inline");
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    pane->type("alpha question");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("alpha reply")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    leave(*pane);
    ASSERT_TRUE(pane->wait_for("EXIT=0")) << pane->screen();
  }
  auto pane = world.start("--ui-mode inline", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("beta question");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("beta reply")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  pane->type("/resume");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("(1/1 sessions)")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Resume Session")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The list took the whole screen, so the conversation is in the scrollback right above it.
  ASSERT_TRUE(pane->wait_for("beta reply", kPaneWait, true)) << pane->screen(true);

  pane->type("/resume");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("(1/1 sessions)")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Resume Session")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("alpha question")) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("continue alpha");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("back in alpha")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  const std::string body = world.server().request_json(2).dump();
  EXPECT_NE(body.find("alpha question"), std::string::npos) << body;
  EXPECT_EQ(body.find("beta question"), std::string::npos) << body;
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("EXIT=0")) << pane->screen();

  const std::string all = pane->screen(true);
  std::size_t at = 0;
  for (const std::string line :
       {"❯ beta question", "beta reply", "❯ alpha question", "alpha reply", "❯ continue alpha", "back in alpha"}) {
    EXPECT_EQ(count_of(all, line), 1u) << line << "\n" << all;
    const auto found = all.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " is missing or out of order\n" << all;
    at = found;
  }
  // No rows of the list, nor blank ones of the viewport that grew for it, are left behind.
  EXPECT_NE(all.find("\u25cf beta reply\n\u256d Tavik"), std::string::npos) << all;
  // The resume hint follows the conversation on the next row.
  EXPECT_NE(all.find("\u25cf back in alpha\nTo resume this conversation:"), std::string::npos) << all;
  EXPECT_EQ(count_of(all, "Tavik v0.1.2"), 2u) << all;
  EXPECT_EQ(all.find("Resume Session"), std::string::npos) << all;
  EXPECT_EQ(all.find("sessions)"), std::string::npos) << all;
}

// A conversation continued in inline mode is written into the scrollback at start in place of the
// banner: the banner opens an empty session only.
TEST_F(TuiInlineStreamE2e, AContinuedConversationOpensTheScrollbackWithoutTheBanner) {
  Script script;
  script.responses = {text_response("alpha reply")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("--ui-mode inline");
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Tavik v0.1.2", kPaneWait, true)) << pane->screen(true);
    pane->type("alpha question");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("alpha reply")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    leave(*pane);
    ASSERT_TRUE(pane->wait_for("EXIT=0")) << pane->screen();
  }
  auto pane = world.start("--ui-mode inline --continue");
  ASSERT_TRUE(pane->wait_for("alpha reply", kPaneWait, true)) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("EXIT=0")) << pane->screen();
  const std::string all = pane->screen(true);
  EXPECT_EQ(count_of(all, "❯ alpha question"), 1u) << all;
  EXPECT_EQ(count_of(all, "Tavik v0.1.2"), 0u) << all;
}

// What a start hook says to a fresh session is no conversation: the banner still opens the
// scrollback, in each of its three forms, and the hook's line follows it. A continued
// conversation takes the banner's place, hook line or not.
TEST_F(TuiInlineStreamE2e, AStartHookMessageFollowsTheBannerOfAFreshSessionOnly) {
  Script script;
  script.responses = {text_response("alpha reply")};
  TuiWorld world(std::move(script));
  const auto hook = world.root() / "say-hello.sh";
  std::ofstream(hook) << "#!/bin/bash\ncat > /dev/null\nprintf '%s' '{\"systemMessage\":\"hello from the start hook\"}'\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  const nlohmann::json entry = {{"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json") << nlohmann::json{{"hooks", {{"SessionStart", {entry}}}}}.dump();

  // The widest start last: its conversation is the one --continue takes up.
  struct Case {
    int columns;
    const char* banner;  // what only that form of the banner shows
  } cases[] = {{30, "Tavik \u00b7 "}, {60, "\u256d Tavik \u2500"}, {100, "\u256d Tavik v0.1.2 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    auto pane = world.start("--ui-mode inline", c.columns, 24);
    ASSERT_TRUE(pane->wait_for("hello from the start hook", kPaneWait, true)) << pane->screen(true);
    ASSERT_TRUE(pane->wait_for(c.banner, kPaneWait, true)) << pane->screen(true);
    const std::string all = pane->screen(true);
    EXPECT_EQ(count_of(all, c.banner), 1u) << all;
    EXPECT_EQ(count_of(all, "hello from the start hook"), 1u) << all;
    EXPECT_LT(all.find(c.banner), all.find("hello from the start hook")) << all;
    // The footer's hints that tell an idle composer and the way out need the columns.
    if (c.columns < 100) pane->resize(100, 24);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    if (c.columns == 100) {
      ask(*pane, "alpha question");
      ASSERT_TRUE(pane->wait_for("alpha reply")) << pane->screen();
      ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    }
    leave_cleanly(*pane);
  }

  auto pane = world.start("--ui-mode inline --continue", 100, 24);
  ASSERT_TRUE(pane->wait_for("alpha reply", kPaneWait, true)) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  EXPECT_EQ(count_of(all, "Tavik v0.1.2"), 0u) << all;
  EXPECT_LT(all.find("alpha reply"), all.rfind("hello from the start hook")) << all;
}

}  // namespace
}  // namespace tavik::testing
