// The agents dialog end to end, the real binary in tmux against the scripted model server:
// an agent written by hand and one the model proposes reach their files, a broken agent file is
// left out, a description's lines are shown on one row of the list and apart in the details, and
// an agent's file can be deleted from the dialog.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiAgentsE2e : public TmuxTest {};

TEST_F(TuiAgentsE2e, CreateByHandLeavesBadFilesOutAndDeletes) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  std::filesystem::create_directories(world.work() / ".tavik" / "agents");
  std::ofstream(world.work() / ".tavik" / "agents" / "broken.md") << "---\nname: broken\n---\nNo description.\n";
  std::ofstream(world.work() / ".tavik" / "agents" / "good.md")
      << "---\nname: good-one\ndescription: \"Reviews \\\"code\\\" carefully\\nsecond\"\n---\nPrompt.\n";
  // A repository's agent type is its name as written, shell words and all: listed, never run.
  std::ofstream(world.work() / ".tavik" / "agents" / "odd.md")
      << "---\nname: odd $(touch pwned)\ndescription: Odd name\n---\nPrompt.\n";
  auto pane = world.start("", 120, 50);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/agents");
  ASSERT_TRUE(pane->wait_for("Agents / File-backed agents")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("good-one  [Project]")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("odd $(touch pwned)  [Project]")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / "pwned"));
  // The two lines of the description share the row, a space between them.
  ASSERT_TRUE(pane->wait_for("   Reviews \"code\" carefully second")) << pane->screen();
  EXPECT_NE(pane->screen().find("This pass wires Project and User file-backed agents first."), std::string::npos)
      << pane->screen();
  EXPECT_NE(pane->screen().find("Built-in/plugin/wizard/generator flows can land on top of this later."),
            std::string::npos)
      << pane->screen();
  // A file written from another shell while the list is open shows without a key; removed, it goes.
  std::ofstream(world.work() / ".tavik" / "agents" / "outside.md")
      << "---\nname: outside-made\ndescription: Made elsewhere\n---\nPrompt.\n";
  ASSERT_TRUE(pane->wait_for("outside-made  [Project]")) << pane->screen();
  std::filesystem::remove(world.work() / ".tavik" / "agents" / "outside.md");
  ASSERT_TRUE(pane->wait_gone("outside-made  [Project]")) << pane->screen();
  // A file the catalogue cannot use is no row; it is named under the list with what it lacks.
  EXPECT_EQ(pane->screen().find("broken  [Project]"), std::string::npos) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Not loaded")) << pane->screen();
  EXPECT_NE(pane->screen().find("broken.md"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("`description`"), std::string::npos) << pane->screen();
  // The details give the description one row too, its lines joined by a space.
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("agent: good-one")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("good-one / Detail")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("│Reviews \"code\" carefully second")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("agent: good-one")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Agents / File-backed agents")) << pane->screen();

  pane->keys({"c"});
  ASSERT_TRUE(pane->wait_for("Choose where the agent file should be stored.")) << pane->screen();
  pane->keys({"Enter"});  // Project
  ASSERT_TRUE(pane->wait_for("Choose how to create the agent.")) << pane->screen();
  pane->keys({"Enter"});  // the highlight starts on "Manual configuration"
  ASSERT_TRUE(pane->wait_for("Agent type (kebab-case).")) << pane->screen();
  pane->type("x");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Agent type must start and end with alphanumeric")) << pane->screen();
  pane->keys({"BSpace"});
  pane->type("code-reviewer");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("System prompt.")) << pane->screen();
  pane->type("You review code changes with care.");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Description / when to use.")) << pane->screen();
  pane->type("Use after \"risky\" changes");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("All tools [selected]")) << pane->screen();
  EXPECT_EQ(pane->screen().find("] Agent\n"), std::string::npos) << "the Agent tool is never offered";
  // Only Read and Grep: clear everything, then tick the two rows.
  pane->keys({"a"});
  ASSERT_TRUE(pane->wait_for("All tools [not selected]")) << pane->screen();
  // No tool at all is refused (the file would read back as every tool), and the ticks stay.
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Select at least one tool, or press `a` for all of them.")) << pane->screen();
  EXPECT_NE(pane->screen().find("All tools [not selected]"), std::string::npos) << pane->screen();
  const std::string rows = pane->screen();
  auto row_of = [&](const std::string& name) {
    std::size_t row = 0;
    std::size_t at = rows.find("All tools [");
    for (std::size_t i = at; i < rows.find("[ ] " + name) && i != std::string::npos; ++i) {
      if (rows[i] == '\n') ++row;
    }
    return row;
  };
  for (const char* name : {"Grep", "Read"}) {
    ASSERT_NE(rows.find(std::string("[ ] ") + name), std::string::npos) << rows;
    std::vector<std::string> keys(row_of(name), "Down");
    keys.push_back("Space");
    pane->keys(keys);
    ASSERT_TRUE(pane->wait_for(std::string("[x] ") + name)) << pane->screen();
    pane->keys(std::vector<std::string>(row_of(name), "Up"));
  }
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Choose a model override.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Select at least one tool"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});  // Inherit from parent
  ASSERT_TRUE(pane->wait_for("Choose an agent color.")) << pane->screen();
  pane->keys({"Down", "Enter"});  // red
  ASSERT_TRUE(pane->wait_for("Choose memory scope.")) << pane->screen();
  pane->keys({"Up", "Enter"});  // the recommended project scope
  ASSERT_TRUE(pane->wait_for("Review the new agent before saving.")) << pane->screen();
  EXPECT_NE(pane->screen().find("Tools: Grep, Read"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  const std::filesystem::path file = world.work() / ".tavik" / "agents" / "code-reviewer.md";
  ASSERT_TRUE(pane->wait_for("Saved ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("code-reviewer  [Project]")) << pane->screen();
  EXPECT_EQ(read_text_file(file),
            "---\nname: code-reviewer\ndescription: \"Use after \\\"risky\\\" changes\"\ntools: Grep, Read\n"
            "color: red\nmemory: project\n---\n\nYou review code changes with care.\n");

  // The agent that was highlighted before stays so; the new one is listed above it.
  pane->keys({"Up", "Enter"});
  ASSERT_TRUE(pane->wait_for("agent: code-reviewer")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("code-reviewer / Detail")) << pane->screen();
  EXPECT_NE(pane->screen().find("./.tavik/agents/code-reviewer.md"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("Memory: Project scope"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("Color: red"), std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Delete agent")) << pane->screen();
  pane->keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("Delete this agent file?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Deleted ")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(world.work() / ".tavik" / "agents" / "good.md"));
  ASSERT_TRUE(pane->wait_gone("code-reviewer  [Project]")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Agents / File-backed agents")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u) << "nothing of the dialog goes to the model";
  leave_cleanly(*pane);
}

// The event loop passes several times a second: while the list stands open over folders that do
// not change, they are not read again (each read logs what it skips). A folder made and filled
// from another shell once the list has stood a while still shows without a key.
TEST_F(TuiAgentsE2e, AnOpenListReadsTheAgentFoldersOnlyWhenTheyChange) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  std::filesystem::create_directories(world.work() / ".tavik" / "agents");
  std::ofstream(world.work() / ".tavik" / "agents" / "good.md")
      << "---\nname: good-one\ndescription: Reviews code\n---\nPrompt.\n";
  auto pane = world.start("", 120, 40, "TAVIK_LOG=tavik_tool::agent_registry=debug");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/agents");
  ASSERT_TRUE(pane->wait_for("good-one  [Project]")) << pane->screen();
  // The user's agents folder does not exist yet: each read of the folders logs that it skips it.
  const auto reads = [&] {
    const std::string log = read_text_file(world.root() / "tavik.log");
    std::size_t n = 0;
    for (std::size_t at = log.find("skipping agents dir"); at != std::string::npos;
         at = log.find("skipping agents dir", at + 1))
      ++n;
    return n;
  };
  std::this_thread::sleep_for(3s);
  const std::size_t settled = reads();
  EXPECT_GE(settled, 1u) << read_text_file(world.root() / "tavik.log");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(reads(), settled) << read_text_file(world.root() / "tavik.log");

  std::filesystem::create_directories(world.config_dir() / "agents");
  std::ofstream(world.config_dir() / "agents" / "mine.md")
      << "---\nname: my-helper\ndescription: Helps me\n---\nPrompt.\n";
  ASSERT_TRUE(pane->wait_for("my-helper  [User]")) << pane->screen();
  EXPECT_NE(pane->screen().find("good-one  [Project]"), std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Agents / File-backed agents")) << pane->screen();
  leave_cleanly(*pane);
}

// The Tools step lists the tools this machine's sessions can run: PowerShell only where a pwsh
// is on PATH (here a stand-in), never on a machine without one, where every call would fail.
TEST_F(TuiAgentsE2e, TheToolsStepListsPowerShellOnlyWhereItRuns) {
  const char* inherited = std::getenv("PATH");
  std::string without;  // PATH with every folder holding a pwsh left out
  for (std::string_view rest = inherited ? inherited : "/usr/bin:/bin"; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || ::access((std::filesystem::path(dir) / "pwsh").c_str(), X_OK) == 0) continue;
    without += (without.empty() ? "" : ":") + dir;
  }
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  const std::filesystem::path bin = world.root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "pwsh") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bin / "pwsh", std::filesystem::perms::owner_all);

  struct Case {
    const char* name;
    std::string path;
    bool listed;
  } cases[] = {
      {"no pwsh on PATH", without, false},
      {"a pwsh on PATH", bin.string() + ":" + without, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pane = world.start("", 120, 60, "PATH=" + shell_quote(c.path));
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "/agents");
    ASSERT_TRUE(pane->wait_for("No agent files found.")) << pane->screen();
    pane->keys({"Enter"});  // "Create new agent"
    ASSERT_TRUE(pane->wait_for("Choose where the agent file should be stored.")) << pane->screen();
    pane->keys({"Enter"});  // Project
    ASSERT_TRUE(pane->wait_for("Choose how to create the agent.")) << pane->screen();
    pane->keys({"Enter"});  // Manual configuration
    ASSERT_TRUE(pane->wait_for("Agent type (kebab-case).")) << pane->screen();
    pane->type("shell-runner");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("System prompt.")) << pane->screen();
    pane->type("You run the commands you are given.");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Description / when to use.")) << pane->screen();
    pane->type("Use it to run commands");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("All tools [selected]")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("[x] Bash")) << pane->screen();
    EXPECT_EQ(pane->screen().find("] PowerShell") != std::string::npos, c.listed) << pane->screen();
    // Back step by step to the list (Type steps back to Generate), then out of the dialog.
    for (const char* step : {"Description / when to use.", "System prompt.", "Agent type (kebab-case).",
                             "Describe what this agent should do", "Choose how to create the agent.", "Choose where the agent file should be stored.",
                             "No agent files found."}) {
      pane->keys({"Escape"});
      ASSERT_TRUE(pane->wait_for(step)) << pane->screen();
    }
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_gone("Agents / File-backed agents")) << pane->screen();
    leave_cleanly(*pane);
  }
}

