#include <gtest/gtest.h>

#include "agents/agent_memory.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"

namespace tavik::agents {
namespace {

// The type's name becomes a folder: a hostile name must not make or read a folder anywhere.
TEST(AgentMemorySection, OnlySafeNamesAndKnownScopesGetAFolder) {
  testing::TempDir project("agents-memory");
  const auto section = agent_memory_section("reviewer", "project", project.path());
  ASSERT_TRUE(section);
  EXPECT_NE(section->find("Persistent Agent Memory"), std::string::npos);
  EXPECT_TRUE(fs::file_exists(project.path() / ".tavik/agent-memory/reviewer"));
  EXPECT_TRUE(agent_memory_section("reviewer", " local ", project.path()));
  EXPECT_TRUE(fs::file_exists(project.path() / ".tavik/agent-memory-local/reviewer"));

  for (const char* hostile : {"../../escape", "..", "a/b", "/abs", "back\\slash", "nl\nx", ""}) {
    EXPECT_FALSE(agent_memory_section(hostile, "project", project.path())) << hostile;
  }
  EXPECT_FALSE(fs::file_exists(project.path() / "escape"));
  EXPECT_FALSE(fs::file_exists(project.path() / ".tavik/escape"));
  for (const char* scope : {"", "team", "User", "global"}) {
    EXPECT_FALSE(agent_memory_section("reviewer", scope, project.path())) << scope;
  }
}

}  // namespace
}  // namespace tavik::agents
