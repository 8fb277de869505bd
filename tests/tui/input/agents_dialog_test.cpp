// The agents dialog over real agent files in a temporary project: when it reads the files again,
// and what its edit view writes into them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tui/input/agents_dialog.hpp"

namespace tavik::tui::input {
namespace {

using testing::TempDir;

term::KeyEvent key(term::KeyCode code) { return term::KeyEvent::key(code); }
term::KeyEvent ch(char32_t c) { return term::KeyEvent::character(c); }

struct Project {
  TempDir root{"agents-dialog"};
  std::filesystem::path work = root.path() / "work";
  std::filesystem::path config = root.path() / "config";
  std::string agent_file(std::string_view name) const { return (work / ".tavik" / "agents" / name).string(); }
  void write_agent(std::string_view file, std::string_view text) const {
    root.write("work/.tavik/agents/" + std::string(file), text);
  }
};

const agents::AgentRecord* row_named(const AgentsDialog& d, std::string_view name) {
  for (const auto& row : d.rows)
    if (row.agent_type == name) return &row;
  return nullptr;
}

// Keys only ask for a reload; the pass carries out one for any number of them, and a pass with
// no key since reads nothing.
TEST(AgentsDialogReload, KeysAskForOneReadingOfTheFilesPerPass) {
  Project p;
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: First\n---\nPrompt.\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, std::nullopt);
  ASSERT_TRUE(row_named(d, "reviewer"));
  EXPECT_FALSE(d.reload_due);

  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Second\n---\nPrompt.\n");
  for (int i = 0; i < 5; ++i) handle_agents_dialog_key(d, key(term::KeyCode::Down));
  EXPECT_TRUE(d.reload_due);
  EXPECT_EQ(row_named(d, "reviewer")->description, "First") << "a key itself reads nothing";

  refresh_agents_dialog(d);
  EXPECT_FALSE(d.reload_due);
  EXPECT_EQ(row_named(d, "reviewer")->description, "Second");

  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Third\n---\nPrompt.\n");
  refresh_agents_dialog(d);
  EXPECT_EQ(row_named(d, "reviewer")->description, "Second") << "a pass without keys reads nothing";
}

// While the wizard is open its steps keep what they were given: the due reload is dropped.
TEST(AgentsDialogReload, NothingIsReadWhileTheWizardIsOpen) {
  Project p;
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: First\n---\nPrompt.\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, std::nullopt);
  handle_agents_dialog_key(d, ch(U'c'));
  ASSERT_TRUE(d.wizard);
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Second\n---\nPrompt.\n");
  handle_agents_dialog_key(d, key(term::KeyCode::Down));
  refresh_agents_dialog(d);
  EXPECT_FALSE(d.reload_due);
  EXPECT_EQ(row_named(d, "reviewer")->description, "First");
}

}  // namespace
}  // namespace tavik::tui::input
