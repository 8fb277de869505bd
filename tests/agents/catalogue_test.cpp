/*
 * Tests how agent types are gathered into an AgentRegistry, looked up and listed for the model.
 * Most tests write small markdown files through Dirs into a temporary user folder and project
 * folder, load them, and then inspect the registry. Sources are applied in the order built-in,
 * plugin, user, project: a later definition replaces an earlier one of the same name but keeps its
 * place in the list. Files that can't be used are kept as problems with a reason, while disabled
 * types remain findable but drop out of the listings.
 */
#include <gtest/gtest.h>

#include "agents/agent_file.hpp"
#include "agents/agent_record.hpp"
#include "agents/builtin_agents.hpp"
#include "agents/catalogue.hpp"
#include "platform/text/text.hpp"
#include "support/temp_dir.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::agents {
namespace {

using testing::TempDir;

// Builds a file the loader accepts: front matter, then a one-line prompt. `extra` is placed
// directly before the closing dashes, so it must end in a newline, as "isolation: WorkTree\n"
// does. The values are written unquoted.
std::string agent_file(std::string_view name, std::string_view description, std::string_view extra = "") {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n" + std::string(extra) +
         "---\nPrompt of " + std::string(name) + "\n";
}

// The order matters as well as the names: the registry is compared with this list as a sequence,
// and TableShape picks specs by the same positions, such as 4 for verification.
const std::vector<std::string> kBuiltinNames = {
    "Explore", "Plan", "general-purpose", "batch-worker", "verification", "statusline-setup", "verado-code-guide"};

// One user configuration folder and one project, both fresh for each test. The agent folders come
// into being only when a file is written, so an untouched Dirs stands for a user who has neither.
struct Dirs {
  TempDir project{"agents-project"};
  TempDir config{"agents-config"};
  void user(std::string_view file, std::string_view text) const { config.write("agents/" + std::string(file), text); }
  void repo(std::string_view file, std::string_view text) const {
    project.write(".tavik/agents/" + std::string(file), text);
  }
  // Reads the folders anew on each call, so files must be written before it; a registry already
  // returned is what the assertions look at.
  AgentRegistry load(const std::vector<plugins::LocalPlugin>& plugins = {}) const {
    return load_agent_definitions(project.path(), config.path(), plugins);
  }
};

TEST(BuiltinAgents, TableShape) {
  const std::vector<AgentSpec> specs = builtin_agent_specs();
  std::vector<std::string> names;
  std::vector<std::string> tools;
  for (const AgentSpec& s : specs) {
    names.push_back(s.name);
    // Puts the optional settings of a spec in one string, so the table below shows a setting that
    // was added as well as one that was lost. Memory and permission mode are expected on no
    // built-in type, and setting either adds "UNEXPECTED", which fails the comparison.
    tools.push_back(s.name + ": " + tool::filter::tool_filter_summary(s.tool_filter) +
                    (s.model ? " model=" + *s.model : "") + (s.model_profile ? " profile=" + *s.model_profile : "") +
                    (s.isolation ? " isolation=" + *s.isolation : "") + (s.background ? " background" : "") +
                    (s.memory || s.permission_mode ? " UNEXPECTED" : ""));
    const AgentDefinition d = spec_to_definition(s);
    EXPECT_EQ(d.source, AgentSource(BuiltInSource{}));
    // Built-in types leave provider and effort unset, and have no file path because they don't
    // come from a file.
    EXPECT_FALSE(d.provider || d.effort || d.file_path);
    EXPECT_FALSE(text::is_blank(s.description) || text::is_blank(s.system_prompt)) << s.name;
  }
  EXPECT_EQ(names, kBuiltinNames);
  // The summary has three forms: "*" for no restriction, a sorted list of allowed names, and "All
  // tools except" for a list of denied ones.
  EXPECT_EQ(tools, (std::vector<std::string>{
                       "Explore: Glob, Grep, Read profile=explore",
                       "Plan: All tools except Agent, Edit, ExitPlanMode, NotebookEdit, Write profile=reasoning",
                       "general-purpose: * profile=general",
                       "batch-worker: * profile=builder isolation=worktree",
                       "verification: All tools except Agent, Edit, ExitPlanMode, NotebookEdit, Write "
                       "profile=reviewer background",
                       "statusline-setup: Edit, Read model=zodiro",
                       "verado-code-guide: Glob, Grep, Read, WebFetch, WebSearch",
                   }));
  // A result of 0 from rfind with start position 0 means the prompt begins with this text; the two
  // checks below accept theirs anywhere.
  EXPECT_EQ(specs[0].system_prompt.rfind("You are a file search specialist for Tavik", 0), 0u);
  EXPECT_NE(specs[4].system_prompt.find("VERDICT: PARTIAL"), std::string::npos);
  EXPECT_NE(specs[1].system_prompt.find("### Critical Files for Implementation"), std::string::npos);
}

TEST(AgentCatalogue, BuiltinsAloneWhenNoDirectoriesExist) {
  Dirs dirs;
  const AgentRegistry r = dirs.load();
  EXPECT_EQ(r.names(), kBuiltinNames);
  EXPECT_EQ(r.enabled().size(), 7u);
}

// Plan exists in three places here and the project's text wins, yet it stays second in the list,
// where the built-in one stood. New names go to the end in loading order, so the user's reviewer
// comes before the project's auditor.
TEST(AgentCatalogue, LaterSourcesReplaceAndKeepTheFirstPlace) {
  Dirs dirs;
  dirs.user("plan.md", agent_file("Plan", "User plan"));
  dirs.repo("plan.md", agent_file("Plan", "Project plan"));
  dirs.user("reviewer.md", agent_file("reviewer", "Reviews"));
  dirs.repo("auditor.md", agent_file("auditor", "Audits"));
  const AgentRegistry r = dirs.load();
  std::vector<std::string> expected = kBuiltinNames;
  expected.push_back("reviewer");
  expected.push_back("auditor");
  EXPECT_EQ(r.names(), expected);
  ASSERT_NE(r.find("Plan"), nullptr);
  EXPECT_EQ(r.find("Plan")->description, "Project plan");
  EXPECT_EQ(r.find("Plan")->source, AgentSource(FileSource{AgentLocation::ProjectSettings}));
  EXPECT_EQ(r.find("reviewer")->source, AgentSource(FileSource{AgentLocation::UserSettings}));
  // The prompt is the body below the closing dashes without its final newline, which agent_file()
  // does write.
  EXPECT_EQ(r.find("reviewer")->system_prompt, "Prompt of reviewer");
}

// The aliases lead to whichever definition holds the name Explore, here the user's file and not
// the built-in one. They are exact spellings, not a search that ignores case: "EXPLORE" and
// "explore " with a trailing blank find nothing, and Plan has no lower-case alias.
TEST(AgentCatalogue, ExploreAliasesOnly) {
  Dirs dirs;
  dirs.user("explore.md", agent_file("Explore", "Mine"));
  const AgentRegistry r = dirs.load();
  const std::pair<const char*, const char*> cases[] = {
      {"Explore", "Mine"},  {"explore", "Mine"},   {"Explorer", "Mine"}, {"explorer", "Mine"},
      {"EXPLORE", nullptr}, {"explore ", nullptr}, {"plan", nullptr},    {"", nullptr},
  };
  for (const auto& [name, description] : cases) {
    const AgentDefinition* d = find_agent_definition(r, name);
    if (description == nullptr) {
      EXPECT_EQ(d, nullptr) << name;
    } else {
      ASSERT_NE(d, nullptr) << name;
      EXPECT_EQ(d->description, description) << name;
    }
  }
}

// The word counts in any letter case and after leading blanks, but what follows it decides: the
// end of the text, a colon, full stop, space or tab disables the type. A letter, comma or newline
// doesn't, so "disabled, old" remains an ordinary description.
TEST(AgentCatalogue, DisabledDescriptions) {
  const std::pair<const char*, bool> cases[] = {
      {"Disabled: kept for reference", true},
      {"  disabled", true},
      {"DISABLED - old", true},
      {"disabled.", true},
      {"disabled\tnow", true},
      {"disabledness", false},
      {"disabled, old", false},
      {"Disable this", false},
      {"disabled\nold", false},
      {"", false},
      {"Not disabled", false},
  };
  for (const auto& [description, disabled] : cases)
    EXPECT_EQ(description_disables(description), disabled) << description;
}

TEST(AgentCatalogue, DisabledTypeIsFoundButNotListed) {
  Dirs dirs;
  dirs.user("old.md", agent_file("old-helper", "Disabled: replaced by reviewer"));
  // Replacing a built-in type with a disabled file is a way to switch it off: the project's Plan
  // takes the place of the built-in one, so neither shows up among the enabled types.
  dirs.repo("plan.md", agent_file("Plan", "disabled"));
  dirs.repo("iso.md", agent_file("isolated", "Works apart", "isolation: WorkTree\n"));
  const AgentRegistry r = dirs.load();
  // Lookup by name still returns a disabled definition, so a caller can tell a disabled type from
  // an unknown one and must check is_disabled() itself.
  ASSERT_NE(r.find("old-helper"), nullptr);
  EXPECT_TRUE(r.find("old-helper")->is_disabled());
  std::vector<std::string> enabled;
  for (const AgentDefinition& d : resolve_enabled_agents(r)) enabled.push_back(d.name);
  EXPECT_EQ(enabled, (std::vector<std::string>{"Explore", "general-purpose", "batch-worker", "verification",
                                               "statusline-setup", "verado-code-guide", "isolated"}));

  const std::string listing = agent_listing_text(r);
  EXPECT_EQ(listing.find("old-helper"), std::string::npos);
  EXPECT_EQ(listing.find("- Plan:"), std::string::npos);
  EXPECT_NE(listing.find("- batch-worker:"), std::string::npos);
  EXPECT_NE(listing.find("- isolated: Works apart (Tools: *)"), std::string::npos);
  // The listing ends with the closing bracket of its last line, with no newline after it.
  EXPECT_EQ(listing.back(), ')');
  // This variant leaves out types that run in a worktree, whether built in like batch-worker or
  // read from a file. The file spells the value "WorkTree", so the setting is recognised
  // regardless of case.
  const std::string apart = agent_listing_text_without_worktree(r);
  EXPECT_EQ(apart.find("batch-worker"), std::string::npos);
  EXPECT_EQ(apart.find("isolated"), std::string::npos);
  EXPECT_EQ(apart.rfind("- Explore: Fast read-only search agent", 0), 0u);
  EXPECT_NE(apart.find("\n- general-purpose: General-purpose fallback"), std::string::npos);
}

// A file without a description costs only its own agent type: its neighbour in the same folder and
// the files of the project load as usual.
TEST(AgentCatalogue, BadFileIsLeftOutAndTheOthersStillLoad) {
  Dirs dirs;
  dirs.user("fine.md", agent_file("fine", "Works fine"));
  dirs.user("broken.md", "---\nname: broken\n---\nNo description");
  dirs.repo("escape.md", agent_file("../../escape", "Tries to leave"));
  dirs.repo("ok.md", agent_file("project-ok", "Works too"));
  const AgentRegistry r = dirs.load();
  EXPECT_NE(r.find("fine"), nullptr);
  EXPECT_NE(r.find("project-ok"), nullptr);
  EXPECT_EQ(r.find("broken"), nullptr);
  // A name that would be a bad path is still the repository's agent type, read from its own file.
  const AgentDefinition* odd = r.find("../../escape");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->file_path, dirs.project.path() / ".tavik" / "agents" / "escape.md");
  EXPECT_TRUE(r.problems().size() == 1u && r.problems()[0].path.filename() == "broken.md");
}

