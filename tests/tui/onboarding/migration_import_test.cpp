// Importing from other agents' folders: which markdown files the scan takes and the names they
// get, and a copy that never overwrites, counts what it did and follows no link.

#include "tui/onboarding/migration_import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "support/temp_dir.hpp"

namespace tavik::tui::onboarding {
namespace {

using tavik::testing::TempDir;
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> names(const std::vector<ImportEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(MigrationImport, ScansMarkdownAndSanitisesNames) {
  struct Case {
    const char* name;
    const char* sanitised;
  };
  const Case cases[] = {{"my skill", "my-skill"}, {"review me!", "review-me"}, {"!!!", "imported"},
                        {"-a.b-", "a-b"},         {"caf\xC3\xA9", "caf"},        {"a--b", "a--b"}};
  for (const Case& c : cases) EXPECT_EQ(sanitise_import_name(c.name), c.sanitised) << c.name;

  TempDir home("import-home");
  home.write(".verado/skills/my skill/SKILL.md", "skill body\n");
  home.write(".verado/skills/my skill/reference.md", "ref\n");
  home.write(".verado/skills/my skill/script.py", "print()\n");
  home.write(".verado/skills/SKILL.md", "loose\n");
  home.write(".verado/skills/upper.MD", "no\n");
  home.write(".verado/skills/.md", "no\n");
  home.write(".verado/skills/nested/deeper/Skill.md", "deep\n");
  home.write("outside/linked.md", "outside\n");
  fs::create_directory_symlink(home.path() / "outside", home.path() / ".verado/skills/linkdir");
  fs::create_symlink(home.path() / "outside/linked.md", home.path() / ".verado/skills/link.md");
  EXPECT_EQ(names(scan_sources(home.path(), ImportCategory::VeradoSkills)),
            (std::vector<std::string>{"deeper", "my-skill", "reference", "skills"}));
  EXPECT_TRUE(scan_sources(home.path(), ImportCategory::CodexSkills).empty());
}

TEST(MigrationImport, CopiesOnceAndNeverOverwrites) {
  TempDir home("import-home");
  TempDir config("import-config");
  home.write(".verado/skills/pdf/SKILL.md", "pdf skill\n");
  home.write(".verado/skills/pdf/helper.sh", "echo\n");
  home.write(".codex/skills/pdf/SKILL.md", "codex pdf\n");
  home.write(".codex/prompts/review.md", "---\nname: x\n---\nreview\n");
  home.write(".verado/agents/planner.md", "planner\n");
  config.write("agents/planner.md", "mine, not overwritten\n");
  ImportSources sources;
  for (std::size_t c = 0; c < kImportCategories; ++c)
    sources[c] = scan_sources(home.path(), static_cast<ImportCategory>(c));
  const std::vector<ImportCategory> all = {ImportCategory::VeradoSkills, ImportCategory::VeradoAgents,
                                           ImportCategory::CodexSkills, ImportCategory::CodexPrompts};
  EXPECT_EQ(run_import(config.path(), sources, all), (ImportSummary{2, 2, 0}));
  EXPECT_EQ(read(config.path() / "skills/pdf/SKILL.md"), "pdf skill\n");  // the first of two wins
  EXPECT_FALSE(fs::exists(config.path() / "skills/pdf/helper.sh"));
  EXPECT_EQ(read(config.path() / "agents/review.md"), "---\nname: x\n---\nreview\n");
  EXPECT_EQ(read(config.path() / "agents/planner.md"), "mine, not overwritten\n");
  EXPECT_EQ(run_import(config.path(), sources, all), (ImportSummary{0, 4, 0}));

  // A source gone between the scan and the copy is counted as failed; nothing found creates nothing.
  fs::remove(home.path() / ".codex/prompts/review.md");
  TempDir fresh("import-config");
  EXPECT_EQ(run_import(fresh.path(), sources, {ImportCategory::CodexPrompts}), (ImportSummary{0, 0, 1}));
  TempDir empty("import-config");
  EXPECT_EQ(run_import(empty.path(), ImportSources{}, all), (ImportSummary{}));
  EXPECT_FALSE(fs::exists(empty.path() / "skills"));
  EXPECT_FALSE(fs::exists(empty.path() / "agents"));
}

// A FIFO named like a prompt is not a prompt: the scan leaves it out, and one that took a scanned
// file's place before the copy fails that copy; neither waits for a writer. Should the import block
// after all, the test opens the FIFO for writing itself, so it fails instead of hanging.
TEST(MigrationImport, AFifoNamedLikeAPromptNeitherBlocksNorIsImported) {
  TempDir home("import-home");
  TempDir config("import-config");
  home.write(".codex/prompts/real.md", "a prompt\n");
  home.write(".codex/prompts/swapped.md", "soon a fifo\n");
  const fs::path pipe = home.path() / ".codex/prompts/pipe.md";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path swapped = home.path() / ".codex/prompts/swapped.md";

  auto imported = std::async(std::launch::async, [&] {
    ImportSources sources;
    sources[static_cast<std::size_t>(ImportCategory::CodexPrompts)] =
        scan_sources(home.path(), ImportCategory::CodexPrompts);
    const auto scanned = names(sources[static_cast<std::size_t>(ImportCategory::CodexPrompts)]);
    fs::remove(swapped);
    ::mkfifo(swapped.c_str(), 0600);
    return std::make_pair(scanned, run_import(config.path(), sources, {ImportCategory::CodexPrompts}));
  });
  if (imported.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // A writer that comes and goes lets each blocked open through, one FIFO after the other.
    while (imported.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      for (const fs::path& fifo : {pipe, swapped}) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    FAIL() << "the import waited on a FIFO";
  }
  const auto [scanned, summary] = imported.get();
  EXPECT_EQ(scanned, (std::vector<std::string>{"real", "swapped"}));
  EXPECT_EQ(summary, (ImportSummary{1, 0, 1}));
  EXPECT_EQ(read(config.path() / "agents/real.md"), "a prompt\n");
  EXPECT_FALSE(fs::exists(config.path() / "agents/swapped.md"));
  EXPECT_FALSE(fs::exists(config.path() / "agents/pipe.md"));
}

}  // namespace
}  // namespace tavik::tui::onboarding