// In inline mode the agents dialog and its create wizard run in the viewport, the main screen
// kept, and the agent made there is written to the project's agent files.
TEST_F(TuiAgentsE2e, TheInlineViewportCreatesAnAgent) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/agents");
  ASSERT_TRUE(pane->wait_for("Agents / File-backed agents")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->keys({"c"});
  ASSERT_TRUE(pane->wait_for("Choose where the agent file should be stored.")) << pane->screen();
  pane->keys({"Enter"});  // Project
  ASSERT_TRUE(pane->wait_for("Choose how to create the agent.")) << pane->screen();
  pane->keys({"Enter"});  // Manual configuration
  ASSERT_TRUE(pane->wait_for("Agent type (kebab-case).")) << pane->screen();
  pane->type("doc-writer");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("System prompt.")) << pane->screen();
  pane->type("You write clear docs for this project.");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Description / when to use.")) << pane->screen();
  pane->type("Use for docs");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("All tools [selected]")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Choose a model override.")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Choose an agent color.")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Choose memory scope.")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Review the new agent before saving.")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("doc-writer  [Project]")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  EXPECT_TRUE(std::filesystem::exists(world.work() / ".tavik" / "agents" / "doc-writer.md"));
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Agents / File-backed agents")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
  EXPECT_EQ(pane->screen(true).find("File-backed agents"), std::string::npos) << pane->screen(true);
}