// A file the user wrote and the loader left out comes back with what to change, so the front end
// can say so instead of the agent just not being there; a markdown file that is no agent file
// (no front matter) is not a problem.
TEST(AgentCatalogue, FilesLeftOutAreHandedBackWithTheirReason) {
  Dirs dirs;
  dirs.user("broken.md", "---\nname: broken\n---\nNo description");
  dirs.user("README.md", "How we write agents.");
  dirs.repo("empty.md", "---\nname: empty\ndescription: Nothing to say\n---\n\n");
  dirs.repo("b.md", agent_file("b", "One letter"));
  dirs.repo("ok.md", agent_file("project-ok", "Works too"));
  const AgentRegistry r = dirs.load();
  EXPECT_NE(r.find("project-ok"), nullptr);
  EXPECT_NE(r.find("b"), nullptr);
  const std::string broken = (dirs.config.path() / "agents" / "broken.md").string();
  const std::string empty = (dirs.project.path() / ".tavik" / "agents" / "empty.md").string();
  // Problems come in loading order, the user's file before the project's, so the indexes below are
  // fixed. README.md adds none, and an agent file whose body is blank counts as a problem just
  // like one lacking a description.
  ASSERT_EQ(r.problems().size(), 2u);
  EXPECT_EQ(r.problems()[0].path.string(), broken);
  EXPECT_EQ(r.problems()[0].message,
            "agent file " + broken +
                " is missing required `description` field; add a line `description: <when to use this agent>` "
                "between the --- lines");
  EXPECT_EQ(r.problems()[1].path.string(), empty);
  EXPECT_EQ(r.problems()[1].message,
            "agent file " + empty +
                " has an empty system prompt body; write the agent's instructions below the closing --- line");
  EXPECT_TRUE(Dirs{}.load().problems().empty());
}

