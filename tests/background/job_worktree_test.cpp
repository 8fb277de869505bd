// A job's worktree name, and the folders that never get a worktree of their own.
#include "background/job_worktree.hpp"

#include <gtest/gtest.h>

#include "platform/async/own_runtime.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

TEST(JobWorktree, TheDirectoryNameKeepsSafeCharactersAndReplacesEachOtherOneOnce) {
  const std::string seventy(70, 'a');
  const std::string sixty_one(61, 'b');
  const struct {
    std::string id;
    std::string name;
  } cases[] = {
      {"bg-1f3a", "bg-bg-1f3a"},
      {"My_job-2", "bg-My_job-2"},
      {sixty_one, "bg-" + sixty_one},
      {seventy, "bg-" + std::string(61, 'a')},
      {"a/b c.d", "bg-a_b_c_d"},
      {"../x", "bg-___x"},
      {"caf\u00e9", "bg-caf_"},               // two bytes, one character
      {"\u65e5\u672c", "bg-__"},              // three bytes each
      {"\xf0\x9f\x99\x82z", "bg-_z"},         // four bytes
      {std::string(60, 'c') + "\u00e9\u00e9", "bg-" + std::string(60, 'c') + "_"},  // the limit counts characters
      {"", "bg-"},
  };
  for (const auto& c : cases) {
    const std::string name = worktree_dir_name(c.id);
    EXPECT_EQ(name, c.name) << c.id;
    EXPECT_LE(name.size(), 64u);
  }
}

TEST(JobWorktree, ARunInsideAWorktreeOrOfAStoredSessionGetsNoWorktreeOfItsOwn) {
  testing::TempDir config("tavik-job-worktree");
  const struct {
    std::string cwd;
    std::optional<std::string> session;
  } cases[] = {
      {"C:\\src\\app\\.tavik\\worktrees\\bg-old", std::nullopt},  // written with backslashes
      {"/src/app/.tavik/worktrees/bg-old/sub", std::nullopt},
      {"/src/app", std::string("sess-1")},
  };
  for (const auto& c : cases) {
    JobState job;
    job.job_id = "bg-1";
    job.cwd = c.cwd;
    job.session_id = c.session;
    const RunDirectory where = async::run_on_own_runtime(settle_run_directory(config.path(), job));
    EXPECT_EQ(where.dir, std::filesystem::path(c.cwd));
    EXPECT_FALSE(where.created);
    EXPECT_FALSE(std::filesystem::exists(config.path() / "jobs")) << "no event is written for " << c.cwd;
  }
}

}  // namespace
}  // namespace tavik::background
