// A typed skill command: its prompt stands above the skill's call and what the skill loaded,
// live and after `tavik --continue` alike (the conversation stores the skill's rows in front of
// the prompt, where the model reads them). The real binary in tmux against the scripted model
// server.

#include <gtest/gtest.h>

#include <string>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiSkillPromptOrderE2e : public TmuxTest {};

constexpr const char* kTyped = "/simplify check parser";
constexpr const char* kAnswer = "The parser reads cleanly.";

// Where the prompt, the skill's call and the answer stand on the screen, in that order.
void expect_prompt_above_its_skill(const std::string& screen) {
  const std::size_t prompt = screen.find(std::string("\u276f ") + kTyped);
  const std::size_t skill = screen.find("Skill");
  const std::size_t loaded = screen.find("Loaded skill");
  const std::size_t answer = screen.find(kAnswer);
  ASSERT_NE(prompt, std::string::npos) << screen;
  ASSERT_NE(skill, std::string::npos) << screen;
  ASSERT_NE(loaded, std::string::npos) << screen;
  ASSERT_NE(answer, std::string::npos) << screen;
  EXPECT_LT(prompt, skill) << screen;
  EXPECT_LT(skill, loaded) << screen;
  EXPECT_LT(loaded, answer) << screen;
  // Once: the prompt is not drawn again under the skill's rows.
  EXPECT_EQ(screen.find(kTyped, prompt + std::string("\u276f ").size() + 1), std::string::npos) << screen;
}

TEST_F(TuiSkillPromptOrderE2e, ThePromptStandsAboveItsSkillLiveAndAfterContinue) {
  TuiWorld world(Script{});
  world.server().push(text_response(kAnswer));
  {
    auto pane = world.start("--ui-mode screen", 110, 40);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    pane->type(kTyped);
    ASSERT_TRUE(pane->wait_for("check parser")) << pane->screen();
    // The command picker is open over the composer: Esc closes it, Enter sends the line.
    pane->keys({"Escape"});
    ASSERT_TRUE(eventually([&] { return pane->screen().find("check parser") != std::string::npos; }))
        << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    expect_prompt_above_its_skill(pane->screen());
    leave_cleanly(*pane);
  }
  auto pane = world.start("--ui-mode screen --continue", 110, 40);
  ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  expect_prompt_above_its_skill(pane->screen());
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
