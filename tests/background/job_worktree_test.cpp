// A job's worktree name, the folders that never get a worktree of their own, and where its session lies.
#include "background/job_worktree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "background/job_store.hpp"
#include "platform/async/own_runtime.hpp"
#include "session/paths.hpp"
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

// The session's transcript is looked for under the worktree first and then under the job's own
// folder, so a job resumed after its worktree was made (or removed) still finds its conversation.
TEST(JobWorktree, TheSessionDirectoryIsWhereTheTranscriptLies) {
  testing::TempDir root("tavik-job-session-cwd");
  const std::filesystem::path config = root.path() / "config";
  const std::string repo = (root.path() / "repo").string();
  const std::string tree = (root.path() / "tree").string();
  const std::string gone = (root.path() / "gone").string();
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(tree);
  const auto transcript_under = [&](const std::string& dir, const std::string& session) {
    const auto path = session::transcript_path(config / "projects", dir, session);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "{}\n";
  };
  transcript_under(repo, "in-repo");
  transcript_under(tree, "in-tree");
  transcript_under(repo, "in-both");
  transcript_under(tree, "in-both");
  // A folder where the transcript file should be is not a transcript.
  std::filesystem::create_directories(session::transcript_path(config / "projects", repo, "a-folder"));

  const struct {
    std::optional<std::string> worktree;
    std::optional<std::string> session;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, repo},
      {tree, std::nullopt, tree},
      {gone, std::nullopt, repo},           // a recorded worktree that no longer exists
      {tree, std::string("in-tree"), tree},
      {tree, std::string("in-repo"), repo},  // started before the worktree existed
      {tree, std::string("in-both"), tree},
      {tree, std::string("nowhere"), tree},
      {tree, std::string("a-folder"), tree},
      {gone, std::string("in-repo"), repo},
      {std::nullopt, std::string("nowhere"), repo},
  };
  for (const auto& c : cases) {
    JobState job;
    job.job_id = "bg-1";
    job.cwd = repo;
    job.worktree_path = c.worktree;
    job.session_id = c.session;
    EXPECT_EQ(job_session_cwd(config, job), c.expected)
        << c.worktree.value_or("(no worktree)") << " / " << c.session.value_or("(no session)");
    if (c.session || c.worktree == tree) {
      const RunDirectory where = async::run_on_own_runtime(settle_run_directory(config, job));
      EXPECT_EQ(where.dir, std::filesystem::path(c.expected)) << "a run of " << c.session.value_or("(no session)");
      EXPECT_FALSE(where.created);
    }
  }
}

}  // namespace
}  // namespace tavik::background
