#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "agents/agent_memory.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"

namespace tavik::agents {
namespace {

namespace stdfs = std::filesystem;

std::set<std::string> entries(const stdfs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

TEST(AgentMemorySection, KnownScopesGetTheirFolder) {
  testing::TempDir project("agents-memory");
  const auto section = agent_memory_section("reviewer", "project", project.path());
  ASSERT_TRUE(section);
  EXPECT_NE(section->find("Persistent Agent Memory"), std::string::npos);
  EXPECT_TRUE(fs::file_exists(project.path() / ".tavik/agent-memory/reviewer"));
  EXPECT_TRUE(agent_memory_section("reviewer", " local ", project.path()));
  EXPECT_TRUE(fs::file_exists(project.path() / ".tavik/agent-memory-local/reviewer"));
  for (const char* scope : {"", "team", "User", "global"}) {
    EXPECT_FALSE(agent_memory_section("reviewer", scope, project.path())) << scope;
  }
  EXPECT_FALSE(agent_memory_section("", "project", project.path()));
}

// An agent type is whatever its file says, a repository's file too, and it names a folder: a
// hostile name gets memory in one folder directly inside the memory root, never a folder elsewhere,
// and the path the agent is told is that folder.
TEST(AgentMemorySection, AHostileNameStaysInsideTheMemoryRoot) {
  struct Case {
    const char* name;
    const char* type;
    const char* folder;
  };
  const Case cases[] = {
      {"climbs out", "../../escape", "..%2F..%2Fescape"},
      {"parent", "..", "%2E%2E"},
      {"self", ".", "%2E"},
      {"dots inside", "a..b", "a..b"},
      {"absolute", "/abs", "%2Fabs"},
      {"nested", "a/b", "a%2Fb"},
      {"backslash", "back\\slash", "back%5Cslash"},
      {"control characters", "nl\nx\x1b[2J\x7f", "nl%0Ax%1B[2J%7F"},
      {"shell words", "$(rm -rf x)", "$(rm -rf x)"},
      {"colon", "plugin:agent", "plugin-agent"},
  };
  for (const Case& c : cases) {
    testing::TempDir project("agents-memory-hostile");
    const auto section = agent_memory_section(c.type, "project", project.path());
    ASSERT_TRUE(section) << c.name;
    EXPECT_FALSE(fs::file_exists(project.path() / "escape")) << c.name;
    EXPECT_FALSE(fs::file_exists(project.path() / ".tavik/escape")) << c.name;
    EXPECT_EQ(entries(project.path()), std::set<std::string>{".tavik"}) << c.name;
    EXPECT_EQ(entries(project.path() / ".tavik"), std::set<std::string>{"agent-memory"}) << c.name;
    EXPECT_EQ(entries(project.path() / ".tavik/agent-memory"), std::set<std::string>{c.folder}) << c.name;
    const std::string shown = (project.path() / ".tavik/agent-memory" / c.folder).string();
    EXPECT_NE(section->find(shown), std::string::npos) << c.name << "\n" << *section;
  }
}

// A checked-out `.tavik` that is a link out of the project leaves the agent with its own prompt
// alone: no memory section telling it to write where the link points, and nothing made there.
TEST(AgentMemorySection, AFolderLinkedOutOfTheProjectGivesNoSection) {
  testing::TempDir root("agents-memory-link");
  const stdfs::path project = root.path() / "project";
  const stdfs::path outside = root.path() / "outside";
  stdfs::create_directories(project);
  stdfs::create_directories(outside);
  stdfs::create_symlink(outside, project / ".tavik");
  AgentDefinition definition;
  definition.name = "reviewer";
  definition.memory = "project";
  EXPECT_EQ(with_agent_memory(definition, std::string("You review."), project), std::string("You review."));
  EXPECT_EQ(with_agent_memory(definition, std::nullopt, project), std::nullopt);
  EXPECT_EQ(entries(outside), std::set<std::string>{});
}

}  // namespace
}  // namespace tavik::agents
