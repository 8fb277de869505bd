// The command list under the composer, end to end: typing "/" in the real binary lists the
// commands that work with what each does, the arrows move the highlight, Esc closes the list,
// Tab completes a name, Enter runs the chosen command, and "/provider " lists the provider
// command's forms and the configured providers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiSlashPickerE2e : public TmuxTest {};

void erase(TmuxPane& pane, std::size_t n) { pane.keys(std::vector<std::string>(n, "BSpace")); }

// A skill that turns up while the interface runs (written into a folder of the project after
// start, and found when a turn reads a file beside it) is offered by the list from then on,
// without a restart.
TEST_F(TuiSlashPickerE2e, ASkillFoundWhileRunningJoinsTheList) {
  TuiWorld world(Script{});
  const auto pkg = world.work() / "pkg";
  world.server().push(tool_use_response("toolu_r", "Read", {{"file_path", (pkg / "notes.txt").string()}}, 1));
  world.server().push(text_response("Read the notes."));
  auto pane = world.start("--ui-mode screen", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  std::filesystem::create_directories(pkg / ".tavik" / "skills" / "greet");
  std::ofstream(pkg / "notes.txt") << "hello\n";
  std::ofstream(pkg / ".tavik" / "skills" / "greet" / "SKILL.md")
      << "---\ndescription: Greet the team warmly\n---\nSay hello.\n";
  ask(*pane, "read the notes");
  ASSERT_TRUE(pane->wait_for("Read the notes.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  pane->type("/gree");
  ASSERT_TRUE(pane->wait_for("/greet")) << pane->screen();
  EXPECT_NE(pane->screen().find("Greet the team warmly"), std::string::npos) << pane->screen();
  erase(*pane, 5);
  ASSERT_TRUE(pane->wait_gone("/greet")) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiSlashPickerE2e, TypingASlashListsTheCommandsAndEnterRunsTheChosenOne) {
  TuiWorld world(Script{});
  auto pane = world.start("--ui-mode screen", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  // Matching commands, each with its description.
  pane->type("/tas");
  ASSERT_TRUE(pane->wait_for("/ commands")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("/status")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("/tasks")) << pane->screen();
  erase(*pane, 3);

  pane->type("co");
  ASSERT_TRUE(pane->wait_for("▸ /compact")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("/context")) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("▸ /config")) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("▸ /compact")) << pane->screen();

  // Esc closes the list and keeps the text; typing on opens it again.
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("/ commands")) << pane->screen();
  pane->type("n");
  ASSERT_TRUE(pane->wait_for("▸ /config")) << pane->screen();

  // Tab puts the name in the composer and sends nothing.
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_gone("/ commands")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> /config")) << pane->screen();
  erase(*pane, 8);

  // Enter runs a command that takes no argument at once.
  pane->type("/hel");
  ASSERT_TRUE(pane->wait_for("▸ /help")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Press Enter or Esc to close.")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  // After "/provider " the provider's forms and the configured provider.
  pane->type("/provider ");
  ASSERT_TRUE(pane->wait_for("Switch to scripted")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("/provider list")) << pane->screen();
  pane->type("l");
  ASSERT_TRUE(pane->wait_for("▸ /provider list")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Custom Providers:")) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty()) << "no command reached the model";
  leave_cleanly(*pane);
}

// The inline interface keeps rows above its composer for the list.
TEST_F(TuiSlashPickerE2e, TheInlineInterfaceShowsTheListAboveItsComposer) {
  TuiWorld world(Script{});
  auto pane = world.start("--ui-mode inline", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/hel");
  ASSERT_TRUE(pane->wait_for("▸ /help")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_LT(screen.find("▸ /help"), screen.find("> /hel")) << screen;
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Press Enter or Esc to close.")) << pane->screen();
  pane->keys({"Escape"});
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
