// Tab on the Agent View's dispatch line: the agent-type prefix it writes and cycles, the small
// browser a blank line opens, and the keys that close it or pass through.
#include "tui/agent_view/subagent_browser.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "tui/agent_view/view_keys.hpp"

namespace tavik::tui::agent_view {
namespace {

using term::KeyCode;
using term::KeyEvent;

// Three names are the fewest that tell a step back from two steps forward. They are set directly,
// so no agent files are read.
AgentView with_names() {
  AgentView view;
  view.subagents = {"a", "b", "c"};
  return view;
}

// Hands back the action, which lets a test tell a key the view handled itself (None) from one that
// dispatches a prompt.
Action press(AgentView& view, KeyEvent key) { return handle_key(view, key, Clock::now()); }

// Sends one key per byte, so the text must be ASCII; a multi-byte character would arrive as
// several wrong ones.
void type(AgentView& view, std::string_view text) {
  for (char c : text) press(view, KeyEvent::character(static_cast<char32_t>(c)));
}

TEST(SubagentBrowser, TabOnABlankLineOpensTheBrowserAndItsKeysPick) {
  AgentView view = with_names();
  EXPECT_EQ(press(view, KeyEvent::key(KeyCode::Tab)).kind, Action::Kind::None);
  EXPECT_TRUE(view.subagent_browser_open);
  // The prefix ends in a space, so a prompt typed next follows it directly.
  EXPECT_EQ(view.input, "@a ");
  EXPECT_EQ(view.input_cursor, view.input.size());
  EXPECT_EQ(view.status_message,
            "subagents: @a (1/3) \u00b7 Enter select \u00b7 Tab/\u2193 next \u00b7 \u2191 previous \u00b7 Esc close");
  // Up from the first name wraps to the last, index 0 to 2; the Down after it wraps back to @a.
  press(view, KeyEvent::key(KeyCode::Up));
  EXPECT_EQ(view.input, "@c ");
  EXPECT_EQ(view.subagent_selection, 2u);
  press(view, KeyEvent::key(KeyCode::Down));
  EXPECT_EQ(view.input, "@a ");
  // Enter closes the browser without dispatching anything.
  EXPECT_EQ(press(view, KeyEvent::key(KeyCode::Enter)).kind, Action::Kind::None);
  EXPECT_FALSE(view.subagent_browser_open);
  EXPECT_EQ(view.input, "@a ");
  EXPECT_EQ(view.status_message, "subagent selected; type a prompt to dispatch");
  // Typing keeps the prefix, forgets the selection; Tab then finds the typed name and goes on.
  type(view, "fix it");
  EXPECT_EQ(view.input, "@a fix it");
  EXPECT_EQ(view.subagent_selection, std::nullopt);
  press(view, KeyEvent::key(KeyCode::Tab));
  // The line is not blank now, so Tab swaps the prefix, keeps the prompt and leaves the browser
  // closed.
  EXPECT_EQ(view.input, "@b fix it");
  EXPECT_FALSE(view.subagent_browser_open);
  EXPECT_EQ(view.status_message, "subagent: @b (2/3) \u00b7 Tab to cycle");
  // Enter now dispatches the line, prefix and all.
  const Action sent = press(view, KeyEvent::key(KeyCode::Enter));
  EXPECT_EQ(sent.kind, Action::Kind::DispatchPrompt);
  EXPECT_EQ(sent.text, "@b fix it");
}

TEST(SubagentBrowser, APromptGetsAPrefixAndAnUnknownMentionIsReplaced) {
  struct Case {
    const char* name;
    std::string input;
    std::string after_one_tab;
    std::string after_two_tabs;
  };
  // The second Tab shows that a prefix is replaced, not stacked. For "@ find" the first Tab puts
  // @a in front, and the second changes only that, leaving the lone at-sign as part of the prompt.
  // "@b find" goes to @c and then wraps to @a.
  const Case cases[] = {
      {"a prompt without a prefix", "find callers", "@a find callers", "@b find callers"},
      {"an unknown name is replaced", "  @zed find callers", "@a find callers", "@b find callers"},
      {"a known name moves on", "@b find", "@c find", "@a find"},
      {"a bare at-sign is no name", "@ find", "@a @ find", "@b @ find"},
  };
  for (const Case& c : cases) {
    // A new view for each case, so no selection carries over from the one before.
    AgentView view = with_names();
    view.input = c.input;
    view.input_cursor = view.input.size();
    press(view, KeyEvent::key(KeyCode::Tab));
    EXPECT_FALSE(view.subagent_browser_open) << c.name;
    EXPECT_EQ(view.input, c.after_one_tab) << c.name;
    press(view, KeyEvent::key(KeyCode::Tab));
    EXPECT_EQ(view.input, c.after_two_tabs) << c.name;
  }
}

TEST(SubagentBrowser, EscKeepsThePrefixAndEditsCloseTheBrowser) {
  AgentView view = with_names();
  press(view, KeyEvent::key(KeyCode::Tab));
  // With the browser open, a second Tab moves on to the next name, which is why Esc leaves "@b ".
  press(view, KeyEvent::key(KeyCode::Tab));
  press(view, KeyEvent::key(KeyCode::Esc));
  EXPECT_FALSE(view.subagent_browser_open);
  EXPECT_EQ(view.subagent_selection, std::nullopt);
  EXPECT_EQ(view.input, "@b ");
  EXPECT_EQ(view.status_message, "subagent browser closed");
  // A character closes it and is typed; a paste closes it too.
  press(view, KeyEvent::key(KeyCode::Tab));
  ASSERT_FALSE(view.subagent_browser_open) << "the line is not blank any more";
  // Line, cursor and selection are reset together to get back to the state of a fresh view, where
  // Tab opens the browser and writes @a.
  view.input.clear();
  view.input_cursor = 0;
  view.subagent_selection.reset();
  press(view, KeyEvent::key(KeyCode::Tab));
  ASSERT_TRUE(view.subagent_browser_open);
  press(view, KeyEvent::character(U'x'));
  EXPECT_FALSE(view.subagent_browser_open);
  EXPECT_EQ(view.input, "@a x");
  // Set by hand because the line holds text, and Tab opens the browser on a blank line only.
  view.subagent_browser_open = true;
  insert_text_at_cursor(view, " more");
  EXPECT_FALSE(view.subagent_browser_open);
}

TEST(SubagentBrowser, NamesComeFromTheDirectorysAgentTypesLeavingOutDisabledOnes) {
  testing::TempDir root;
  const auto project = root.path() / "project";
  const auto config = root.path() / "config";
  std::filesystem::create_directories(project / ".tavik" / "agents");
  std::filesystem::create_directories(config);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the names are read.
  std::ofstream(project / ".tavik" / "agents" / "fixer.md")
      << "---\nname: fixer\ndescription: Fixes builds\n---\nYou fix builds.\n";
  // Well formed like fixer.md; the description that starts with "disabled" is what keeps this one
  // out.
  std::ofstream(project / ".tavik" / "agents" / "retired.md")
      << "---\nname: retired\ndescription: disabled - no longer used\n---\nOld.\n";
  const std::vector<std::string> names = enabled_agent_names(project, config);
  // Names are looked up one by one, so the test does not depend on their order or on what else is
  // listed. No file written here defines Explore, so the list holds more than the project's own
  // agents.
  EXPECT_NE(std::find(names.begin(), names.end(), "fixer"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Explore"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "retired"), names.end());

}

}  // namespace
}  // namespace tavik::tui::agent_view
