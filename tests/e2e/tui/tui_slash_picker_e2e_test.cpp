// The command list under the composer, end to end: typing "/" in the real binary lists the
// commands that work with what each does, the arrows move the highlight, Esc closes the list,
// Tab completes a name, Enter runs the chosen command, and "/provider " lists the provider
// command's forms and the configured providers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

  // Among the names the text begins, the shorter first.
  pane->type("co");
  ASSERT_TRUE(pane->wait_for("▸ /cost")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("/context")) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("▸ /config")) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("▸ /cost")) << pane->screen();

  // Esc closes the list and keeps the text; typing on opens it again.
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("/ commands")) << pane->screen();
  pane->type("n");
  ASSERT_TRUE(pane->wait_for("▸ /config")) << pane->screen();

  // Tab puts the name in the composer and sends nothing. The list then ranks "config " like any
  // slash text; Enter runs the command named whatever it highlights.
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_for("> /config ")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Config options"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Config options")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Config options")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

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

  // A line typed out with its arguments is sent as typed, though the list highlights a form
  // whose placeholder Enter would otherwise leave to be typed.
  pane->type("/provider add p a");
  ASSERT_TRUE(pane->wait_for("▸ /provider add <preset>")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Missing arguments.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("> /provider add"), std::string::npos) << pane->screen();

  // Enter on a command typed out whole that takes an argument leaves it, with a space, for the
  // argument; the next Enter sends it without one.
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/ceo");
  ASSERT_TRUE(pane->wait_for("▸ /ceo")) << pane->screen();
  pane->keys({"Enter"});
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(pane->screen().find("Coordinator Mode"), std::string::npos) << pane->screen();
  ASSERT_NE(pane->screen().find("> /ceo"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Coordinator Mode")) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty()) << "no command reached the model";
  leave_cleanly(*pane);
}

// Enter on a command that takes an argument leaves "/fast " for it: the argument hint beside it is
// drawn dim and is no text, so what is typed next is the argument and Enter runs the command.
TEST_F(TuiSlashPickerE2e, EnterOnACommandWithAnArgumentHintLeavesRoomForTheArgument) {
  TuiWorld world(Script{});
  auto pane = world.start("--ui-mode screen", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/fast");
  ASSERT_TRUE(pane->wait_for("\u25b8 /fast")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("> /fast [on|off|status]")) << pane->screen();
  EXPECT_EQ(drawn_dim(pane->styled_screen(), "> /fast [on|off|status]", "[on|off|status]"), true)
      << pane->styled_screen();
  EXPECT_EQ(pane->screen().find("Fast mode"), std::string::npos) << pane->screen();

  pane->type("ON");
  ASSERT_TRUE(pane->wait_for("> /fast ON")) << pane->screen();
  EXPECT_EQ(pane->screen().find("[on|off|status]"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Fast mode enabled in config")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Unknown fast mode argument"), std::string::npos) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  // Enter twice runs it without an argument: the status.
  pane->type("/fast");
  ASSERT_TRUE(pane->wait_for("\u25b8 /fast")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("> /fast [on|off|status]")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Fast mode: on (configured)")) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty()) << "no command reached the model";
  leave_cleanly(*pane);
}

// Enter on a /provider form puts it in with its placeholder in view; sent as it stands, the line
// is refused and stays in the composer, so "<name>" is never looked up as a provider. Typed over,
// the line runs.
TEST_F(TuiSlashPickerE2e, AProviderFormsPlaceholderIsNeverSentAsAValue) {
  TuiWorld world(Script{});
  auto pane = world.start("--ui-mode screen", 120, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/provider use");
  ASSERT_TRUE(pane->wait_for("\u25b8 /provider use <name>")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("> /provider use <name>")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Replace <name> with a provider's name: the words in angle brackets only show what to type."))
      << pane->screen();
  EXPECT_NE(pane->screen().find("> /provider use <name>"), std::string::npos) << "the line stays to be typed over\n"
                                                                                << pane->screen();
  EXPECT_EQ(pane->screen().find("not found"), std::string::npos) << pane->screen();

  pane->keys({"End"});
  for (int i = 0; i < 7; ++i) pane->keys({"BSpace"});
  ASSERT_TRUE(pane->wait_gone("> /provider use <")) << pane->screen();
  pane->type("default");
  ASSERT_TRUE(pane->wait_for("> /provider use default")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Provider deactivated.")) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty()) << "no command reached the model";
  leave_cleanly(*pane);
}

// The name of the highlighted command, from the screen.
std::string highlighted(const std::string& screen) {
  const std::string mark = "▸ /";
  const auto at = screen.find(mark);
  if (at == std::string::npos) return {};
  const auto from = at + mark.size();
  return screen.substr(from, screen.find(' ', from) - from);
}

// A word of what a command does finds it: "/change" offers /theme, whose description says
// "Change the theme", beside the other commands whose descriptions hold the word; Enter on it
// opens it.
TEST_F(TuiSlashPickerE2e, AWordOfTheDescriptionFindsTheCommand) {
  TuiWorld world(Script{});
  auto pane = world.start("--ui-mode screen", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/change");
  ASSERT_TRUE(pane->wait_for("/theme")) << pane->screen();
  EXPECT_NE(pane->screen().find("Change the theme"), std::string::npos) << pane->screen();
  for (int i = 0; i < 10 && highlighted(pane->screen()) != "theme"; ++i) {
    const std::string before = highlighted(pane->screen());
    pane->keys({"Down"});
    ASSERT_TRUE(pane->wait_until([&](const std::string& s) { return highlighted(s) != before; })) << pane->screen();
  }
  ASSERT_EQ(highlighted(pane->screen()), "theme") << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Theme (1/1) — theme")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Theme (1/1)")) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty()) << "no command reached the model";
  leave_cleanly(*pane);
}

// The list refreshes on every pass of the loop; once scrolled down it stays where it was while
// the highlight moves inside it, instead of jumping back to its first rows.
TEST_F(TuiSlashPickerE2e, ARefreshedListKeepsItsWindow) {
  TuiWorld world(Script{});
  auto pane = world.start("--ui-mode screen", 100, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/");
  ASSERT_TRUE(pane->wait_for("▸ /")) << pane->screen();
  const std::string top = highlighted(pane->screen());
  ASSERT_FALSE(top.empty()) << pane->screen();
  auto shown = [](const std::string& screen, const std::string& name) {
    return screen.find("  /" + name + " ") != std::string::npos || highlighted(screen) == name;
  };
  // One key at a time, each waited for, so the screen read after it is the key's own.
  auto step = [&](const char* key) {
    const std::string before = highlighted(pane->screen());
    pane->keys({key});
    return pane->wait_until([&](const std::string& s) {
      const std::string h = highlighted(s);
      return !h.empty() && h != before;
    });
  };
  // Ten rows down the window (eight rows) has slid three rows: the first name is out of view.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(step("Down")) << pane->screen();
  EXPECT_FALSE(shown(pane->screen(), top)) << pane->screen();
  const std::string tenth = highlighted(pane->screen());
  // Three rows up the highlight is inside the window, which stays: the first name stays out of
  // view and the tenth stays in it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(step("Up")) << pane->screen();
  const std::string after = pane->screen();
  EXPECT_FALSE(shown(after, top)) << after;
  EXPECT_TRUE(shown(after, tenth)) << after;
  erase(*pane, 1);
  ASSERT_TRUE(pane->wait_gone("/ commands")) << pane->screen();
  leave_cleanly(*pane);
}

// The inline interface keeps rows below its composer for the list.
TEST_F(TuiSlashPickerE2e, TheInlineInterfaceShowsTheListBelowItsComposer) {
  TuiWorld world(Script{});
  auto pane = world.start("--ui-mode inline", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("/hel");
  ASSERT_TRUE(pane->wait_for("▸ /help")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_GT(screen.find("▸ /help"), screen.find("> /hel")) << screen;
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Press Enter or Esc to close.")) << pane->screen();
  pane->keys({"Escape"});
  leave_cleanly(*pane);
}

// No list is offered over a recalled history entry, not even with the cursor after its "@" word,
// nor on a shell line, whose Enter would send a chosen command to the shell. Back on the user's
// own text the lists work again.
TEST_F(TuiSlashPickerE2e, NoListOpensOverARecalledEntryNorOnAShellLine) {
  Script script;
  script.responses = {text_response("seen it")};
  TuiWorld world(std::move(script));
  std::ofstream(world.work() / "README.md") << "hello\n";
  auto pane = world.start("--ui-mode screen", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("see @READ");
  ASSERT_TRUE(pane->wait_for("@ mentions")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("seen it")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> see @READ")) << pane->screen();
  pane->keys({"End"});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(pane->screen().find("@ mentions"), std::string::npos) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_gone("> see @READ")) << pane->screen();
  pane->type("see @READ");
  ASSERT_TRUE(pane->wait_for("@ mentions")) << pane->screen();
  erase(*pane, 9);
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();

  pane->keys({"!"});
  ASSERT_TRUE(pane->wait_for(" bash ")) << pane->screen();
  pane->type("/he");
  ASSERT_TRUE(pane->wait_for("/he")) << pane->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(pane->screen().find("/ commands"), std::string::npos) << pane->screen();
  erase(*pane, 3);
  pane->keys({"C-c"});  // out of bash mode
  ASSERT_TRUE(pane->wait_for("Type / for commands")) << pane->screen();
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
