// How a turn ended is the first thing the log says of its end: "completed" or "failed" comes
// before the transcript's end-of-turn line. The real binary in tmux against the scripted model
// server, its log read back.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiTurnEndLogE2e : public TmuxTest {};

// The log's lines that hold one of `needles`, each as the needle it holds, in the log's order.
std::vector<std::string> lines_of(const std::string& log, const std::vector<std::string>& needles) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    for (const auto& n : needles)
      if (line.find(n) != std::string::npos) out.push_back(n);
  return out;
}

TEST_F(TuiTurnEndLogE2e, TheEndingIsLoggedBeforeTheTurnIsFinalized) {
  const std::string completed = "tavik-cli: prompt turn completed";
  const std::string failed = "tavik-cli: prompt turn failed";
  const std::string finalized = "tui: finalize_turn (turn ended)";
  TuiWorld world(Script{});
  world.server().push(text_response("first answer"));
  world.server().push(error_response(400, "the request was refused"));
  auto pane = world.start("--ui-mode screen", 110, 40, "TAVIK_LOG=info,stream_dbg=info");
  ask(*pane, "one");
  ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
  ask(*pane, "two");
  ASSERT_TRUE(pane->wait_for("Prompt turn failed")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  const std::string log = read_text_file(world.root() / "tavik.log");
  EXPECT_EQ(lines_of(log, {completed, failed, finalized}),
            (std::vector<std::string>{completed, finalized, failed, finalized}))
      << log;
}

}  // namespace
}  // namespace tavik::testing