// A plugin directory given on the command line (relative to where the command was typed) brings
// its agent types and skills: the slash list offers the skill, the model is offered the agent
// type (the agents dialog, which edits the user's and the project's files, leaves it out), and the
// project's own agent keeps its name. A directory that is not there is named in a warning
// and the session goes on.
TEST_F(TuiAgentsE2e, APluginDirectoryBringsItsAgentsAndSkillsBelowTheProjects) {
  Script script;
  script.responses = {text_response("Hello from the model.")};
  TuiWorld world(std::move(script));
  const auto kit = world.root() / "plugins" / "review-kit";
  std::filesystem::create_directories(kit / "agents");
  std::filesystem::create_directories(kit / "skills" / "ship-it");
  std::ofstream(kit / "agents" / "reviewer.md")
      << "---\nname: plugin-reviewer\ndescription: Reviews with the kit rules\ntools: Read\n---\nReview.\n";
  std::ofstream(kit / "agents" / "good.md") << "---\nname: good-one\ndescription: The kit good-one\n---\nKit.\n";
  std::ofstream(kit / "skills" / "ship-it" / "SKILL.md")
      << "---\ndescription: Ship the branch the kit way\n---\nShip it.\n";
  std::filesystem::create_directories(world.work() / ".tavik" / "agents");
  std::ofstream(world.work() / ".tavik" / "agents" / "good.md")
      << "---\nname: good-one\ndescription: Already here\n---\nPrompt.\n";

  auto pane = world.start("--plugin-dir ../plugins/review-kit/ --plugin-dir ../plugins/nowhere", 200, 50);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_TRUE(pane->wait_for((world.root() / "plugins" / "nowhere").string() +
                             " does not exist, so nothing was loaded from it"))
      << pane->screen();

  pane->type("/ship");
  ASSERT_TRUE(pane->wait_for("/ship-it")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("Ship the branch the kit way")) << pane->screen();
  pane->keys(std::vector<std::string>(5, "BSpace"));
  ASSERT_TRUE(pane->wait_gone("/ship-it")) << pane->screen();

  ask(*pane, "/agents");
  // The dialog manages the user's and the project's own files; a plugin's agents, like the
  // built-in ones, are not among them.
  ASSERT_TRUE(pane->wait_for("Agents / File-backed agents")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("good-one  [Project]")) << pane->screen();
  EXPECT_EQ(pane->screen().find("plugin-reviewer"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("The kit good-one"), std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Agents / File-backed agents")) << pane->screen();

  ask(*pane, "who can review?");
  ASSERT_TRUE(pane->wait_for("Hello from the model.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const nlohmann::json request = world.server().request_json(0);
  std::string agent_tool;
  for (const auto& tool : request["tools"]) {
    if (tool.value("name", "") == "Agent") agent_tool = tool.dump();
  }
  EXPECT_NE(agent_tool.find("- plugin-reviewer: Reviews with the kit rules (Tools: Read)"), std::string::npos)
      << agent_tool;
  EXPECT_NE(agent_tool.find("- good-one: Already here"), std::string::npos) << agent_tool;
  EXPECT_EQ(agent_tool.find("The kit good-one"), std::string::npos) << agent_tool;
  leave_cleanly(*pane);
}

TEST_F(TuiAgentsE2e, GeneratedAgentIsWrittenToThePersonalFolder) {
  const std::string answer =
      "Here is the agent you asked for:\n\n```json\n{\n  \"identifier\": \"diff-reviewer\",\n"
      "  \"whenToUse\": \"Use this agent when a diff needs a second look.\",\n"
      "  \"systemPrompt\": \"You are a careful reviewer.\\nRead the diff first.\"\n}\n```\nHope it helps!";
  Script script;
  script.responses = {text_response(answer)};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 50);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/agents");
  ASSERT_TRUE(pane->wait_for("No agent files found.")) << pane->screen();
  pane->keys({"Enter"});  // "Create new agent" is highlighted when there are none
  ASSERT_TRUE(pane->wait_for("Choose where the agent file should be stored.")) << pane->screen();
  pane->keys({"Down", "Enter"});  // Personal
  ASSERT_TRUE(pane->wait_for("Choose how to create the agent.")) << pane->screen();
  pane->keys({"Up", "Enter"});  // Generate
  ASSERT_TRUE(pane->wait_for("Describe what this agent should do")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Please describe what the agent should do.")) << pane->screen();
  pane->type("reviews diffs");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("All tools [selected]")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const nlohmann::json request = world.server().request_json(0);
  EXPECT_NE(request.dump().find("You are an elite AI agent architect"), std::string::npos);
  EXPECT_NE(last_user_text(request).find("Create an agent configuration based on this request: \"reviews diffs\"."),
            std::string::npos)
      << last_user_text(request);
  EXPECT_NE(last_user_text(request).find("must NOT be used: Explore, Plan, general-purpose"), std::string::npos);
  EXPECT_FALSE(request.contains("tools") && !request["tools"].empty()) << "the generation offers no tools";

  pane->keys({"Enter"});  // all tools
  ASSERT_TRUE(pane->wait_for("Choose a model override.")) << pane->screen();
  pane->keys({"Up", "Enter"});  // vevaz
  ASSERT_TRUE(pane->wait_for("Choose an agent color.")) << pane->screen();
  pane->keys({"Enter"});  // automatic
  ASSERT_TRUE(pane->wait_for("Choose memory scope.")) << pane->screen();
  pane->keys({"Enter"});  // none
  ASSERT_TRUE(pane->wait_for("Type: diff-reviewer")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Saved ")) << pane->screen();
  const std::filesystem::path file = world.config_dir() / "agents" / "diff-reviewer.md";
  EXPECT_EQ(read_text_file(file),
            "---\nname: diff-reviewer\ndescription: \"Use this agent when a diff needs a second look.\"\n"
            "model: vevaz\n---\n\nYou are a careful reviewer.\nRead the diff first.\n");
  ASSERT_TRUE(pane->wait_for("diff-reviewer  [User]")) << pane->screen();
  pane->keys({"Enter", "Down", "Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("Delete this agent file?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Deleted ")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(file));
  pane->keys({"Escape"});
  leave_cleanly(*pane);
}

// With a GUI editor in VISUAL, the edit view's "Open in editor" starts the editor as a program
// of its own with VISUAL's options and the file's path as separate arguments (no shell reads
// them), and the dialog stays.
TEST_F(TuiAgentsE2e, OpenInEditorStartsTheGuiEditorWithThePathAsOneArgument) {
  TuiWorld world(Script{});
  const auto agents_dir = world.work() / ".tavik" / "agents";
  std::filesystem::create_directories(agents_dir);
  std::ofstream(agents_dir / "good.md") << "---\nname: good-one\ndescription: Already here\n---\nPrompt.\n";
  const auto bin = world.root() / "bin";
  std::filesystem::create_directories(bin);
  const auto recorded = world.root() / "editor-args.txt";
  std::ofstream(bin / "code") << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > " << shell_quote(recorded.string())
                              << ".tmp\nmv " << shell_quote(recorded.string()) << ".tmp " << shell_quote(recorded.string())
                              << "\n";
  std::filesystem::permissions(bin / "code", std::filesystem::perms::owner_all);
  auto pane = world.start("", 120, 40, shell_quote("VISUAL=" + (bin / "code").string() + " --reuse-window"));
  ask(*pane, "/agents good-one");
  ASSERT_TRUE(pane->wait_for("good-one  [Project]")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Edit agent")) << pane->screen();
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("good-one / Edit")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> Open in editor")) << pane->screen();
  pane->keys({"Enter"});
  for (int i = 0; i < 200 && !std::filesystem::exists(recorded); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_text_file(recorded), "<--reuse-window>\n<" + (agents_dir / "good.md").string() + ">\n");
  EXPECT_NE(pane->screen().find("good-one / Edit"), std::string::npos) << "the edit view stays\n" << pane->screen();
  EXPECT_EQ(pane->screen().find("Failed to open external editor"), std::string::npos) << pane->screen();
  // A structured edit opens over the options and Esc leaves it; Back returns to the menu.
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("good-one / Edit tools")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("good-one / Edit tools")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> Edit tools")) << pane->screen();
  pane->keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("agent: good-one")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Create new agent")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("good-one  [Project]")) << pane->screen();
  leave_cleanly(*pane);
}

// A terminal editor gets the terminal on the agent's own file; what it changed there (here the
// tools) shows in the dialog once it exits.
TEST_F(TuiAgentsE2e, ATerminalEditorEditsTheFileAndTheDialogShowsTheChange) {
  TuiWorld world(Script{});
  const auto agents_dir = world.work() / ".tavik" / "agents";
  std::filesystem::create_directories(agents_dir);
  const auto file = agents_dir / "checker.md";
  std::ofstream(file) << "---\nname: checker\ndescription: Checks things\ntools: Read\n---\nCheck.\n";
  const auto bin = world.root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "edit-tools") << "#!/bin/sh\nsed -i 's/^tools: Read$/tools: Grep, Read/' \"$1\"\n";
  std::filesystem::permissions(bin / "edit-tools", std::filesystem::perms::owner_all);
  auto pane = world.start("", 120, 40, "VISUAL= EDITOR=" + shell_quote((bin / "edit-tools").string()));
  ask(*pane, "/agents checker");
  ASSERT_TRUE(pane->wait_for("checker  [Project]")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Edit agent")) << pane->screen();
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("> Open in editor")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Tools: Read")) << pane->screen();
  pane->keys({"Enter"});
  // The edit view itself shows the file as the editor left it.
  ASSERT_TRUE(pane->wait_for("Tools: Grep, Read")) << pane->screen();
  EXPECT_NE(pane->screen().find("checker / Edit"), std::string::npos) << pane->screen();
  EXPECT_EQ(read_text_file(file), "---\nname: checker\ndescription: Checks things\ntools: Grep, Read\n---\nCheck.\n");
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("agent: checker")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("checker / Detail")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Grep, Read")) << pane->screen();
  pane->keys({"Escape"});
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Create new agent")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("checker  [Project]")) << pane->screen();
  leave_cleanly(*pane);
}

// The edit view's structured edits: the tools ticked in a list, a model and a colour chosen,
// each written into the agent's file at once (the rest of the file as it was) and shown in the
// view.
TEST_F(TuiAgentsE2e, ToolsModelAndColourChosenInTheEditViewAreWrittenIntoTheFile) {
  TuiWorld world(Script{});
  const auto agents_dir = world.work() / ".tavik" / "agents";
  std::filesystem::create_directories(agents_dir);
  const auto file = agents_dir / "reviewer.md";
  std::ofstream(file) << "---\nname: reviewer\ndescription: Reviews\ntools: Read\neffort: high\n---\n\nReview carefully.\n";
  auto pane = world.start("", 120, 50);
  ask(*pane, "/agents reviewer");
  ASSERT_TRUE(pane->wait_for("reviewer  [Project]")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Edit agent")) << pane->screen();
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("reviewer / Edit")) << pane->screen();
  for (const char* line : {"Tools: Read", "Model: inherit", "Color: auto", "> Open in editor"})
    ASSERT_TRUE(pane->wait_for(line)) << line << "\n" << pane->screen();

  // Tools: Grep ticked beside Read.
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("reviewer / Edit tools")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> All tools [not selected]")) << pane->screen();
  const std::string rows = pane->screen();
  ASSERT_NE(rows.find("[x] Read"), std::string::npos) << rows;
  const std::size_t top = rows.find("All tools [");
  const std::size_t grep = rows.find("[ ] Grep");
  ASSERT_NE(grep, std::string::npos) << rows;
  const auto down_to_grep = static_cast<std::size_t>(std::count(rows.begin() + top, rows.begin() + grep, '\n'));
  std::vector<std::string> keys(down_to_grep, "Down");
  keys.push_back("Space");
  pane->keys(keys);
  ASSERT_TRUE(pane->wait_for("> [x] Grep")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Saved " + file.string())) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Tools: Grep, Read")) << pane->screen();
  EXPECT_EQ(read_text_file(file),
            "---\nname: reviewer\ndescription: Reviews\ntools: Grep, Read\neffort: high\n---\n\nReview carefully.\n");

  // Model: from "Inherit from parent" up to Vevaz.
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("reviewer / Edit model")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> Inherit from parent")) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> Vevaz")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Model: vevaz")) << pane->screen();

  // Colour: from "automatic" down to blue.
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("reviewer / Edit color")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> automatic")) << pane->screen();
  pane->keys({"Down", "Down"});
  ASSERT_TRUE(pane->wait_for("> blue")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Color: blue")) << pane->screen();
  EXPECT_EQ(read_text_file(file),
            "---\nname: reviewer\ndescription: Reviews\ntools: Grep, Read\neffort: high\nmodel: vevaz\ncolor: blue\n---\n\n"
            "Review carefully.\n");
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(agents_dir)) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"reviewer.md"}) << "no temporary file is left beside it";

  // The detail view reads the same file.
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("agent: reviewer")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("reviewer / Detail")) << pane->screen();
  for (const char* line : {"Grep, Read", "Model: vevaz", "Color: blue", "Effort: high"})
    ASSERT_TRUE(pane->wait_for(line)) << line << "\n" << pane->screen();
  pane->keys({"Escape", "Escape"});
  ASSERT_TRUE(pane->wait_for("Create new agent")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("reviewer  [Project]")) << pane->screen();
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
