/*
 * Checks how a markdown agent file becomes an AgentDefinition, first from text and then from a
 * directory on disk. Parsing has three results: an error, no front matter, or a definition;
 * outcome() flattens them into one string so that table rows can compare them. The directory test
 * writes real files, loads them, and then checks the definitions, the problems handed back and the
 * debug log against each other. The permission words have a table of their own, since the parser's
 * mode field holds their normalized form.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "agents/definition_file.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::agents {
namespace {

namespace stdfs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

// The source is given by the caller and not read from the file; the tests check that it comes back
// unchanged on the definition.
const AgentSource kUser = FileSource{AgentLocation::UserSettings};
const AgentSource kProject = FileSource{AgentLocation::ProjectSettings};

// Present values are quoted, so an empty string prints as two quote marks and stays distinct from
// an absent one, which prints as a dash.
std::string opt(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "-"; }

// The whole outcome of one parse in one line, so a table row compares everything at once.
std::string outcome(std::string_view text, const AgentSource& source = kUser) {
  // The path is only a label here: no such file is needed, but the error rows expect it in their
  // messages.
  Result<std::optional<AgentDefinition>> r = parse_agent_file(text, "/a/x.md", source);
  if (!r.ok()) return "error: " + r.error().message();
  if (!*r) return "no front matter";
  const AgentDefinition& d = **r;
  // Source and file path are left out of the line, so the tests that depend on them look at the
  // definition itself.
  return "name=" + opt(d.name) + " description=" + opt(d.description) + " prompt=" + opt(d.system_prompt) +
         " tools=" + tool::filter::tool_filter_summary(d.tool_filter) + " model=" + opt(d.model) +
         " profile=" + opt(d.model_profile) + " provider=" + opt(d.provider) + " effort=" + opt(d.effort) +
         " memory=" + opt(d.memory) + " isolation=" + opt(d.isolation) + " mode=" + opt(d.permission_mode) +
         " background=" + (d.background ? "true" : "false");
}

// Shared by the rows whose variation must have no effect, such as CRLF endings or a star among the
// tools. `tools=*` is how an unrestricted filter prints.
constexpr const char* kPlain =
    "name=\"scout\" description=\"Finds\" prompt=\"Body\" tools=* model=- profile=- provider=- effort=- memory=- "
    "isolation=- mode=- background=false";

TEST(AgentFile, FrontMatterLinesAndValues) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // A file without a name counts as having no front matter, while one with a name but no
  // description or no body is an error. The opening `---` must be the very first bytes, with
  // nothing before it or after it on its line. In the escape row `\n` becomes a line break and the
  // unknown `\q` loses its backslash. Tool names come out sorted and without duplicates, so `Read,
  // Grep, Read` gives `Grep, Read`, and `[Read, Grep]` gives `Grep], [Read` because G sorts before
  // the bracket. A star lifts the limit in `tools` but is an ordinary name in `disallowedTools`.
  const Case cases[] = {
      {"plain", "---\nname: scout\ndescription: Finds\n---\nBody\n", kPlain},
      {"crlf endings and body trimmed", "---\r\nname: scout\r\ndescription: Finds\r\n---\r\n\r\n  Body  \r\n", kPlain},
      {"byte-order mark", "\xEF\xBB\xBF---\nname: scout\ndescription: Finds\n---\nBody", "no front matter"},
      {"leading empty line", "\n---\nname: scout\ndescription: Finds\n---\nBody", "no front matter"},
      {"opening with a trailing space", "--- \nname: scout\ndescription: Finds\n---\nBody", "no front matter"},
      {"never closed", "---\nname: scout\ndescription: Finds\nBody", "no front matter"},
      {"no name", "---\ndescription: Finds\n---\nBody", "no front matter"},
      {"name cleared by a later empty line", "---\nname: scout\nname:\ndescription: Finds\n---\nBody",
       "no front matter"},
      {"missing description", "---\nname: scout\n---\nBody",
       "error: agent file /a/x.md is missing required `description` field"},
      {"empty body", "---\nname: scout\ndescription: Finds\n---\n  \n\n",
       "error: agent file /a/x.md has an empty system prompt body"},
      {"later --- is body text", "---\nname: scout\ndescription: Finds\n---\nA\n---\nB",
       "name=\"scout\" description=\"Finds\" prompt=\"A\n---\nB\" tools=* model=- profile=- provider=- effort=- "
       "memory=- isolation=- mode=- background=false"},
      {"quotes stripped, inner spaces kept", "---\nname: \" scout \"\ndescription: \"\"Finds\"\"\n---\nBody",
       "name=\" scout \" description=\"Finds\" prompt=\"Body\" tools=* model=- profile=- provider=- effort=- "
       "memory=- isolation=- mode=- background=false"},
      {"escaped description", "---\nname: scout\ndescription: \"Say \\\"hi\\\"\\nnow \\\\ \\q\"\n---\nBody",
       "name=\"scout\" description=\"Say \"hi\"\nnow \\ q\" prompt=\"Body\" tools=* model=- profile=- provider=- "
       "effort=- memory=- isolation=- mode=- background=false"},
      {"every other key",
       "---\nname: scout\ndescription: Finds\n# comment\n- item\nmodel: zevo\nmodel_profile: explore\n"
       "provider: openai\nreasoningEffort: high\nmemory: project\nisolation: worktree\n"
       "permission_mode: Accept-Edits\nbackground: true\nColor: red\n---\nBody",
       "name=\"scout\" description=\"Finds\" prompt=\"Body\" tools=* model=\"zevo\" profile=\"explore\" "
       "provider=\"openai\" effort=\"high\" memory=\"project\" isolation=\"worktree\" mode=\"acceptEdits\" "
       "background=true"},
      {"background True is false, unknown mode dropped",
       "---\nname: scout\ndescription: Finds\nbackground: True\npermissionMode: dontAsk\n---\nBody", kPlain},
      {"tools with duplicates", "---\nname: scout\ndescription: Finds\ntools: Read, Grep, Read\n---\nBody",
       "name=\"scout\" description=\"Finds\" prompt=\"Body\" tools=Grep, Read model=- profile=- provider=- "
       "effort=- memory=- isolation=- mode=- background=false"},
      {"star means every tool", "---\nname: scout\ndescription: Finds\ntools: Read, *\n---\nBody", kPlain},
      {"only commas mean every tool", "---\nname: scout\ndescription: Finds\ntools: ,\n---\nBody", kPlain},
      {"brackets are part of names", "---\nname: scout\ndescription: Finds\ntools: [Read, Grep]\n---\nBody",
       "name=\"scout\" description=\"Finds\" prompt=\"Body\" tools=Grep], [Read model=- profile=- provider=- "
       "effort=- memory=- isolation=- mode=- background=false"},
      {"denied tools", "---\nname: scout\ndescription: Finds\ndisallowedTools: Write, *\n---\nBody",
       "name=\"scout\" description=\"Finds\" prompt=\"Body\" tools=All tools except *, Write model=- profile=- "
       "provider=- effort=- memory=- isolation=- mode=- background=false"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.name;
}

TEST(AgentFile, PermissionModeWords) {
  // Case and outer spaces are ignored, and hyphen or underscore spellings fold into one camel-case
  // name. `dontAsk` is refused here like an unknown word, which is why a file asking for it ends
  // up with no mode.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"default", "default"},
      {" AUTO ", "auto"},
      {"Plan", "plan"},
      {"accept", "acceptEdits"},
      {"accept_edits", "acceptEdits"},
      {"acceptEdits", "acceptEdits"},
      {"bypass", "bypassPermissions"},
      {"Bypass-Permissions", "bypassPermissions"},
      {"dontAsk", std::nullopt},
      {"", std::nullopt},
      {"bubble", std::nullopt},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(normalize_permission_mode(word), expected) << word;
}

// A file's `name` is the agent type as written, from every folder: the wizard's rule is for names
// typed there, and no path is built from a loaded name (the memory folder keeps a hostile one
// inside its root; see agent_memory_test).
TEST(AgentFile, EveryNonEmptyNameIsKeptFromEveryFolder) {
  const AgentSource plugin = PluginSource{"kit"};
  // Several entries probe the line splitting as well: `plugin:agent` shows that only the first
  // colon separates key from value, and the carriage return inside the last name shows that it
  // ends a line only before a line feed.
  const char* names[] = {
      "reviewer",  "b",        "ab",          "7",         "-leading",    "my_agent",  "plugin:agent",
      "a..b",      "..",       ".",           "../escape", "/etc/passwd", "sub/dir",   "back\\slash",
      "tab\there", "bell\x07", "$(rm -rf x)", "`id`",      "; rm -rf ~",  "Ünïcode ✓", "x\ry",
  };
  for (const char* name : names) {
    // The name is pasted in without quotes, so entries must not begin or end with whitespace,
    // which would be trimmed and fail the comparison.
    const std::string text = std::string("---\nname: ") + name + "\ndescription: Finds\n---\nBody";
    for (const AgentSource& source : {kUser, kProject, plugin}) {
      Result<std::optional<AgentDefinition>> r = parse_agent_file(text, "/a/x.md", source);
      // The streamed message is evaluated only on failure, so error() isn't called on a successful
      // result.
      ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
      ASSERT_TRUE(*r) << name;
      EXPECT_EQ((*r)->name, name);
      EXPECT_EQ((*r)->source, source) << name;
    }
  }
}

TEST(AgentDir, ReadsOnlyMarkdownFilesAndLogsTheBadOnes) {
  // The log capture must be in place before the first load, or the events checked at the end would
  // be missed.
  LogCapture capture("tavik_tool::agent_registry=debug");
  ASSERT_TRUE(capture.installed());
  TempDir dir("agents-dir");
  dir.write("good.md", "---\nname: good\ndescription: Works\n---\nPrompt");
  // This file and the next two are passed over: the ending must be exactly `.md`, in lower case,
  // with something before it.
  dir.write("Agent.MD", "---\nname: upper\ndescription: Works\n---\nPrompt");
  dir.write("agent.markdown", "---\nname: long\ndescription: Works\n---\nPrompt");
  dir.write(".md", "---\nname: hidden\ndescription: Works\n---\nPrompt");
  // Makes `x.md` a directory, which must be neither read as a file nor searched for the agent
  // inside it.
  dir.write("x.md/inner.md", "---\nname: inner\ndescription: Works\n---\nPrompt");
  dir.write("notes.md", "Just notes, no front matter.");
  dir.write("bad.md", "---\nname: bad\n---\nPrompt");
  // The bytes FF and FE never occur in UTF-8, so this file fails while being read, before its
  // front matter matters.
  dir.write("binary.md", "---\nname: bin\ndescription: \xff\xfe\n---\nPrompt");
  dir.write("target/linked.txt", "---\nname: linked\ndescription: Works\n---\nPrompt");
  // The target has the wrong ending and lies in a subdirectory, so `linked` can be loaded only
  // through the link, whose own name decides.
  stdfs::create_symlink(dir.path() / "target/linked.txt", dir.path() / "linked.md");

  const std::vector<AgentDefinition> got = load_agents_dir(dir.path(), kUser);
  std::vector<std::string> names;
  for (const AgentDefinition& d : got) {
    names.push_back(d.name);
    EXPECT_EQ(d.source, kUser);
    // For the linked agent this holds only if the path kept is that of the link and not of its
    // target.
    EXPECT_EQ(d.file_path->parent_path(), dir.path());
  }
  // Directory listings come in no fixed order, so names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"good", "linked"}));
  EXPECT_TRUE(load_agents_dir(dir.path() / "missing", kUser).empty());

  // The files the user can mend are handed back too: the unreadable one and the one without a
  // description, not the notes or a missing directory.
  std::vector<AgentFileProblem> problems;
  // Both calls share one vector. Two messages in total therefore show that the missing directory
  // added none.
  load_agents_dir(dir.path(), kUser, &problems);
  load_agents_dir(dir.path() / "missing", kUser, &problems);
  std::vector<std::string> messages;
  for (const AgentFileProblem& problem : problems) messages.push_back(problem.message);
  std::sort(messages.begin(), messages.end());
  // The message for the user carries a hint on how to mend the file; the log line for the same
  // file, checked below, ends without it.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "agent file " + (dir.path() / "bad.md").string() +
                              " is missing required `description` field; add a line `description: <when to use "
                              "this agent>` between the --- lines",
                          "agent file " + (dir.path() / "binary.md").string() +
                              " could not be read: stream did not contain valid UTF-8",
                      }));

  // Each file left out is named in a debug event.
  const std::string log = capture.finish();
  const std::string bad = (dir.path() / "bad.md").string();
  const std::string notes = (dir.path() / "notes.md").string();
  const std::string binary = (dir.path() / "binary.md").string();
  // The last entry stops after `error=` because the text that follows is not pinned here. Each
  // line is searched for on its own, so neither order nor the repeats from loading the directory
  // twice matter.
  for (const std::string& line : {
           "DEBUG failed to parse agent markdown path=" + bad + " reason=\"agent file " + bad +
               " is missing required `description` field\"\n",
           "DEBUG skipping markdown file without agent frontmatter path=" + notes + "\n",
           "DEBUG failed to read agent file path=" + binary + " error=\"stream did not contain valid UTF-8\"\n",
           "DEBUG skipping agents dir dir=" + (dir.path() / "missing").string() + " error=",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace
}  // namespace tavik::agents
