// The agents dialog over real agent files in a temporary project: when it reads the files again,
// and what its edit view writes into them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/tui_log_directives.hpp"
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

// A pass of the event loop after the folders changed reads the files again: an agent file
// changed, added or removed from outside tavik shows without a key; a key itself reads nothing.
TEST(AgentsDialogReload, APassAfterAChangeReadsTheFilesAgain) {
  Project p;
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: First\n---\nPrompt.\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, std::nullopt);
  ASSERT_TRUE(row_named(d, "reviewer"));

  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Second\n---\nPrompt.\n");
  handle_agents_dialog_key(d, key(term::KeyCode::Down));
  EXPECT_EQ(row_named(d, "reviewer")->description, "First") << "a key itself reads nothing";
  refresh_agents_dialog(d);
  EXPECT_EQ(row_named(d, "reviewer")->description, "Second");

  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Third\n---\nPrompt.\n");
  p.write_agent("linter.md", "---\nname: linter\ndescription: Lints\n---\nPrompt.\n");
  refresh_agents_dialog(d);
  EXPECT_EQ(row_named(d, "reviewer")->description, "Third") << "a pass without keys reads them too";
  ASSERT_TRUE(row_named(d, "linter"));

  std::filesystem::remove(p.agent_file("linter.md"));
  refresh_agents_dialog(d);
  EXPECT_FALSE(row_named(d, "linter"));
}

// The file times a stamp of the folders compares are trusted once they are a little old: waits
// until every file written so far is past that.
void let_the_folders_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

// Passes come several times a second: over folders that did not change they read no file and
// log nothing. Once the folders settled, a rewrite that keeps the file's size and a new file are
// each seen at the next pass.
TEST(AgentsDialogReload, APassOverUnchangedFoldersReadsNothing) {
  testing::LogCapture capture(testing::kTuiTestLogDirectives);
  ASSERT_TRUE(capture.installed());
  Project p;
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: First\n---\nPrompt.\n");
  let_the_folders_settle();
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, std::nullopt);
  ASSERT_TRUE(row_named(d, "reviewer"));
  for (int pass = 0; pass < 6; ++pass) refresh_agents_dialog(d);
  const std::string log = capture.finish();
  // The user's agents folder does not exist here: every read of the folders says it skips it.
  std::size_t reads = 0;
  for (std::size_t at = log.find("skipping agents dir"); at != std::string::npos;
       at = log.find("skipping agents dir", at + 1))
    ++reads;
  EXPECT_EQ(reads, 1u) << "only the opening read the folders\n" << log;

  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Fixed\n---\nPrompt.\n");
  refresh_agents_dialog(d);
  EXPECT_EQ(row_named(d, "reviewer")->description, "Fixed");
  let_the_folders_settle();
  refresh_agents_dialog(d);
  p.write_agent("linter.md", "---\nname: linter\ndescription: Lints\n---\nPrompt.\n");
  refresh_agents_dialog(d);
  EXPECT_TRUE(row_named(d, "linter"));
}

// What the list has selected survives the passes that read the files again: the row the user
// moved to, or "Create new agent" whether the opening name missed or the user moved there.
TEST(AgentsDialogReload, TheSelectionStaysWhereTheOpeningOrTheUserPutIt) {
  struct Case {
    const char* name;
    std::optional<std::string> select;
    std::vector<term::KeyCode> keys;
    std::optional<std::string> selected;  // none: "Create new agent"
  };
  const Case cases[] = {
      {"opening name found", "linter", {}, "linter"},
      {"opening name missing", "nobody", {}, std::nullopt},
      {"name missing, down and back up", "nobody", {term::KeyCode::Down, term::KeyCode::Up}, std::nullopt},
      {"name missing, down to a row", "nobody", {term::KeyCode::Down}, "linter"},
      {"no name, up to create", std::nullopt, {term::KeyCode::Up}, std::nullopt},
      {"name found, up to create", "linter", {term::KeyCode::Up}, std::nullopt},
      {"name found, down to the next row", "linter", {term::KeyCode::Down}, "reviewer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.write_agent("linter.md", "---\nname: linter\ndescription: Lints\n---\nPrompt.\n");
    p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Reviews\n---\nPrompt.\n");
    AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, c.select);
    for (const term::KeyCode k : c.keys) handle_agents_dialog_key(d, key(k));
    for (int pass = 0; pass < 2; ++pass) refresh_agents_dialog(d);
    EXPECT_EQ(d.list.create_highlighted, !c.selected);
    EXPECT_EQ(d.list.highlighted ? std::optional<std::string>(d.list.highlighted->agent_type) : std::nullopt,
              c.selected);
  }
}