// A request for a type that is missing because its file was left out finds that file: by the
// name the file declares, or, for a file that could not be read, by its file name; the last file
// about a name, as the last definition of a name is the one kept.
TEST(AgentCatalogue, ATypeMissingBecauseItsFileWasLeftOutFindsThatFile) {
  // Both hollow.md and renamed.md declare the name "hollow" and both are left out, so the later
  // one, from the project, answers for it. garbled.md holds the byte 0xFF, which is not valid
  // UTF-8, so no declared name is available and the file name stands in. "renamed" finds nothing,
  // because that file's declared name could be read and takes precedence over its file name.
  Dirs dirs;
  dirs.user("hollow.md", "---\nname: hollow\ndescription: Says nothing\n---\n  \n");
  dirs.repo("renamed.md", "---\nname: hollow\n---\nNo description\n");
  dirs.repo("garbled.md", std::string("---\nname: garbled\n\xff\n---\nText\n"));
  dirs.repo("fine.md", agent_file("fine", "Works"));
  const AgentRegistry r = dirs.load();
  struct Row {
    const char* name;
    const char* file;  // nullptr: no file left out is about that name
  };
  for (const Row& row : std::initializer_list<Row>{
           {"hollow", "renamed.md"}, {"garbled", "garbled.md"}, {"renamed", nullptr}, {"fine", nullptr}, {"nosuch", nullptr}}) {
    const AgentFileProblem* problem = r.problem_for(row.name);
    if (row.file == nullptr) {
      // The message is streamed only when the expectation fails, which is when `problem` isn't
      // null, so a passing row never dereferences the null pointer.
      EXPECT_EQ(problem, nullptr) << row.name << ": " << problem->message;
    } else {
      ASSERT_NE(problem, nullptr) << row.name;
      EXPECT_EQ(problem->path.filename(), row.file) << row.name;
    }
  }
}

