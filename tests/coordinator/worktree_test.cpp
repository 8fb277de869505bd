#include "coordinator/worktree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/async/runtime.hpp"
#include "platform/process/process.hpp"
#include "support/scoped_env.hpp"
#include "support/umask_guard.hpp"

namespace {

using namespace tavik;
namespace wt = tavik::coordinator::worktree;
namespace fs = std::filesystem;

void sh(const fs::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

class AgentWorktree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tavik-wt-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    sh(repo_, "git init -q -b main && git config user.email t@t && git config user.name t && "
              "echo one > a.txt && git add a.txt && git commit -qm init");
  }
  void TearDown() override { fs::remove_all(root_); }

  template <class T>
  T run(async::Task<T> task) {
    async::Runtime rt;
    return rt.block_on(std::move(task));
  }

  fs::path root_, repo_;
};

TEST_F(AgentWorktree, ACleanWorktreeIsRemovedWithItsBranch) {
  auto made = run(wt::create_agent_worktree(repo_, wt::worktree_slug("agent-1234abcd")));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::exists(made->path / "a.txt"));
  EXPECT_EQ(made->path.parent_path(), fs::canonical(repo_) / ".tavik" / "worktrees");
  EXPECT_EQ(made->path.filename(), "agent-agent-1234abcd");
  EXPECT_EQ(made->branch, "tavik/agent-agent-agent-1234abcd");
  EXPECT_FALSE(run(wt::has_changes(made->path, made->base_commit)));
  EXPECT_TRUE(run(wt::remove_agent_worktree(*made)));
  EXPECT_FALSE(fs::exists(made->path));
  auto branches = run(wt::run_git(repo_, "branch", "--list"));
  ASSERT_TRUE(branches);
  EXPECT_EQ(branches->find("tavik/agent-"), std::string::npos) << *branches;
}

// Whether one commit is an ancestor of another; a commit git does not know is an error that says
// which git command failed.
TEST_F(AgentWorktree, AncestryIsAnsweredAndAnUnknownCommitIsAnError) {
  auto head = run(wt::run_git(repo_, "rev-parse", "HEAD"));
  ASSERT_TRUE(head);
  std::string commit(*head);
  while (!commit.empty() && (commit.back() == '\n' || commit.back() == ' ')) commit.pop_back();
  auto same = run(wt::is_ancestor(repo_, commit, commit));
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_TRUE(*same);
  auto unknown = run(wt::is_ancestor(repo_, std::string(40, 'f'), commit));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("git merge-base failed: ")) << unknown.error().message();
}

// A git that cannot start (here: its working directory is gone) names the command only where
// there is one command to name.
TEST_F(AgentWorktree, AGitThatCannotStartSaysWhereAndWhichCommandWhenThereIsOne) {
  const fs::path gone = root_ / "gone";
  const std::string generic = "failed to spawn git in " + gone.string();
  auto head = run(wt::run_git(gone, "rev-parse", "HEAD"));
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message(), generic);
  auto status = run(wt::run_git_args(gone, {"status", "--porcelain"}));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), generic);
  auto ancestry = run(wt::is_ancestor(gone, "HEAD", "HEAD"));
  ASSERT_FALSE(ancestry);
  EXPECT_EQ(ancestry.error().message(), "failed to spawn `git merge-base` in " + gone.string());
}

// The checkout is made through a shell that sets the umask; a git gone by then is still one that
// could not be started, with the reason underneath, not a git that failed.
TEST_F(AgentWorktree, AGitGoneBeforeTheCheckoutIsOneThatCannotStart) {
  process::Command find;
  find.program = "git";
  auto real_git = process::locate_program(find);
  ASSERT_TRUE(real_git) << real_git.error().message();
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // Answers the questions asked before the checkout, then is gone.
  std::ofstream(bin / "git") << "#!/bin/sh\ncase \"$1 $2\" in \"rev-parse HEAD\") /bin/rm -f '" << (bin / "git").string()
                             << "';; esac\nexec '" << *real_git << "' \"$@\"\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  tavik::testing::ScopedEnv path("PATH", bin.string());
  auto made = run(wt::create_agent_worktree(repo_, "agent-gone"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "failed to spawn `git worktree add` in " + fs::canonical(repo_).string());
  ASSERT_FALSE(made.error().causes().empty());
  EXPECT_EQ(made.error().causes().front(), "failed to spawn `git`: No such file or directory");
}

// The worktrees hold rule files of their own: whatever the umask, no other user may add to them
// or change what git checked out there.
TEST_F(AgentWorktree, TheWorktreesFolderIsWritableByTheOwnerAloneWhateverTheUmask) {
  tavik::testing::UmaskGuard open_umask(0);
  auto made = run(wt::create_agent_worktree(repo_, wt::worktree_slug("agent-1234abcd")));
  ASSERT_TRUE(made) << made.error().message();
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(repo_ / ".tavik"), fs::perms(0755));
  EXPECT_EQ(mode(repo_ / ".tavik" / "worktrees"), fs::perms(0755));
  EXPECT_EQ(mode(made->path), fs::perms(0755));
  EXPECT_EQ(mode(made->path / "a.txt"), fs::perms(0644));
  EXPECT_TRUE(run(wt::remove_agent_worktree(*made)));
}