// While the wizard is open its steps keep what they were given: nothing is read.
TEST(AgentsDialogReload, NothingIsReadWhileTheWizardIsOpen) {
  Project p;
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: First\n---\nPrompt.\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, std::nullopt);
  handle_agents_dialog_key(d, ch(U'c'));
  ASSERT_TRUE(d.wizard);
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Second\n---\nPrompt.\n");
  handle_agents_dialog_key(d, key(term::KeyCode::Down));
  refresh_agents_dialog(d);
  EXPECT_EQ(row_named(d, "reviewer")->description, "First");
}

void press(AgentsDialog& d, std::initializer_list<term::KeyEvent> keys) {
  for (const term::KeyEvent& k : keys) handle_agents_dialog_key(d, k);
}

// In the edit view: runs the option `option` (0 "Open in editor" .. 4 "Back").
void run_edit_option(AgentsDialog& d, std::size_t option) {
  for (int i = 0; i < 4; ++i) press(d, {key(term::KeyCode::Up)});
  for (std::size_t i = 0; i < option; ++i) press(d, {key(term::KeyCode::Down)});
  press(d, {key(term::KeyCode::Enter)});
}

// From the list, on the selected agent: its menu, "Edit agent", then the option.
void open_edit_option(AgentsDialog& d, std::size_t option) {
  press(d, {key(term::KeyCode::Enter), key(term::KeyCode::Down), key(term::KeyCode::Enter)});
  ASSERT_TRUE(d.editor);
  run_edit_option(d, option);
}

std::string body_text(const AgentsDialog& d) {
  std::string out;
  for (const term::Line& line : agents_dialog_body(d, 200).lines) {
    for (const term::Span& span : line.spans) out += span.content;
    out += '\n';
  }
  return out;
}

