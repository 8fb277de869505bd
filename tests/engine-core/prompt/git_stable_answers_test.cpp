// The branch, main branch and user kept between snapshots: every change git would see behind
// them (a first commit, a branch switch, origin's head, a configuration edit, a linked worktree
// and its own branch) shows in the very next snapshot, which then equals one taken without the
// cache; unchanged, a snapshot asks git only for the status and the log. The same holds for a
// prompt's whole probe, whose work-tree test and repository root are kept with them.
#include "engine-core/prompt/git_stable_answers.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine-core/prompt/git_call_log.hpp"
#include "engine-core/prompt/git_context.hpp"
#include "platform/async/runtime.hpp"
#include "platform/process/process.hpp"
#include "support/scoped_env.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine::git_context {
namespace {

namespace fs = std::filesystem;
using async::Task;

const std::vector<std::string> kFreshOnly = {"--no-optional-locks log --oneline -n 5",
                                             "--no-optional-locks status --short"};
const std::vector<std::string> kEveryQuery = {"--no-optional-locks log --oneline -n 5",
                                              "--no-optional-locks status --short",
                                              "config --get init.defaultBranch",
                                              "config user.name",
                                              "rev-parse --abbrev-ref HEAD",
                                              "symbolic-ref --short refs/remotes/origin/HEAD"};


// A home of its own (its .gitconfig is the global configuration) and none of the variables that
// would keep the cache out of play.
class StableAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavik-git-stable-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    write(root_ / "home" / ".gitconfig", "[user]\n\tname = First\n\temail = first@example.invalid\n");
    for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "GIT_CEILING_DIRECTORIES", "GIT_DIR",
                             "GIT_WORK_TREE", "XDG_CONFIG_HOME"}) {
      variables_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }
    variables_.push_back(std::make_unique<testing::ScopedEnv>("HOME", (root_ / "home").string()));
    log_ = std::make_unique<GitCallLog>(root_);
  }
  void TearDown() override {
    log_.reset();
    variables_.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void git(const fs::path& dir, std::vector<std::string> args) {
    async::Runtime rt;
    rt.block_on([](fs::path d, std::vector<std::string> a) -> Task<void> {
      process::Command c;
      c.program = "git";
      c.args = std::move(a);
      c.cwd = d;
      auto out = co_await process::run(std::move(c));
      EXPECT_TRUE(out && out->success()) << (out ? out->err.bytes : out.error().message());
    }(dir, std::move(args)));
  }

  static void write(const fs::path& file, std::string_view content) {
    std::ofstream(file, std::ios::binary) << content;
  }

  std::optional<std::string> snapshot(const fs::path& dir, StableAnswerCache* cache) {
    async::Runtime rt;
    return rt.block_on(git_status_snapshot(dir, true, cache));
  }

  WorkspaceGit probe(const fs::path& dir, StableAnswerCache* cache) {
    async::Runtime rt;
    return rt.block_on(probe_workspace(dir, true, nullptr, cache));
  }

  // Files git just wrote are too fresh to vouch for: wait out the settling time.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

  fs::path root_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> variables_;
  std::unique_ptr<GitCallLog> log_;
};

