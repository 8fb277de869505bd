// Inline mode while a long answer streams: the terminal's own scrollback ends up holding every
// line of the conversation exactly once and in order, also when the window's width changes in
// the middle of the stream. The real binary in tmux against the scripted model server.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiInlineStreamE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
  }
};

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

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
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("list the rows");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for(row_label(20), 30s)) << pane->screen();
  pane->resize(80, 24);
  ASSERT_TRUE(pane->wait_for("END-OF-LIST", 60s)) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("EXIT=0")) << pane->screen();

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

}  // namespace
}  // namespace tavik::testing
