// A prompt the model reads otherwise than the user typed it (a command's expansion, the context a
// hook adds to it) is drawn as typed: live, after `--continue` and after `/resume`, while the
// model still reads what it read live.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiTypedRowsE2e : public TmuxTest {};

bool shows(const std::string& screen, const std::string& piece) { return screen.find(piece) != std::string::npos; }

// The request's messages as text, so what the model read can be looked for in it.
std::string request_text(TuiWorld& world, std::size_t index) { return world.server().request_json(index).dump(); }

// The typed command, its expansion and what must never stand in the prompt's row, for each kind
// of prompt that is sent as something else.
struct Expanded {
  const char* name;
  const char* typed;
  const char* row;        // the prompt's row, as live draws it
  const char* sent;       // a piece of what the model reads
  const char* never;      // a piece of the expansion that the row never shows
};

TEST_F(TuiTypedRowsE2e, ACommandsExpansionComesBackAsTheCommandTyped) {
  const Expanded cases[] = {
      {"a bare ultrawork", "/ultrawork", "\u276f /ultrawork", "explicitly requested ultrawork", "system-reminder"},
      {"an ultraplan run", "/ultraplan write the docs", "\u276f /ultraplan write the docs",
       "You are starting TAVIK LOCAL ULTRAPLAN", "TAVIK LOCAL ULTRAPLAN"},
  };
  for (const Expanded& c : cases) {
    SCOPED_TRACE(c.name);
    TuiWorld world(Script{});
    world.server().push(text_response("On it."));
    {
      auto pane = world.start("", 120, 40);
      ask(*pane, c.typed);
      ASSERT_TRUE(pane->wait_for("On it.")) << pane->screen();
      ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
      EXPECT_TRUE(shows(pane->screen(), c.row)) << pane->screen();
      EXPECT_FALSE(shows(pane->screen(), c.never)) << pane->screen();
      ASSERT_EQ(world.server().requests().size(), 1u);
      EXPECT_TRUE(shows(request_text(world, 0), c.sent));
      leave_cleanly(*pane);
    }
    // Continued: the row is the typed command, and the next request still carries the expansion.
    world.server().push(text_response("Still here."));
    {
      auto pane = world.start("--continue", 120, 40);
      ASSERT_TRUE(pane->wait_for("On it.")) << pane->screen();
      EXPECT_TRUE(shows(pane->screen(), c.row)) << pane->screen();
      EXPECT_FALSE(shows(pane->screen(), c.never)) << pane->screen();
      ask(*pane, "and then");
      ASSERT_TRUE(pane->wait_for("Still here.")) << pane->screen();
      ASSERT_EQ(world.server().requests().size(), 2u);
      EXPECT_TRUE(shows(request_text(world, 1), c.sent));
      leave_cleanly(*pane);
    }
    // Taken up with /resume from a fresh session: the same row.
    auto pane = world.start("", 120, 40);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "/resume");
    ASSERT_TRUE(pane->wait_for("Resume Session")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("Resume Session")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Still here.")) << pane->screen();
    EXPECT_TRUE(shows(pane->screen(), c.row)) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), c.never)) << pane->screen();
    leave_cleanly(*pane);
  }
}

// The context a UserPromptSubmit hook adds goes to the model with the prompt and becomes part of
// the prompt the session stores: the row drawn as the prompt goes was recorded before the hooks
// ran and shows what was typed; the continued session shows the prompt with its context, inside
// the prompt's row and never as a prompt of its own.
TEST_F(TuiTypedRowsE2e, AHooksAddedContextJoinsTheStoredPromptNotTheRowDrawnAsItGoes) {
  Script script;
  script.responses = {text_response("Noted the context.")};
  TuiWorld world(std::move(script));
  const auto hook = world.root() / "add-context.sh";
  std::ofstream(hook) << "#!/bin/bash\ncat > /dev/null\nprintf '%s' '{\"hookSpecificOutput\":{\"hookEventName\":"
                         "\"UserPromptSubmit\",\"additionalContext\":\"the-hooks-own-context\"}}'\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  const nlohmann::json entry = {{"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json")
      << nlohmann::json{{"hooks", {{"UserPromptSubmit", {entry}}}}}.dump();
  {
    auto pane = world.start("", 120, 40);
    ask(*pane, "look at the build");
    ASSERT_TRUE(pane->wait_for("Noted the context.")) << pane->screen();
    EXPECT_TRUE(shows(pane->screen(), "\u276f look at the build")) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), "the-hooks-own-context")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    EXPECT_TRUE(shows(request_text(world, 0), "the-hooks-own-context"));
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue", 120, 40);
  ASSERT_TRUE(pane->wait_for("Noted the context.")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_TRUE(shows(screen, "\u276f look at the build")) << screen;
  const auto context = screen.find("the-hooks-own-context");
  ASSERT_NE(context, std::string::npos) << screen;
  EXPECT_GT(context, screen.find("\u276f look at the build")) << screen;
  EXPECT_LT(context, screen.find("Noted the context.")) << screen;
  EXPECT_EQ(screen.find("\u276f <additional_context>"), std::string::npos) << "not a prompt of its own: " << screen;
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