TEST_F(StableAnswersTest, EveryChangeBehindTheAnswersShowsInTheNextSnapshot) {
  const fs::path repo = root_ / "repo";
  const fs::path linked = root_ / "linked";
  fs::create_directories(repo / "src");
  git(repo, {"init", "-q", "-b", "main"});
  StableAnswerCache cache;

  struct Case {
    const char* change;
    fs::path cwd;
    std::function<void()> apply;
    const char* shows;
  };
  const Case cases[] = {
      // No commit yet: HEAD names a branch git cannot resolve, so the branch is empty.
      {"the first commit", repo / "src",
       [&] { git(repo, {"commit", "-q", "--allow-empty", "-m", "first"}); }, "Current branch: main\n"},
      {"a branch switch", repo, [&] { git(repo, {"checkout", "-q", "-b", "feature"}); },
       "Current branch: feature\n"},
      {"a tag that makes the branch's short name ambiguous", repo, [&] { git(repo, {"tag", "feature"}); },
       "Current branch: heads/feature\n"},
      {"origin's head", repo,
       [&] { git(repo, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"}); },
       "Main branch (you will usually use this for PRs): develop\n"},
      // The same number of bytes, written at once: only the time stamps tell.
      {"the global configuration", repo,
       [&] { write(root_ / "home" / ".gitconfig", "[user]\n\tname = Fresh\n\temail = first@example.invalid\n"); }, "Git user: Fresh\n"},
      {"the repository's configuration", repo, [&] { git(repo, {"config", "user.name", "Second"}); },
       "Git user: Second\n"},
      {"a linked worktree", linked, [&] { git(repo, {"worktree", "add", "-q", "-b", "side", linked.string()}); },
       "Current branch: side\n"},
      {"a branch switch inside the linked worktree", linked, [&] { git(linked, {"checkout", "-q", "-b", "side2"}); },
       "Current branch: side2\n"},
      {"a nearer repository in a subfolder", repo / "src", [&] { git(repo / "src", {"init", "-q", "-b", "inner"}); },
       "Current branch: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const fs::path& cwd = c.cwd;
    if (fs::exists(cwd)) {
      // Kept, and then used: the second snapshot asks git only what is never kept.
      settle();
      const auto filled = snapshot(cwd, &cache);
      log_->take();
      EXPECT_EQ(snapshot(cwd, &cache), filled);
      EXPECT_EQ(log_->take(), kFreshOnly);
    }
    c.apply();
    log_->take();
    const auto after = snapshot(cwd, &cache);
    EXPECT_EQ(log_->take(), kEveryQuery);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after->find(c.shows), std::string::npos) << *after;
    EXPECT_EQ(after, snapshot(cwd, nullptr));
  }

  // The main work tree kept its own answers through the changes in the linked one.
  settle();
  snapshot(repo, &cache);
  log_->take();
  const auto main_tree = snapshot(repo, &cache);
  EXPECT_EQ(log_->take(), kFreshOnly);
  ASSERT_TRUE(main_tree.has_value());
  EXPECT_NE(main_tree->find("Current branch: heads/feature\n"), std::string::npos) << *main_tree;
}

// Where the repository is, and whether there is one, changes only with the files the watch
// holds: each change shows in the very next probe, which asks git everything again and equals an
// uncached probe; unchanged, a probe asks only for the status and the log.
TEST_F(StableAnswersTest, TheWorkTreeAndItsRootAreKeptOnlyWhileNothingMoved) {
  const fs::path repo = root_ / "repo";
  const fs::path sub = repo / "src";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(sub);
  fs::create_directories(elsewhere);
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
  StableAnswerCache cache;
  std::vector<std::string> whole_probe = kEveryQuery;
  whole_probe.push_back("rev-parse --is-inside-work-tree");
  whole_probe.push_back("rev-parse --show-toplevel");
  std::sort(whole_probe.begin(), whole_probe.end());
  const std::vector<std::string> test_only = {"rev-parse --is-inside-work-tree"};

  struct Case {
    const char* change;
    std::function<void()> apply;
    bool in_repo;
    const char* root;  // under root_
    // Whether the answers can be kept afterwards: not where git would look past what the watch
    // holds (a git folder it no longer takes for one). Outside any repository the verdict is
    // kept, and git is asked nothing.
    bool kept_after;
  };
  const Case cases[] = {
      {"a nearer repository in the working folder", [&] { git(sub, {"init", "-q", "-b", "inner"}); }, true,
       "repo/src", true},
      {"the nearer repository's objects removed", [&] { fs::remove_all(sub / ".git" / "objects"); }, true, "repo",
       false},
      {"the nearer repository removed", [&] { fs::remove_all(sub / ".git"); }, true, "repo", true},
      {"the work tree configured elsewhere", [&] { git(repo, {"config", "core.worktree", elsewhere.string()}); },
       true, "elsewhere", true},
      {"the configuration undone", [&] { git(repo, {"config", "--unset", "core.worktree"}); }, true, "repo", true},
      {"the repository removed", [&] { fs::remove_all(repo / ".git"); }, false, "", true},
      {"a new repository in its place", [&] { git(repo, {"init", "-q", "-b", "again"}); }, true, "repo", true},
  };
  // Kept from the start.
  settle();
  probe(sub, &cache);
  log_->take();
  probe(sub, &cache);
  EXPECT_EQ(log_->take(), kFreshOnly);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.apply();
    log_->take();
    const WorkspaceGit after = probe(sub, &cache);
    EXPECT_EQ(log_->take(), c.in_repo ? whole_probe : test_only);
    EXPECT_EQ(after.is_git_repo, c.in_repo);
    const WorkspaceGit uncached = probe(sub, nullptr);
    EXPECT_EQ(after.is_git_repo, uncached.is_git_repo);
    EXPECT_EQ(after.status_snapshot, uncached.status_snapshot);
    EXPECT_EQ(after.repository_root, uncached.repository_root);
    if (c.in_repo) {
      ASSERT_TRUE(after.repository_root.has_value());
      EXPECT_EQ(fs::canonical(*after.repository_root), fs::canonical(root_ / c.root));
    } else {
      EXPECT_FALSE(after.repository_root.has_value());
      EXPECT_FALSE(after.status_snapshot.has_value());
    }

    // Unchanged from here on: kept and used, or asked anew each time.
    settle();
    probe(sub, &cache);
    log_->take();
    const WorkspaceGit again = probe(sub, &cache);
    const std::vector<std::string> kept_calls = c.in_repo ? kFreshOnly : std::vector<std::string>{};
    EXPECT_EQ(log_->take(), c.kept_after ? kept_calls : (c.in_repo ? whole_probe : test_only));
    EXPECT_EQ(again.status_snapshot, after.status_snapshot);
    EXPECT_EQ(again.repository_root, after.repository_root);
  }
}

// A folder in no repository asks git once: its answer stands while nothing on git's walk up to
// the root changed, and a repository made anywhere on that walk is found by the very next probe.
TEST_F(StableAnswersTest, AFolderOutsideEveryRepositoryAsksGitOnlyUntilOneMayHaveAppeared) {
  const fs::path parent = root_ / "plain";
  const fs::path work = parent / "work";
  fs::create_directories(work);
  std::vector<std::string> whole_probe = kEveryQuery;
  whole_probe.push_back("rev-parse --is-inside-work-tree");
  whole_probe.push_back("rev-parse --show-toplevel");
  std::sort(whole_probe.begin(), whole_probe.end());
  const std::vector<std::string> test_only = {"rev-parse --is-inside-work-tree"};
  const std::vector<std::string> nothing;

  StableAnswerCache cache;
  log_->take();
  EXPECT_FALSE(probe(work, &cache).is_git_repo);
  EXPECT_EQ(log_->take(), test_only);
  EXPECT_FALSE(probe(work, &cache).is_git_repo);
  EXPECT_EQ(log_->take(), nothing);

  struct Case {
    const char* change;
    std::function<void()> apply;
    bool in_repo;
    // The calls of the next probe, and of the one after it with nothing changed in between.
    std::vector<std::string> first;
    std::vector<std::string> then;
  };
  const Case cases[] = {
      {"a repository made in a parent folder", [&] { git(parent, {"init", "-q", "-b", "main"}); }, true, whole_probe,
       kFreshOnly},
      {"that repository removed", [&] { fs::remove_all(parent / ".git"); }, false, test_only, nothing},
      {"a repository made in the working folder", [&] { git(work, {"init", "-q", "-b", "main"}); }, true,
       whole_probe, kFreshOnly},
      {"that one removed", [&] { fs::remove_all(work / ".git"); }, false, test_only, nothing},
      {"a .git file naming a git folder elsewhere",
       [&] {
         git(root_, {"init", "-q", "--separate-git-dir", (root_ / "elsewhere.git").string(), (root_ / "linked").string()});
         fs::copy_file(root_ / "linked" / ".git", parent / ".git");
       },
       true, whole_probe, kFreshOnly},
      {"the .git file removed", [&] { fs::remove(parent / ".git"); }, false, test_only, nothing},
      // What could be a bare repository keeps the verdict from being kept.
      {"a HEAD file in a parent folder", [&] { write(parent / "HEAD", "ref: refs/heads/main\n"); }, false, test_only,
       test_only},
      // Back to a state git already answered for.
      {"the HEAD file removed", [&] { fs::remove(parent / "HEAD"); }, false, nothing, nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.apply();
    settle();
    log_->take();
    const WorkspaceGit after = probe(work, &cache);
    EXPECT_EQ(log_->take(), c.first);
    EXPECT_EQ(after.is_git_repo, c.in_repo);
    EXPECT_EQ(after.is_git_repo, probe(work, nullptr).is_git_repo);
    log_->take();
    EXPECT_EQ(probe(work, &cache).is_git_repo, c.in_repo);
    EXPECT_EQ(log_->take(), c.then);
  }
}

// Where a change could escape the watched files, nothing is kept: every snapshot asks git.
TEST_F(StableAnswersTest, NothingIsKeptWhereAChangeCouldGoUnseen) {
  const fs::path repo = root_ / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});

  struct Case {
    const char* why;
    std::function<void()> arrange;
    std::function<void()> undo;
  };
  const Case cases[] = {
      {"a configuration file includes another",
       [&] {
         write(root_ / "home" / "more.gitconfig", "[user]\n\tname = Included\n");
         write(root_ / "home" / ".gitconfig", "[include]\n\tpath = more.gitconfig\n");
       },
       [&] { write(root_ / "home" / ".gitconfig", "[user]\n\tname = First\n\temail = first@example.invalid\n"); }},
      {"a variable steers git's configuration", [] { tavik::env::set_override("GIT_CONFIG_GLOBAL", "/dev/null"); },
       [] { tavik::env::set_override("GIT_CONFIG_GLOBAL", std::nullopt); }},
      {"a variable names the git folder",
       [&] { tavik::env::set_override("GIT_DIR", (repo / ".git").c_str()); }, [] { tavik::env::set_override("GIT_DIR", std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    c.arrange();
    settle();
    StableAnswerCache cache;
    const auto first = snapshot(repo, &cache);
    log_->take();
    EXPECT_EQ(snapshot(repo, &cache), first);
    EXPECT_EQ(log_->take(), kEveryQuery);
    c.undo();
  }
  // Undone, the answers are kept again.
  settle();
  StableAnswerCache cache;
  snapshot(repo, &cache);
  log_->take();
  snapshot(repo, &cache);
  EXPECT_EQ(log_->take(), kFreshOnly);
}

}  // namespace
}  // namespace tavik::engine::git_context