TEST_F(AgentWorktree, ChangesOfEveryKindKeepAWorktree) {
  struct Row {
    const char* name;
    const char* command;
  };
  const Row rows[] = {{"untracked file", "echo x > new.txt"},
                      {"edited file", "echo two > a.txt"},
                      {"new commit", "echo two > a.txt && git -c user.email=t@t -c user.name=t commit -qam more"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = run(wt::create_agent_worktree(repo_, wt::worktree_slug(row.name)));
    ASSERT_TRUE(made) << made.error().message();
    sh(made->path, row.command);
    EXPECT_TRUE(run(wt::has_changes(made->path, made->base_commit)));
  }
}

// A git that cannot answer prints nothing; that silence is doubt, never "clean", or the worktree
// and whatever it holds would be removed.
TEST_F(AgentWorktree, AWorktreeGitCannotReadIsKept) {
  struct Row {
    const char* name;
    const char* command;  // run inside the worktree, which holds a new file git can no longer see
  };
  const Row rows[] = {
      {"unreadable index", "echo draft > draft.txt && git add draft.txt && echo garbage > \"$(git rev-parse --git-path index)\""},
      {"gone git folder", "echo draft > draft.txt && rm -rf \"$(git rev-parse --git-dir)\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = run(wt::create_agent_worktree(repo_, wt::worktree_slug(row.name)));
    ASSERT_TRUE(made) << made.error().message();
    sh(made->path, row.command);
    // The failure is git's own: status fails while HEAD still names the base commit (or cannot be read).
    const std::string probe = "cd '" + made->path.string() + "' && git status --porcelain >/dev/null 2>&1";
    ASSERT_NE(std::system(probe.c_str()), 0) << "git status should fail here";
    EXPECT_TRUE(run(wt::has_changes(made->path, made->base_commit)));
  }
}

TEST_F(AgentWorktree, ATasksWorktreeDirectoryIsNeverReused) {
  auto first = run(wt::create_agent_worktree(repo_, wt::worktree_slug("agent-same")));
  ASSERT_TRUE(first) << first.error().message();
  // A second run of the same task, or a directory already there (the user's), is refused, not
  // attached to what the first one left.
  auto second = run(wt::create_agent_worktree(repo_, wt::worktree_slug("agent-same")));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("already exists"), std::string::npos);
  fs::create_directories(fs::canonical(repo_) / ".tavik" / "worktrees" / "agent-taken");
  auto again = run(wt::create_agent_worktree(repo_, "agent-taken"));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("already exists"), std::string::npos);
}

// Two agents spawned minutes apart have ids that share "agent-" and the clock's high digits;
// each still gets a worktree of its own rather than the second being refused the first one's.
TEST_F(AgentWorktree, AgentsSpawnedOneAfterAnotherGetTheirOwnWorktrees) {
  const std::string first_id = "agent-18c2f3a4b5c6";
  const std::string second_id = "agent-18c2f3a4b5d7";
  ASSERT_EQ(first_id.substr(0, 8), second_id.substr(0, 8));
  auto first = run(wt::create_agent_worktree(repo_, wt::worktree_slug(first_id)));
  ASSERT_TRUE(first) << first.error().message();
  auto second = run(wt::create_agent_worktree(repo_, wt::worktree_slug(second_id)));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(first->path, second->path);
  EXPECT_NE(first->branch, second->branch);
}

TEST_F(AgentWorktree, CreationFailuresSayWhy) {
  const fs::path plain = root_ / "plain";
  fs::create_directories(plain);
  struct Row {
    const char* name;
    fs::path dir;
    std::string slug;
    std::string message;
  };
  const Row rows[] = {
      {"empty slug", repo_, "", "worktree slug must be 1\u201364 chars: got 0 chars"},
      {"long slug", repo_, std::string(65, 'a'), "worktree slug must be 1\u201364 chars: got 65 chars"},
      {"dot", repo_, "a.b", "worktree slug `a.b` contains invalid char `.`"},
      {"slash", repo_, "../x", "worktree slug `../x` contains invalid char `.`"},
      {"not a repository", plain, "agent-x", "cannot create agent worktree: not in a git repository"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = run(wt::create_agent_worktree(row.dir, row.slug));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), row.message);
  }
  EXPECT_FALSE(fs::exists(plain / ".tavik"));
}

TEST(AgentWorktreeSlug, SlugsKeepSafeCharactersOfTheTaskId) {
  const std::string sixty = "agent-" + std::string(54, '7');
  const struct {
    const char* name;
    std::string id;
    std::string slug;
  } rows[] = {
      {"plain id", "agent-a1b2c3d4e5f6", "agent-agent-a1b2c3d4e5f6"},
      {"slash and blank", "a/b c", "agent-a_b_c"},
      {"dots", "x.y/../z", "agent-x_y____z"},
      {"one character beyond ASCII is one '_'", "caf\u00e9-1", "agent-caf_-1"},
      {"sixty characters: the first 48", sixty, "agent-" + sixty.substr(0, 48)},
      {"empty", "", "agent-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wt::worktree_slug(row.id), row.slug);
    EXPECT_TRUE(wt::check_slug(row.slug).ok());
  }
}

}  // namespace