TEST(AgentCatalogue, PluginAgentsLoadBelowTheUsersAndTheProjects) {
  Dirs dirs;
  TempDir kit{"agents-plugin"};
  TempDir later{"agents-plugin-later"};
  kit.write("agents/helper.md", agent_file("helper", "Helps"));
  kit.write("agents/reviewer.md", agent_file("reviewer", "Plugin reviewer"));
  kit.write("agents/planner.md", agent_file("planner", "Plugin planner"));
  kit.write("agents/shared.md", agent_file("shared", "First plugin"));
  kit.write("agents/broken.md", "---\nname: broken\n---\nNo description");
  kit.write("agents/notes.txt", agent_file("notes", "Not an agent file"));
  later.write("agents/shared.md", agent_file("shared", "Later plugin"));
  later.write("agents/Explore.md", agent_file("Explore", "Plugin explore"));
  dirs.repo("reviewer.md", agent_file("reviewer", "Project reviewer"));
  dirs.user("planner.md", agent_file("planner", "User planner"));
  // The order of this list matters: when two plugins define the same name, the one further down
  // wins, as "shared" shows.
  const AgentRegistry r = dirs.load({{"review-kit", kit.path()}, {"later-kit", later.path()}});

  const AgentPaths paths = agent_paths_for(dirs.project.path(), dirs.config.path());
  std::vector<std::string> seen;
  for (const std::string& name : {"helper", "reviewer", "planner", "shared", "Explore", "notes", "broken"}) {
    const AgentDefinition* d = r.find(name);
    // Joins the description with the source label, so a row proves both which text won and where
    // it came from. A type that wasn't loaded gives a dash.
    seen.push_back(name + ": " + (d ? d->description + " from " + agent_source_label(paths, agent_record_of(*d)) : "-"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "helper: Helps from Plugin: review-kit",
                      "reviewer: Project reviewer from ./.tavik/agents/reviewer.md",
                      "planner: User planner from " + (dirs.config.path() / "agents/planner.md").string(),
                      "shared: Later plugin from Plugin: later-kit",
                      "Explore: Plugin explore from Plugin: later-kit",
                      "notes: -",
                      "broken: -",
                  }));
  // A plugin agent has no file the dialog may edit or delete.
  EXPECT_FALSE(delete_agent_file(paths, agent_record_of(*r.find("helper"))));
  // The refusal alone wouldn't show that nothing was removed, so the plugin's file is looked for
  // on disk as well.
  EXPECT_TRUE(std::filesystem::exists(kit.path() / "agents/helper.md"));
}

