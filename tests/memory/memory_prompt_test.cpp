// The memory section of the prompt: the two instruction bodies byte for byte (golden files),
// index cutting and budget fitting, and the agent memory variant.

#include "memory/memory_prompt.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "memory/memory_dirs.hpp"
#include "support/temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::memory {
namespace {

namespace stdfs = std::filesystem;
using namespace prompt;

// Compares with tests/memory/golden/<name>; TAVIK_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string& name, const std::string& actual) {
  // The path starts from the source tree, so a rewrite changes the checked-in golden file itself.
  const stdfs::path path = stdfs::path(TAVIK_SOURCE_DIR) / "tests" / "memory" / "golden" / name;
  // Only the exact value "1" rewrites. The helper then returns before any comparison, so a run
  // with it set passes whatever the text is.
  if (const char* update = std::getenv("TAVIK_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // Binary mode here and in the rewrite keeps newline translation out of a comparison that is byte
  // for byte.
  std::ifstream in(path, std::ios::binary);
  // ASSERT needs a function returning void and leaves only this helper, so the calling test goes
  // on to its next golden file.
  ASSERT_TRUE(in) << "missing golden file " << path << "; run with TAVIK_UPDATE_GOLDEN=1 and review it";
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_EQ(actual, s.str()) << name;
}

// The three scopes cover an index with text, a directory with no index (nullopt) and an entry
// whose last flag marks it as legacy, so one golden file pins how each is rendered.
TEST(MemoryPrompt, FullBodyForASessionThatWritesMemoryFilesItself) {
  MemoryPromptOptions o;
  o.write_edit_available = true;
  const std::string section =
      render_memory_section({{"/c/memory/user", std::string("- [A](user-a.md) \u2014 hook\n"), "user-scope", false},
                             {"/c/projects/-r/memory", std::nullopt, "repo-scope", false},
                             {"/c/projects/r/memory", std::string("old\n"), "legacy cwd-scope", true}},
                            o);
  expect_golden("memory_section_full.txt", section);
}

TEST(MemoryPrompt, CompactBodyVariants) {
  MemoryPromptOptions save;
  save.save_memory_available = true;
  // Both flags are on, although this one alone gives the full body in the test above. The golden
  // file therefore pins what is rendered when the two are available together.
  save.write_edit_available = true;
  MemoryPromptOptions coordinator;
  coordinator.coordinator_mode = true;
  const std::vector<MemoryScopeSection> scopes = {{"/c/memory/user", std::nullopt, "user-scope", false}};
  expect_golden("memory_section_save_tool.txt", render_memory_section(scopes, save));
  expect_golden("memory_section_coordinator.txt", render_memory_section(scopes, coordinator));
}

TEST(MemoryPrompt, IndexCutting) {
  auto lines = [](int n, std::size_t width) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(width, 'x') + "\n";
    return s;
  };
  // Sits right at the limits: 200 lines of 124 characters plus a newline make 25000 bytes, and the
  // count leaves out the final newline, giving 24999. Exactly 200 lines must not count as over.
  auto exact = truncate_memory_index(lines(200, 124));
  EXPECT_FALSE(exact.lines_over_limit || exact.bytes_over_limit);
  EXPECT_EQ(exact.byte_count, 25000u - 1);

  // 201 lines of 4 bytes are only 804 bytes, so the line limit alone is exceeded and the warning
  // speaks of lines, not bytes.
  auto long_index = truncate_memory_index(lines(201, 3));
  EXPECT_TRUE(long_index.lines_over_limit);
  EXPECT_TRUE(long_index.text.ends_with(
      "\n\n> WARNING: MEMORY.md is 201 lines (limit: 200). Only part of it was loaded. Keep index entries to one line "
      "under ~200 chars; move detail into topic files."));

  // Ten lines of 3000 bytes pass the byte limit alone. The cut falls on a line boundary: eight
  // lines end at 24000, a ninth would reach 27000, so eight remain, less their last newline.
  // byte_count still reports the size before the cut, 30000 less the final newline.
  auto wide = truncate_memory_index(lines(10, 2999));
  EXPECT_TRUE(wide.bytes_over_limit);
  EXPECT_EQ(wide.text.substr(0, wide.text.find("\n\n>")).size(), 8 * 3000u - 1);
  EXPECT_EQ(wide.byte_count, 29999u);
  EXPECT_NE(wide.text.find("MEMORY.md is 29999 bytes (limit: 25000) \u2014 index entries are too long"),
            std::string::npos);
}

TEST(MemoryPrompt, BudgetKeepsLinesThatFitAndCountsTheRest) {
  // Three lines and about 5000 bytes stay below both index limits, so only the prompt budget can
  // drop anything. The short line after the long one shows that fitting skips an entry that is too
  // big and carries on, rather than stopping there.
  const std::string index = "- short one\n" + std::string(5000, 'y') + "\n- short two\n";
  MemoryPromptOptions o;
  const std::string section = render_memory_section({{"/m", index, "user-scope", false}}, o);
  EXPECT_TRUE(section.ends_with(
      "- short one\n- short two\n\n> NOTE: 1 MEMORY.md index entries omitted by prompt budget; use Read on MEMORY.md "
      "or linked files if needed."));
}

TEST(MemoryPrompt, SectionReadsTheIndexesFromDiskEachTime) {
  testing::TempDir dir("memory-prompt");
  tavik::env::set_override("TAVIK_CONFIG_DIR", (dir.path() / "config").c_str());
  MemoryPromptOptions o;
  o.save_memory_available = true;
  auto first = memory_prompt_section(dir.path().string(), o);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("This MEMORY.md is currently empty."), std::string::npos);
  // The first call has to create the directory, even with no index in it: the ofstream below makes
  // no folders and would fail silently without it.
  EXPECT_TRUE(stdfs::is_directory(*user_memory_dir()));
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // second call reads it.
  std::ofstream(*user_memory_dir() / "MEMORY.md") << "- [Tabs](user-tabs.md) \u2014 prefers tabs\n";
  auto second = memory_prompt_section(dir.path().string(), o);
  EXPECT_NE(second->find("- [Tabs](user-tabs.md) \u2014 prefers tabs"), std::string::npos);
  auto indexes = load_memory_indexes(dir.path().string(), true, 1200);
  ASSERT_FALSE(indexes.empty());
  EXPECT_EQ(indexes[0].path, *user_memory_dir() / "MEMORY.md");
  // The override outlives this test's temporary folder unless it is cleared, and later tests would
  // then resolve against a deleted directory.
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

TEST(MemoryPrompt, AgentMemorySection) {
  testing::TempDir dir("agent-memory");
  const std::string section =
      agent_memory::agent_memory_prompt("team:reviewer", agent_memory::AgentMemoryScope::Project, dir.path())
          .value();
  // The colon in the agent's name becomes a dash in the folder name.
  const std::string agent_dir = (dir.path() / ".tavik" / "agent-memory" / "team-reviewer").string();
  EXPECT_TRUE(stdfs::is_directory(agent_dir));
  EXPECT_TRUE(section.starts_with("# Persistent Agent Memory\n"));
  EXPECT_EQ(section.find("# auto memory"), std::string::npos);
  // Agent memory reuses the two-scope wording: the agent's folder fills the repo-scope place and
  // the user scope is shown as unavailable.
  EXPECT_NE(section.find("User-scope memory is at `<unavailable>`; repo-scope memory is at `" + agent_dir + "/`"),
            std::string::npos);
  EXPECT_NE(section.find("with tasks; memory is reserved for what will help future conversations.\n\n- Since this "
                         "memory is project-scope and shared with your team via version control, tailor your memories "
                         "to this project\n\n\n## MEMORY.md \u2014 repo-scope"),
            std::string::npos);
}

// A project's agent memory folder comes with the checkout; an index that is a link is read only
// where the link chain ends inside the project (its git work tree when there is one).
TEST(MemoryPrompt, AgentMemoryIndexThatLeadsOutOfTheProjectIsNotRead) {
  struct Case {
    const char* name;
    agent_memory::AgentMemoryScope scope;
    const char* target;  // relative to the index's folder
    bool read;
  };
  using Scope = agent_memory::AgentMemoryScope;
  // The index lies in repo/app/.tavik/agent-memory/reviewer, or agent-memory-local for the local
  // scope. From there three ".." reach app, four reach repo and five leave the repository for the
  // temporary folder, where outside is.
  const Case cases[] = {
      {"project scope, out of the repository", Scope::Project, "../../../../../outside/secret.md", false},
      {"local scope, out of the repository", Scope::Local, "../../../../../outside/secret.md", false},
      {"into the repository above the working directory", Scope::Project, "../../../../notes.md", true},
      {"within the working directory", Scope::Local, "../../../notes.md", true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir("agent-memory");
    const stdfs::path repo = dir.path() / "repo";
    const stdfs::path cwd = repo / "app";
    dir.write("outside/secret.md", "- SECRET\n");
    dir.write("repo/notes.md", "- SHARED\n");
    dir.write("repo/app/notes.md", "- SHARED\n");
    ASSERT_EQ(std::system(("git init -q '" + repo.string() + "' >/dev/null 2>&1").c_str()), 0);
    const stdfs::path folder = agent_memory::agent_memory_dir("reviewer", c.scope, cwd);
    stdfs::create_directories(folder);
    stdfs::create_symlink(c.target, folder / "MEMORY.md");
    // value() also requires that a section is produced when the index is refused: only the linked
    // text is left out, not the agent's memory as a whole.
    const std::string section = agent_memory::agent_memory_prompt("reviewer", c.scope, cwd).value();
    EXPECT_EQ(section.find("SECRET"), std::string::npos) << c.name;
    EXPECT_EQ(section.find("- SHARED") != std::string::npos, c.read) << c.name;
  }
}

// Everything under a folder, links listed but not followed.
std::vector<std::string> tree(const stdfs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads make a missing or unreadable folder end the loop instead of throwing,
  // so a folder that does not exist gives an empty list.
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(stdfs::relative(it->path(), root).string());
  }
  // Directory iteration has no specified order; sorting makes the result comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// The memory folder of a project or local agent is where the agent is told to write: a link in
// the checkout on its way out of the project gets no agent memory and nothing made where it points.
// The user's own configuration directory is theirs to link as they like.
TEST(MemoryPrompt, AgentMemoryFolderThatLeadsOutOfTheProjectIsNotOffered) {
  using Scope = agent_memory::AgentMemoryScope;
  struct Case {
    const char* name;
    Scope scope;
    bool git;
    const char* link;    // relative to the working directory, or to the configuration directory
    const char* target;  // relative to the temporary folder
    bool offered;
  };
  // The two repo/shared rows differ only in git: with a repository the boundary is repo, which
  // holds the target, and without one it is the working directory repo/app, which does not.
  // Targets that do not exist yet, such as outside/missing, check that a dangling link is refused
  // too and its target not created.
  const Case cases[] = {
      {".tavik out", Scope::Project, true, ".tavik", "outside", false},
      {".tavik out to nothing yet", Scope::Project, true, ".tavik", "outside/missing", false},
      {"agent-memory out", Scope::Project, true, ".tavik/agent-memory", "outside", false},
      {"agent-memory-local out", Scope::Local, true, ".tavik/agent-memory-local", "outside", false},
      {"the agent's folder out", Scope::Project, true, ".tavik/agent-memory/reviewer", "outside/reviewer", false},
      {"inside the repository", Scope::Project, true, ".tavik", "repo/shared", true},
      {"beside the working directory, no repository", Scope::Project, false, ".tavik", "repo/shared", false},
      {"user scope through a link", Scope::User, true, "agent-memory", "outside", true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir("agent-memory-link");
    const stdfs::path outside = dir.path() / "outside";
    const stdfs::path cwd = dir.path() / "repo" / "app";
    const stdfs::path config = dir.path() / "config";
    stdfs::create_directories(outside);
    stdfs::create_directories(cwd);
    stdfs::create_directories(config);
    stdfs::create_directories(dir.path() / "repo" / "shared");
    if (c.git) {
      ASSERT_EQ(std::system(("git init -q '" + (dir.path() / "repo").string() + "' >/dev/null 2>&1").c_str()), 0);
    }
    tavik::env::set_override("TAVIK_CONFIG_DIR", config.c_str());
    const stdfs::path link = (c.scope == Scope::User ? config : cwd) / c.link;
    // Only the parents are made, since create_symlink fails if something already exists at the
    // link's own path.
    stdfs::create_directories(link.parent_path());
    stdfs::create_symlink(dir.path() / c.target, link);

    const auto section = agent_memory::agent_memory_prompt("reviewer", c.scope, cwd);
    // Must run while the override is still set, because the user scope's folder lies under the
    // configuration directory.
    const stdfs::path folder = agent_memory::agent_memory_dir("reviewer", c.scope, cwd);
    tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);

    EXPECT_EQ(section.has_value(), c.offered) << c.name;
    if (c.offered) {
      EXPECT_TRUE(stdfs::is_directory(folder)) << c.name;
      // The user scope also appears in the repo-scope place, so one check serves every offered
      // row.
      EXPECT_NE(section->find("repo-scope memory is at `" + folder.string() + "/`"), std::string::npos) << c.name;
    } else {
      // Folders created through the link would show up here, so an empty listing proves that
      // refusal came before any directory was made.
      EXPECT_EQ(tree(outside), std::vector<std::string>{}) << c.name;
      EXPECT_EQ(tree(dir.path() / "repo" / "shared"), std::vector<std::string>{}) << c.name;
    }
  }
}

// Surrounding blanks and case are ignored. An unknown or empty word gives nullopt rather than
// false, so a caller can tell "not set" from "off".
TEST(MemoryPrompt, BooleanWords) {
  EXPECT_EQ(parse_bool_env_value("  Yes "), true);
  EXPECT_EQ(parse_bool_env_value("OFF"), false);
  EXPECT_EQ(parse_bool_env_value("2"), std::nullopt);
  EXPECT_EQ(parse_bool_env_value(""), std::nullopt);
}

}  // namespace
}  // namespace tavik::memory
