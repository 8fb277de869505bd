// A paste too big for any request (10 MB against the model's window) through the real binary in
// tmux: it is refused with its size and the most a prompt can take, before anything reaches the
// model server (no summary request condenses the earlier turns) and before anything is stored
// (the session's transcript keeps its bytes); the paste goes back to the composer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::testing {
namespace {

class TuiPasteLimitE2e : public TmuxTest {};

std::filesystem::path session_file(TuiWorld& world) {
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (entry.path().extension() == ".jsonl") file = entry.path();
  return file;
}

TEST_F(TuiPasteLimitE2e, ATenMegabytePasteIsRefusedWithTheHistoryUntouched) {
  Script script;
  script.responses = {text_response("Hi there."), text_response("After the paste.")};
  // A summary request, should one be made, is answered (and recorded) rather than left hanging.
  script.summary = text_response("<summary>\n1. Primary Request and Intent:\n   Say hello.\n</summary>");
  TuiWorld world(std::move(script));
  const std::filesystem::path big = world.root() / "big.txt";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string line = std::string(60, 'p') + " pasted line\n";
    for (std::size_t written = 0; written < 10u * 1024 * 1024; written += line.size()) out << line;
  }
  // Wide enough for the refusal on one line.
  auto pane = world.start("", 220, 30);
  ask(*pane, "hello");
  ASSERT_TRUE(pane->wait_for("Hi there.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_TRUE(eventually([&] { return !session_file(world).empty(); })) << "the first turn stored nothing";
  const std::filesystem::path stored = session_file(world);
  const std::string before = read_text_file(stored);
  const std::size_t requests = world.server().requests().size();

  pane->paste_file(big);
  ASSERT_TRUE(pane->wait_for("[Pasted text #1", std::chrono::minutes(3))) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Pasted text too large for the model's context: 10.0 MB, about ")) << pane->screen();
  // Condensing the conversation cannot make room for it: that advice would not help.
  EXPECT_EQ(pane->screen().find("/compact"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find(" tokens, where a prompt can take at most "), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find(" \u00b7 paste less, or save it to a file and ask for that file to be read"),
            std::string::npos)
      << pane->screen();
  // What was pasted is not lost: it is back in the composer.
  ASSERT_TRUE(pane->wait_for("> [Pasted text #1")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), requests) << "a request (a summary, or the paste) went out";
  EXPECT_EQ(read_text_file(stored), before) << "the refused paste changed the stored session";
  EXPECT_EQ(pane->screen().find("Compacting"), std::string::npos) << pane->screen();

  // The conversation goes on as it was.
  pane->keys({"C-c"});
  ASSERT_TRUE(pane->wait_gone("[Pasted text #1")) << pane->screen();
  ask(*pane, "still there?");
  ASSERT_TRUE(pane->wait_for("After the paste.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), requests + 1);
  const std::string last = world.server().requests().back().body;
  EXPECT_NE(last.find("Hi there."), std::string::npos) << "the earlier turn was condensed";
  EXPECT_EQ(last.find("pasted line"), std::string::npos) << "the refused paste reached the model";
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
