/*
 * Follows agent definitions from text to disk and back. The writer's output is compared byte for
 * byte and then parsed again, paths and labels are worked out from a project and a configuration
 * directory, and files are saved, edited and deleted under temporary ones. The save and edit tests
 * load the registry from disk and turn a definition into a record, which is what the delete and
 * update functions take. The last test covers the text and the schema through which the agents are
 * offered as a tool.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "agents/agent_file.hpp"
#include "agents/agent_tool_text.hpp"
#include "agents/builtin_agents.hpp"
#include "agents/catalogue.hpp"
#include "agents/definition_file.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::agents {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

TEST(AgentFileWriter, WritesTheFixedLayout) {
  // The order of keys in the file is fixed and differs from the order of the arguments: color is
  // passed before model but written after effort. The description is quoted, so a quote, a
  // backslash and a line break each become a two-character escape and the value stays on one line.
  EXPECT_EQ(write_agent_definition("reviewer", "Says \"no\"\nthen \\ yes", std::vector<std::string>{"Read", "Grep"},
                                   "Review it.", std::string("red"), std::string("zevo"), AgentMemoryScope::Project,
                                   std::string("high")),
            "---\nname: reviewer\ndescription: \"Says \\\"no\\\"\\nthen \\\\ yes\"\ntools: Read, Grep\nmodel: zevo\n"
            "effort: high\ncolor: red\nmemory: project\n---\n\nReview it.\n");
  // A list of just \"*\" leaves the `tools` line out, while the empty list below writes the key
  // with nothing after it.
  EXPECT_EQ(write_agent_definition("a-b", "d", std::vector<std::string>{"*"}, "p", {}, {}, {}, {}),
            "---\nname: a-b\ndescription: \"d\"\n---\n\np\n");
  EXPECT_EQ(write_agent_definition("a-b", "d", std::vector<std::string>{}, "p", {}, {}, {}, {}),
            "---\nname: a-b\ndescription: \"d\"\ntools: \n---\n\np\n");
}

TEST(AgentFileWriter, WrittenFilesReadBack) {
  struct Case {
    const char* description;
    std::optional<std::vector<std::string>> tools;
    std::optional<AgentMemoryScope> memory;
  };
  // The descriptions hold what quoting could damage: quotes, a path with a backslash before a p, a
  // line break, a backslash right before the closing quote, and bytes outside ASCII.
  const Case cases[] = {
      {"Plain words", std::nullopt, std::nullopt},
      {"Quotes \"inside\" and C:\\path and\nlines", std::vector<std::string>{"Read", "Bash", "Read"},
       AgentMemoryScope::User},
      {"Ends in a backslash \\", std::vector<std::string>{}, AgentMemoryScope::Project},
      {"Ünïcode ✓ text", std::vector<std::string>{"*"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The prompt has blanks around it on purpose. They are gone after reading back, while the
    // empty line inside it stays.
    const std::string text =
        write_agent_definition("round-trip", c.description, c.tools, "  The prompt.\n\nMore.  ", std::string("blue"),
                               std::string("zodiro"), c.memory, std::string("low"));
    Result<std::optional<AgentDefinition>> back = parse_agent_file(text, "/x/round-trip.md", FileSource{});
    // Two things are asked: that parsing did not fail, and that the optional inside holds a
    // definition. Only then is the double dereference below valid.
    ASSERT_TRUE(back.ok() && *back) << c.description;
    const AgentDefinition& d = **back;
    EXPECT_EQ(d.name, "round-trip");
    EXPECT_EQ(d.description, c.description);
    EXPECT_EQ(d.system_prompt, "The prompt.\n\nMore.");
    EXPECT_EQ(d.model, "zodiro");
    EXPECT_EQ(d.effort, "low");
    EXPECT_EQ(d.memory, c.memory ? std::optional<std::string>(memory_scope_name(*c.memory)) : std::nullopt);
    // A missing list, an empty one and a lone \"*\" all read back as the default filter, so an
    // empty list does not mean an agent without tools.
    const bool every_tool = !c.tools || c.tools->empty() || *c.tools == std::vector<std::string>{"*"};
    EXPECT_EQ(d.tool_filter, every_tool ? tool::ToolFilter{} : tool::filter::allow_only(*c.tools)) << c.description;
  }
}

TEST(AgentPaths, JoinsAndLabels) {
  // Segments are joined with one slash whatever slashes they bring at the joint. An empty last
  // segment leaves a trailing slash: both {\"a/\", \"\"} and {\"a\", \"\"} give \"a/\".
  EXPECT_EQ(join_path_segments({"a/", "/b"}), "a/b");
  EXPECT_EQ(join_path_segments({"a", "b"}), "a/b");
  EXPECT_EQ(join_path_segments({".", ".tavik", "agents"}), "./.tavik/agents");
  EXPECT_EQ(join_path_segments({"a/", ""}), "a/");
  EXPECT_EQ(join_path_segments({"a", ""}), "a/");

  const AgentPaths paths = agent_paths_for("/work/proj", "/home/u/.tavik");
  // Turns either outcome, a path or an error, into text, so that the checks below have one form.
  const auto path_of = [&](AgentLocation location) {
    const PathResult<std::string> r = agent_file_path(paths, location, "rev");
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r)
                                                  : std::string(agent_path_error_name(std::get<AgentPathError>(r)));
  };
  EXPECT_EQ(path_of(AgentLocation::UserSettings), "/home/u/.tavik/agents/rev.md");
  EXPECT_EQ(path_of(AgentLocation::ProjectSettings), "/work/proj/.tavik/agents/rev.md");
  EXPECT_EQ(path_of(AgentLocation::LocalSettings), "/work/proj/.tavik/agents/rev.md");
  // The policy location adds `.tavik/agents` to the configuration directory, while the user
  // location adds only `agents`. With a directory itself named `.tavik` the name therefore appears
  // twice.
  EXPECT_EQ(path_of(AgentLocation::PolicySettings), "/home/u/.tavik/.tavik/agents/rev.md");
  EXPECT_EQ(path_of(AgentLocation::FlagSettings), "FlagSettingsHasNoPath");

  // Type and file stem differ, so the labels show that a file's path is built from the stem. A
  // project's file is labelled relative to the project, a user's with its full path.
  AgentRecord agent;
  agent.agent_type = "reviewer";
  agent.file_stem = "my-reviewer";
  const std::pair<AgentSource, const char*> labels[] = {
      {BuiltInSource{}, "Built-in"},
      {PluginSource{""}, "Plugin: Unknown"},
      {PluginSource{"kit"}, "Plugin: kit"},
      {FileSource{AgentLocation::FlagSettings}, "CLI argument"},
      {FileSource{AgentLocation::ProjectSettings}, "./.tavik/agents/my-reviewer.md"},
      {FileSource{AgentLocation::UserSettings}, "/home/u/.tavik/agents/my-reviewer.md"},
  };
  for (const auto& [source, label] : labels) {
    agent.source = source;
    EXPECT_EQ(agent_source_label(paths, agent), label);
  }
}

TEST(AgentFileSave, CreatesNewFilesOnlyAndDeletes) {
  TempDir project("agents-save-project");
  TempDir config("agents-save-config");
  const AgentPaths paths = agent_paths_for(project.path(), config.path());
  const std::string text =
      write_agent_definition("saver", "Saves things well", std::nullopt, "Prompt text here.", {}, {}, {}, {});

  // The `.tavik/agents` folders do not exist yet in the new temporary project, so the save has to
  // make them.
  Result<std::string> saved = save_agent_file(paths, AgentLocation::ProjectSettings, "saver", text);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(*saved, project.path().string() + "/.tavik/agents/saver.md");
  EXPECT_EQ(*fs::read_file(*saved), text);

  // A second save of the same type fails and leaves the first file as it was.
  Result<std::string> again = save_agent_file(paths, AgentLocation::ProjectSettings, "saver", "other");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "file already exists: " + *saved);
  EXPECT_EQ(*fs::read_file(*saved), text);
  // A planted symbolic link is not written through either.
  stdfs::create_symlink(config.path() / "victim", project.path() / ".tavik/agents/planted.md");
  // The link points to a file that does not exist. Opening the path for writing in the usual way
  // would follow the link and create that file, which the next line rules out.
  EXPECT_FALSE(save_agent_file(paths, AgentLocation::ProjectSettings, "planted", text).ok());
  EXPECT_FALSE(fs::file_exists(config.path() / "victim"));
  // Names that are not agent types never reach the file system.
  for (const char* bad : {"../evil", "a/b", "..", "x", ""}) {
    // Besides the names with path steps, the empty name and the single letter \"x\" are refused.
    EXPECT_FALSE(save_agent_file(paths, AgentLocation::UserSettings, bad, text).ok()) << bad;
  }
  // A save to the user's location would have made this folder, so its absence shows that the names
  // were refused before anything was created.
  EXPECT_FALSE(fs::file_exists(config.path() / "agents"));
  // A failure the system reports is given as the save's error value, its text quoted.
  {
    TempDir blocked("agents-save-blocked");
    // A plain file named `.tavik` stands where the folder has to go, so the folder cannot be made.
    // The stream is a temporary and is closed at the end of the statement.
    std::ofstream(blocked.path() / ".tavik") << "not a folder";
    auto failed = save_agent_file(agent_paths_for(blocked.path(), config.path()), AgentLocation::ProjectSettings,
                                  "saver", text);
    ASSERT_FALSE(failed.ok());
    const std::string& shown = failed.error().message();
    // Either error name is accepted, since this test does not fix which step of making the folders
    // fails.
    EXPECT_TRUE(shown.starts_with("FileExists(\"") || shown.starts_with("Other(\"")) << shown;
    // The text ends with its own closing parenthesis, followed by the quote and the parenthesis of
    // the wrapper around it.
    EXPECT_TRUE(shown.ends_with(")\")")) << shown;
    // The system's own words: the dialog already names the agent.
    EXPECT_EQ(shown.find(blocked.path().string()), std::string::npos) << shown;
    EXPECT_EQ(shown.find("failed to "), std::string::npos) << shown;
  }
  // A backslash is a byte of a folder's name: the agent is saved in the folder the name gives.
  {
    // On POSIX systems only the slash separates folders, so `my\\proj` is the name of a single
    // folder.
    TempDir holder("agents-save-backslash");
    const stdfs::path odd_project = holder.path() / "my\\proj";
    const stdfs::path odd_config = holder.path() / "conf\\dir";
    stdfs::create_directories(odd_project);
    stdfs::create_directories(odd_config);
    const AgentPaths odd = agent_paths_for(odd_project, odd_config);
    const std::pair<AgentLocation, stdfs::path> cases[] = {
        {AgentLocation::ProjectSettings, odd_project / ".tavik/agents/saver.md"},
        {AgentLocation::UserSettings, odd_config / "agents/saver.md"},
    };
    for (const auto& [location, expected] : cases) {
      Result<std::string> odd_saved = save_agent_file(odd, location, "saver", text);
      ASSERT_TRUE(odd_saved.ok()) << odd_saved.error().message();
      EXPECT_EQ(*odd_saved, expected.string());
      EXPECT_EQ(*fs::read_file(expected), text);
    }
    // If a backslash were taken for a separator, saving would have made the folders `my` and
    // `conf`. Their absence is checked on top of the right path.
    EXPECT_FALSE(fs::file_exists(holder.path() / "my"));
    EXPECT_FALSE(fs::file_exists(holder.path() / "conf"));
  }
  // No scratch file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(project.path() / ".tavik/agents")) ++entries;
  // The two entries are saver.md and the planted link, which is listed even though its target does
  // not exist.
  EXPECT_EQ(entries, 2u);

  // The record to delete is made from what the loader finds on disk and not by hand, so saving,
  // loading and deleting have to agree on the file's stem.
  const AgentRegistry registry = load_agent_definitions(project.path(), config.path());
  const AgentDefinition* loaded = registry.find("saver");
  ASSERT_NE(loaded, nullptr);
  const AgentRecord record = agent_record_of(*loaded);
  EXPECT_EQ(record.file_stem, "saver");
  Result<std::string> deleted = delete_agent_file(paths, record);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, *saved);
  EXPECT_FALSE(fs::file_exists(*saved));
  EXPECT_TRUE(delete_agent_file(paths, record).ok());  // already gone counts as deleted
  // A file the system will not remove: its own words, quoted.
  stdfs::create_directories(*saved + "/inside");
  // The agent's path is now a folder with something in it. Unlike a missing file, this is not
  // counted as deleted, and the error is given back as EISDIR's text.
  EXPECT_EQ(delete_agent_file(paths, record).error().message(), "Other(\"" + fs::os_error_text(EISDIR) + "\")");

  // A built-in agent comes from a spec in the program and has no file, so it is refused with a
  // message of its own.
  AgentRecord builtin = agent_record_of(spec_to_definition(explore_agent_spec()));
  EXPECT_EQ(delete_agent_file(paths, builtin).error().message(), "built-in agent cannot be deleted");
}

// One key changes; every other byte of the file stays, and the reader sees the new value.
TEST(AgentFileEdit, SetsOneFrontMatterKeyAndKeepsTheRest) {
  const std::string base = "---\nname: r\ndescription: \"D\"\ntools: Read, Grep\nmodel: zevo\npermissionMode: plan\n---\n\nBody\n";
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    std::optional<std::string> value;
    // An empty optional means that the text cannot be edited. It differs from a text returned
    // unchanged, which is what removing an absent key gives.
    std::optional<std::string> expected;
  };
  // A key is matched as a whole, with blanks around it ignored: `  model : b` counts as `model`,
  // but `disallowedTools` does not count as `tools`. With model set to c, the first model line
  // becomes `model: c` and the second one goes. The search ends at the closing line, and an
  // opening line with a blank before it is not accepted.
  const Case cases[] = {
      {"replaced in place", base, "tools", "Bash",
       "---\nname: r\ndescription: \"D\"\ntools: Bash\nmodel: zevo\npermissionMode: plan\n---\n\nBody\n"},
      {"added before the closing line", base, "color", "green",
       "---\nname: r\ndescription: \"D\"\ntools: Read, Grep\nmodel: zevo\npermissionMode: plan\ncolor: green\n---\n\nBody\n"},
      {"removed", base, "model", std::nullopt,
       "---\nname: r\ndescription: \"D\"\ntools: Read, Grep\npermissionMode: plan\n---\n\nBody\n"},
      {"an absent key removed changes nothing", base, "color", std::nullopt, base},
      {"a repeated key keeps one line, where the first was", "---\nname: r\nmodel: a\nx: 1\n  model : b\n---\nB",
       "model", "c", "---\nname: r\nmodel: c\nx: 1\n---\nB"},
      {"a key of the same start is another key", "---\nname: r\ndisallowedTools: Bash\n---\nB", "tools", "Read",
       "---\nname: r\ndisallowedTools: Bash\ntools: Read\n---\nB"},
      {"the body is not front matter", "---\nname: r\n---\ntools: kept\n", "tools", "Read",
       "---\nname: r\ntools: Read\n---\ntools: kept\n"},
      {"carriage returns stay, and a new line takes them", "---\r\nname: r\r\ncolor: red\r\n---\r\nB\r\n", "model",
       "zevo", "---\r\nname: r\r\ncolor: red\r\nmodel: zevo\r\n---\r\nB\r\n"},
      {"no closing line", "---\nname: r\ntools: Read\n", "tools", "Bash", std::nullopt},
      {"no opening line", " ---\nname: r\n---\n", "tools", "Bash", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_front_matter_value(c.text, c.key, c.value), c.expected) << c.name;
  }
}

TEST(AgentFileEdit, UpdatesTheAgentsFileWholeAndNeverWritesThroughAProjectLink) {
  TempDir project("agents-edit-project");
  TempDir config("agents-edit-config");
  const AgentPaths paths = agent_paths_for(project.path(), config.path());
  const std::string text = "---\nname: editor\ndescription: Edits\ntools: Read\neffort: high\n---\n\nPrompt.\n";
  // The file's stem differs from the agent's name, so an update that built the path from the name
  // would miss this file.
  const std::string file = project.write(".tavik/agents/editor-file.md", text);
  // Loads everything from disk again on each call, so a record shows what a new reader would see.
  // It is returned by value because the registry lives only inside the lambda.
  auto record_of = [&](const char* name) {
    const AgentRegistry registry = load_agent_definitions(project.path(), config.path());
    const AgentDefinition* d = registry.find(name);
    return d ? std::optional<AgentRecord>(agent_record_of(*d)) : std::nullopt;
  };
  std::optional<AgentRecord> record = record_of("editor");
  ASSERT_TRUE(record);

  Result<std::string> saved = update_agent_file_field(paths, *record, "color", std::string("cyan"));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(*saved, file) << "the file the agent was found in, named after its stem";
  EXPECT_EQ(*fs::read_file(file), "---\nname: editor\ndescription: Edits\ntools: Read\neffort: high\ncolor: cyan\n---\n\nPrompt.\n");
  // This edit uses the record from before the color was set, and the color is still there
  // afterwards: the change is made to the file's present text and not to the record's fields.
  ASSERT_TRUE(update_agent_file_field(paths, *record, "tools", std::string("Bash, Grep")).ok());
  record = record_of("editor");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->tools, (std::vector<std::string>{"Bash", "Grep"}));
  EXPECT_EQ(record->color, "cyan");
  EXPECT_EQ(record->effort, "high");
  std::size_t entries = 0;
  // Only the agent's own file may be left. A temporary file that stayed behind would make the
  // count 2.
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(project.path() / ".tavik/agents")) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

  // With this value the line break would end the `model` line and add `name: other` as a second
  // key, so the value is refused.
  EXPECT_FALSE(update_agent_file_field(paths, *record, "model", std::string("a\nname: other")).ok());
  // The file never had a `model` line, so an empty optional shows that nothing of the refused
  // value was written.
  EXPECT_EQ(record_of("editor")->model, std::nullopt);

  // A project's link to a file elsewhere: the project gets a file of its own, the target stays.
  const std::string outside = config.write("outside.md", "---\nname: linked\ndescription: L\n---\nP\n");
  stdfs::create_symlink(outside, project.path() / ".tavik/agents/linked.md");
  // outside.md lies directly in the configuration directory and not in its agents folder, so the
  // agent is found only through the link. Loading follows links even though updating does not
  // write through them.
  std::optional<AgentRecord> linked = record_of("linked");
  ASSERT_TRUE(linked);
  ASSERT_TRUE(update_agent_file_field(paths, *linked, "model", std::string("zevo")).ok());
  EXPECT_EQ(*fs::read_file(outside), "---\nname: linked\ndescription: L\n---\nP\n");
  // The link itself has been replaced by a regular file with the new content.
  EXPECT_FALSE(stdfs::is_symlink(project.path() / ".tavik/agents/linked.md"));
  EXPECT_EQ(record_of("linked")->model, "zevo");

  // A file that lost its front matter in the meantime is left as it is.
  project.write(".tavik/agents/editor-file.md", "no front matter\n");
  // The record was read while the file still had its front matter. The update looks at the present
  // text, finds no block to change and refuses.
  Result<std::string> refused = update_agent_file_field(paths, *record, "color", std::string("red"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("Open in editor"), std::string::npos) << refused.error().message();
  EXPECT_EQ(*fs::read_file(file), "no front matter\n");

  AgentRecord builtin = agent_record_of(spec_to_definition(explore_agent_spec()));
  EXPECT_FALSE(update_agent_file_field(paths, builtin, "color", std::string("red")).ok());
}

TEST(AgentToolText, ListingAndSchema) {
  TempDir project("agents-tool-project");
  TempDir config("agents-tool-config");
  // The isolation value is in capitals on purpose, and the agent still counts as isolated: the
  // second argument of the listing decides whether it is shown.
  config.write("agents/apart.md", "---\nname: apart\ndescription: Works apart\nisolation: WORKTREE\n---\nP");
  // This agent is missing even from the fuller listing.
  config.write("agents/off.md", "---\nname: off\ndescription: disabled\n---\nP");
  const AgentRegistry registry = load_agent_definitions(project.path(), config.path());
  const std::string without = agent_tool_listing(registry, false);
  const std::string with = agent_tool_listing(registry, true);
  // Searches for the bare word, so neither the name nor the description \"Works apart\" may be in
  // the shorter listing.
  EXPECT_EQ(without.find("apart"), std::string::npos);
  EXPECT_NE(with.find("- apart: Works apart (Tools: *)"), std::string::npos);
  EXPECT_EQ(with.find("- off:"), std::string::npos);

  // The listing is put at the end as it is. With an empty one the prompt still ends with the
  // heading and its line break, as the next check shows.
  EXPECT_EQ(agent_tool_prompt("- x: y (Tools: *)"),
            "Launch specialized sub-agents for complex tasks. Use subagent_type for a matching agent; omit for "
            "general-purpose.\n\nAvailable agent types:\n- x: y (Tools: *)");
  EXPECT_TRUE(agent_tool_prompt("").ends_with("Available agent types:\n"));
  EXPECT_NE(agent_tool_description("").find("Available agent types and the tools they have access to:\n\n\nWhen using"),
            std::string::npos);
  EXPECT_NE(agent_tool_description(without).find(without), std::string::npos);

  const json::Value schema = agent_tool_input_schema();
  // Comparing the dumped text fixes the order of keys and of array elements too, so the order of
  // the effort levels below is part of the check.
  EXPECT_EQ(json::dump(schema["required"]), R"(["prompt"])");
  // In JSON Schema this refuses every property that is not listed, so a new parameter has to be
  // added to the schema and to the count on the next line.
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"].size(), 21u);
  EXPECT_EQ(json::dump(schema["properties"]["allowed_tools"]), R"({"items":{"type":"string"},"type":"array"})");
  EXPECT_EQ(json::dump(schema["properties"]["context"]["properties"]["include_recent_turns"]),
            R"({"minimum":0,"type":"integer"})");
  EXPECT_EQ(json::dump(schema["properties"]["reasoningEffort"]),
            R"({"enum":["xhigh","high","medium","low"],"type":"string"})");
}

}  // namespace
}  // namespace tavik::agents