void expect_lines(const AgentsDialog& d, std::initializer_list<const char*> lines) {
  const std::string shown = body_text(d);
  for (const char* line : lines) EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// The colour a body line is drawn in: the one style its spans share.
std::optional<term::Color::Kind> colour_of(const AgentsDialog& d, std::string_view text) {
  for (const term::Line& line : agents_dialog_body(d, 200).lines) {
    std::string whole;
    for (const term::Span& span : line.spans) whole += span.content;
    if (whole.find(text) == std::string::npos) continue;
    const auto& fg = line.spans.empty() ? line.style.fg : line.spans.front().style.fg;
    if (!fg) return std::nullopt;
    return fg->kind();
  }
  ADD_FAILURE() << "no line holds " << text;
  return std::nullopt;
}

// An agent file the catalogue leaves out is named under the list with what to change, over as
// many rows as the text takes; mended, it becomes a row and the note goes.
TEST(AgentsDialogList, AFileLeftOutIsNamedWithWhatToChange) {
  Project p;
  p.write_agent("bee.md", "---\nname: bee\n---\nPrompt.\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, std::nullopt);
  EXPECT_FALSE(row_named(d, "bee"));
  const std::string message = "agent file " + p.agent_file("bee.md") +
                              " is missing required `description` field; add a line `description: <when to use "
                              "this agent>` between the --- lines";
  expect_lines(d, {"Not loaded", message.c_str()});
  EXPECT_EQ(colour_of(d, "is missing required"), term::Color::Kind::Yellow);

  std::string narrow;
  bool below = false;
  for (const term::Line& line : agents_dialog_body(d, 40).lines) {
    std::string row;
    for (const term::Span& span : line.spans) row += span.content;
    if (below) {
      EXPECT_LE(row.size(), 40u) << row;
      narrow += row;
    }
    below = below || row == "Not loaded";
  }
  EXPECT_NE(narrow.find("`description`"), std::string::npos) << "a narrow dialog still shows the whole text";

  p.write_agent("bee.md", "---\nname: bee\ndescription: One letter\n---\nPrompt.\n");
  refresh_agents_dialog(d);
  EXPECT_TRUE(row_named(d, "bee"));
  EXPECT_EQ(body_text(d).find("Not loaded"), std::string::npos);
}

void expect_saved(const AgentsDialog& d, const std::string& path) {
  ASSERT_TRUE(d.status);
  EXPECT_FALSE(d.status->error) << d.status->text;
  EXPECT_EQ(d.status->text, "Saved " + path);
  EXPECT_FALSE(d.field_edit);
}

const std::vector<std::string> kSessionTools = {"Read", "Bash", "Grep", "Agent"};

// Ticking a tool writes the file's tools line; tools the session does not offer (an MCP tool
// here, and the Agent tool, which is never offered) are kept as they were, and the rest of the
// file stays byte for byte.
TEST(AgentsDialogEdit, ToolsAreTickedFromTheListAndSavedIntoTheFile) {
  Project p;
  const std::string file = p.agent_file("helper.md");
  p.write_agent("helper.md",
                "---\nname: helper\ndescription: Helps\ntools: Read, mcp__db__query, Agent\npermissionMode: plan\n---\n\n"
                "Be helpful.\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, kSessionTools, std::string("helper"));
  open_edit_option(d, 1);
  ASSERT_TRUE(d.field_edit);
  EXPECT_EQ(agents_dialog_title(d), "helper / Edit tools");
  EXPECT_EQ(agents_dialog_hint(d), "Up/Down move | Space toggle | a all | Enter save | Esc back");
  expect_lines(d, {"> All tools [not selected]", "  [x] Read", "  [ ] Bash", "  [ ] Grep",
                   "Kept as they are (not offered here): Agent, mcp__db__query"});
  EXPECT_EQ(body_text(d).find("] Agent"), std::string::npos) << body_text(d);

  // Up wraps to the last row; Space ticks it.
  press(d, {key(term::KeyCode::Up), ch(U' ')});
  expect_lines(d, {"> [x] Grep"});
  press(d, {key(term::KeyCode::Enter)});
  expect_saved(d, file);
  EXPECT_EQ(testing::TempDir::read(file),
            "---\nname: helper\ndescription: Helps\ntools: Grep, Read, Agent, mcp__db__query\npermissionMode: plan\n"
            "---\n\nBe helpful.\n");
  EXPECT_EQ(agents_dialog_title(d), "helper / Edit");
  expect_lines(d, {"Tools: Agent, Grep, Read, mcp__db__query", "> Edit tools"});

  // `a` ticks every offered tool, and the kept ones still go with them.
  run_edit_option(d, 1);
  press(d, {ch(U'a')});
  expect_lines(d, {"All tools [selected]", "  [x] Bash"});
  press(d, {key(term::KeyCode::Enter)});
  expect_saved(d, file);
  EXPECT_NE(testing::TempDir::read(file).find("\ntools: Bash, Grep, Read, Agent, mcp__db__query\n"), std::string::npos)
      << testing::TempDir::read(file);
}

// Every offered tool ticked, and nothing kept: the tools line goes and the agent has all tools.
// Nothing ticked cannot be written (an empty line reads back as every tool) and is refused.
TEST(AgentsDialogEdit, AllToolsDropsTheLineAndNoToolsIsRefused) {
  Project p;
  const std::string file = p.agent_file("narrow.md");
  const std::string text = "---\nname: narrow\ndescription: N\ntools: Read\n---\nP\n";
  p.write_agent("narrow.md", text);
  AgentsDialog d = open_agents_dialog(p.work, p.config, kSessionTools, std::string("narrow"));
  open_edit_option(d, 1);
  press(d, {ch(U' '), ch(U' '), key(term::KeyCode::Enter)});  // on "All tools": all, then none
  ASSERT_TRUE(d.status);
  EXPECT_TRUE(d.status->error);
  EXPECT_EQ(d.status->text, "Select at least one tool, or press `a` for all of them.");
  EXPECT_TRUE(d.field_edit) << "the choice stays open to be mended";
  EXPECT_EQ(testing::TempDir::read(file), text);

  press(d, {ch(U'A'), key(term::KeyCode::Enter)});
  expect_saved(d, file);
  EXPECT_EQ(testing::TempDir::read(file), "---\nname: narrow\ndescription: N\n---\nP\n");
  expect_lines(d, {"Tools: All tools"});

  // Esc leaves the choice without writing.
  run_edit_option(d, 1);
  press(d, {key(term::KeyCode::Down), ch(U' '), key(term::KeyCode::Esc)});
  EXPECT_FALSE(d.field_edit);
  EXPECT_EQ(agents_dialog_title(d), "narrow / Edit");
  EXPECT_EQ(testing::TempDir::read(file), "---\nname: narrow\ndescription: N\n---\nP\n");
}

// The model list starts on the file's model; "Inherit from parent" drops the line.
TEST(AgentsDialogEdit, AModelIsChosenAndInheritDropsIt) {
  Project p;
  const std::string file = p.agent_file("modeler.md");
  p.write_agent("modeler.md", "---\nname: modeler\ndescription: M\n---\nP\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, kSessionTools, std::string("modeler"));
  open_edit_option(d, 2);
  ASSERT_TRUE(d.field_edit);
  EXPECT_EQ(agents_dialog_title(d), "modeler / Edit model");
  EXPECT_EQ(agents_dialog_hint(d), "Up/Down select | Enter save | Esc back");
  expect_lines(d, {"Choose a model override.", "> Inherit from parent - Use the same model as the main conversation"});
  press(d, {key(term::KeyCode::Up), key(term::KeyCode::Enter)});
  expect_saved(d, file);
  EXPECT_EQ(testing::TempDir::read(file), "---\nname: modeler\ndescription: M\nmodel: vevaz\n---\nP\n");
  expect_lines(d, {"Model: vevaz"});

  run_edit_option(d, 2);
  expect_lines(d, {"> Vevaz - Fast and efficient for simple tasks"});
  press(d, {key(term::KeyCode::Down), key(term::KeyCode::Enter)});
  expect_saved(d, file);
  EXPECT_EQ(testing::TempDir::read(file), "---\nname: modeler\ndescription: M\n---\nP\n");
  expect_lines(d, {"Model: inherit"});
}

// A colour the list lacks is offered as the current one, so Enter alone keeps it.
TEST(AgentsDialogEdit, AColourIsChosenAndAnUnlistedOneIsKept) {
  Project p;
  const std::string file = p.agent_file("painter.md");
  const std::string text = "---\r\nname: painter\r\ndescription: P\r\ncolor: magenta\r\n---\r\nPrompt\r\n";
  p.write_agent("painter.md", text);
  AgentsDialog d = open_agents_dialog(p.work, p.config, kSessionTools, std::string("painter"));
  open_edit_option(d, 3);
  ASSERT_TRUE(d.field_edit);
  EXPECT_EQ(agents_dialog_title(d), "painter / Edit color");
  expect_lines(d, {"Choose an agent color.", "> magenta (current)", "  automatic", "  red", "  cyan"});
  press(d, {key(term::KeyCode::Enter)});
  expect_saved(d, file);
  EXPECT_EQ(testing::TempDir::read(file), text);

  run_edit_option(d, 3);
  press(d, {key(term::KeyCode::Down), key(term::KeyCode::Down), key(term::KeyCode::Enter)});
  expect_saved(d, file);
  EXPECT_EQ(testing::TempDir::read(file), "---\r\nname: painter\r\ndescription: P\r\ncolor: red\r\n---\r\nPrompt\r\n");
  expect_lines(d, {"Color: red"});

  run_edit_option(d, 3);
  expect_lines(d, {"> red"});
  press(d, {key(term::KeyCode::Up), key(term::KeyCode::Enter)});
  EXPECT_EQ(testing::TempDir::read(file), "---\r\nname: painter\r\ndescription: P\r\n---\r\nPrompt\r\n");
  expect_lines(d, {"Color: auto"});
}

// "Open in editor" hands the agent's file to the editor and leaves the dialog as it was: the
// message of the last save stays, and the view stays on the edit options.
TEST(AgentsDialogEdit, OpenInEditorHandsOverTheFileAndChangesNothingElse) {
  Project p;
  const std::string file = p.agent_file("opener.md");
  p.write_agent("opener.md", "---\nname: opener\ndescription: O\n---\nP\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, kSessionTools, std::string("opener"));
  open_edit_option(d, 3);
  press(d, {key(term::KeyCode::Down), key(term::KeyCode::Enter)});
  expect_saved(d, file);
  for (int i = 0; i < 4; ++i) press(d, {key(term::KeyCode::Up)});
  const AgentsFollowUp follow = handle_agents_dialog_key(d, key(term::KeyCode::Enter));
  EXPECT_EQ(follow.kind, AgentsFollowUp::Kind::OpenInEditor);
  EXPECT_EQ(follow.path, file);
  expect_saved(d, file);
  EXPECT_EQ(agents_dialog_title(d), "opener / Edit");
  ASSERT_TRUE(d.editor);
  EXPECT_EQ(d.editor->highlighted, 0u);
}

// A file gone or broken since the dialog read it: the save says why, the choice stays open, and
// nothing is written.
TEST(AgentsDialogEdit, ASaveThatFailsIsShownAndWritesNothing) {
  Project p;
  const std::string file = p.agent_file("fragile.md");
  p.write_agent("fragile.md", "---\nname: fragile\ndescription: F\n---\nP\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, kSessionTools, std::string("fragile"));
  open_edit_option(d, 3);
  p.write_agent("fragile.md", "no longer an agent\n");
  press(d, {key(term::KeyCode::Down), key(term::KeyCode::Enter)});
  ASSERT_TRUE(d.status);
  EXPECT_TRUE(d.status->error);
  EXPECT_EQ(d.status->text, "Save failed: " + file + " has no front matter between two \"---\" lines; mend it with Open in editor");
  EXPECT_TRUE(d.field_edit);
  EXPECT_EQ(testing::TempDir::read(file), "no longer an agent\n");

  std::filesystem::remove(file);
  press(d, {key(term::KeyCode::Enter)});
  ASSERT_TRUE(d.status);
  EXPECT_TRUE(d.status->error);
  EXPECT_EQ(d.status->text.rfind("Save failed: ", 0), 0u) << d.status->text;
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The dialog's notes, descriptions, source line and paths are drawn in the palette's plain grey,
// lighter than the dark grey the generation's "Press Esc to cancel" stands back in.
TEST(AgentsDialogLook, NotesDescriptionsAndPathsAreGrey) {
  Project p;
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: Reviews code\n---\nPrompt.\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, "reviewer");
  using C = term::Color::Kind;
  EXPECT_EQ(colour_of(d, "This pass wires Project and User file-backed agents first."), C::Gray);
  EXPECT_EQ(colour_of(d, "Built-in/plugin/wizard/generator flows can land on top of this later."), C::Gray);
  EXPECT_EQ(colour_of(d, "   Reviews code"), C::Gray);
  press(d, {key(term::KeyCode::Enter)});
  EXPECT_EQ(colour_of(d, "source: "), C::Gray);
  press(d, {key(term::KeyCode::Enter)});
  EXPECT_EQ(colour_of(d, "./.tavik/agents/reviewer.md"), C::Gray);
}

// The detail view gives the description one line, its line breaks standing as spaces.
TEST(AgentsDialogLook, TheDetailViewShowsTheDescriptionOnOneLine) {
  Project p;
  p.write_agent("reviewer.md", "---\nname: reviewer\ndescription: \"Reviews code\\nand tests\"\n---\nPrompt.\n");
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Read"}, "reviewer");
  ASSERT_EQ(row_named(d, "reviewer")->description, "Reviews code\nand tests");
  press(d, {key(term::KeyCode::Enter), key(term::KeyCode::Enter)});
  expect_lines(d, {"Description\nReviews code and tests\n"});
}

void type_text(AgentsDialog& d, std::string_view text) {
  for (char c : text) press(d, {ch(static_cast<char32_t>(c))});
}

// The error shown, or "" when the status line is empty or holds a notice.
std::string error_text(const AgentsDialog& d) { return d.status && d.status->error ? d.status->text : ""; }

// What the status line tells stays while the wizard changes step, so that a missing description
// or a refused save is still in view on the step the user goes back to mend it; only opening the
// wizard, a generation started from a description and a save put something else there.
TEST(AgentsDialogWizard, TheStatusStaysUntilTheWizardOpensGeneratesOrSaves) {
  using term::KeyCode;
  Project p;
  AgentsDialog d = open_agents_dialog(p.work, p.config, kSessionTools, std::nullopt);
  press(d, {ch(U'c'), key(KeyCode::Enter), key(KeyCode::Up), key(KeyCode::Enter)});  // Project, generate
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Generate);
  press(d, {key(KeyCode::Enter)});
  EXPECT_EQ(error_text(d), "Please describe what the agent should do.");
  press(d, {key(KeyCode::Esc)});
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Method);
  EXPECT_EQ(error_text(d), "Please describe what the agent should do.") << "after Esc back to Method";
  press(d, {key(KeyCode::Down), key(KeyCode::Enter), key(KeyCode::Esc)});  // manual, then back
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Generate);
  EXPECT_EQ(error_text(d), "Please describe what the agent should do.") << "through Type and back";
  type_text(d, "reviews diffs");
  EXPECT_EQ(handle_agents_dialog_key(d, key(KeyCode::Enter)).kind, AgentsFollowUp::Kind::StartGeneration);
  EXPECT_FALSE(d.status) << "a generation started clears it: " << d.status->text;
  press(d, {key(KeyCode::Esc)});
  EXPECT_EQ(error_text(d), "Generation cancelled.");
  press(d, {key(KeyCode::Esc), key(KeyCode::Enter)});  // back to Method, manual
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Type);
  EXPECT_EQ(error_text(d), "Generation cancelled.") << "on Type";

  type_text(d, "my-agent");
  press(d, {key(KeyCode::Enter)});
  type_text(d, "You help.");
  press(d, {key(KeyCode::Enter)});
  type_text(d, "Use it for help");
  // Description, then Tools, Model, Colour and Memory as offered, then save on Confirm.
  for (int i = 0; i < 6; ++i) press(d, {key(KeyCode::Enter)});
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Confirm);
  const std::string refused = "System prompt is too short (minimum 20 characters)";
  EXPECT_EQ(error_text(d), refused);
  press(d, {key(KeyCode::Esc)});
  EXPECT_EQ(error_text(d), refused) << "on Memory";
  for (int i = 0; i < 5; ++i) press(d, {key(KeyCode::Esc)});
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Prompt);
  EXPECT_EQ(error_text(d), refused) << "on Prompt, where it is mended";
  type_text(d, " Answer the question asked.");
  for (int i = 0; i < 6; ++i) press(d, {key(KeyCode::Enter)});
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Confirm);
  EXPECT_EQ(error_text(d), refused) << "on Confirm until the save";
  press(d, {key(KeyCode::Enter)});
  expect_saved(d, p.agent_file("my-agent.md"));

  // Opening the wizard clears what the list showed; closing it with Esc on Location keeps what
  // the status line holds.
  press(d, {ch(U'c')});
  EXPECT_FALSE(d.status) << "after opening: " << d.status->text;
  press(d, {key(KeyCode::Enter), key(KeyCode::Up), key(KeyCode::Enter), key(KeyCode::Enter)});
  EXPECT_EQ(error_text(d), "Please describe what the agent should do.");
  press(d, {key(KeyCode::Esc), key(KeyCode::Esc), key(KeyCode::Esc)});  // Method, Location, closed
  EXPECT_FALSE(d.wizard);
  EXPECT_EQ(error_text(d), "Please describe what the agent should do.") << "on the list";
}