// The plugin is still listed but its folder was never created. Loading goes on without it and
// leaves the built-in types as they are.
TEST(AgentCatalogue, PluginWhoseFolderWentAwayLoadsNothing) {
  Dirs dirs;
  TempDir kit{"agents-plugin-gone"};
  const std::filesystem::path gone = kit.path() / "removed";
  const AgentRegistry r = dirs.load({{"removed", gone}});
  EXPECT_EQ(r.names(), kBuiltinNames);
}

TEST(AgentCatalogue, ListingLines) {
  const std::vector<AgentSpec> specs = builtin_agent_specs();
  // Compares only the tail from the last " (Tools:" on, so rewording the built-in description
  // doesn't break this check.
  EXPECT_EQ(format_agent_listing_line(specs[1]).substr(format_agent_listing_line(specs[1]).rfind(" (Tools:")),
            " (Tools: All tools except Agent, Edit, ExitPlanMode, NotebookEdit, Write)");
  AgentSpec tiny;
  tiny.name = "tiny";
  tiny.description = "Does little";
  // Given as Read, Glob but printed as Glob, Read: the listing sorts the names, so the order in a
  // filter doesn't alter the text.
  tiny.tool_filter = tool::filter::allow_only({"Read", "Glob"});
  EXPECT_EQ(format_agent_listing_line(tiny), "- tiny: Does little (Tools: Glob, Read)");
  // A default-constructed registry doesn't contain the built-in types, as those come from
  // load_agent_definitions, so its listing is an empty string.
  EXPECT_EQ(agent_listing_text(AgentRegistry{}), "");
}

}  // namespace
}  // namespace tavik::agents