// A session that offers no tool the wizard can list (here only Agent, which is never listed)
// still lets the wizard finish: Enter on the empty Tools step gives the agent every tool, where
// an empty answer would be refused and hold the wizard on that step.
TEST(AgentsDialogWizard, AnEmptyToolListStillLetsTheWizardFinish) {
  using term::KeyCode;
  Project p;
  AgentsDialog d = open_agents_dialog(p.work, p.config, {"Agent"}, std::nullopt);
  press(d, {ch(U'c'), key(KeyCode::Enter), key(KeyCode::Enter)});  // Project, manual
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Type);
  type_text(d, "bare-agent");
  press(d, {key(KeyCode::Enter)});
  type_text(d, "You answer questions about the code base.");
  press(d, {key(KeyCode::Enter)});
  type_text(d, "Use it for questions");
  press(d, {key(KeyCode::Enter)});
  ASSERT_EQ(d.wizard->core.step, agents::WizardStep::Tools);
  press(d, {key(KeyCode::Enter)});
  EXPECT_EQ(d.wizard->core.step, agents::WizardStep::Model) << error_text(d);
  EXPECT_EQ(d.wizard->core.error, std::nullopt);
  for (int i = 0; i < 4; ++i) press(d, {key(KeyCode::Enter)});  // Model, Colour, Memory, Confirm
  expect_saved(d, p.agent_file("bare-agent.md"));
  std::ifstream in(p.agent_file("bare-agent.md"));
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file.find("tools:"), std::string::npos) << file;
}

}  // namespace
}  // namespace tavik::tui::input
