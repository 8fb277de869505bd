#include "engine-core/prompt/git_context.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine-core/prompt/environment.hpp"
#include "engine-core/prompt/git_call_log.hpp"
#include "platform/async/runtime.hpp"
#include "platform/process/process.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine::git_context {
namespace {

namespace fs = std::filesystem;
using async::Task;

// A fresh directory under the system's temp dir, with git isolated from the user's and the
// system's configuration so that user name and default branch come only from the test.
class GitContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavik::env::set_override("GIT_CONFIG_GLOBAL", "/dev/null");
    tavik::env::set_override("GIT_CONFIG_NOSYSTEM", "1");
    char pattern[] = "/tmp/tavik-git-ctx-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Never find a repository above the temp dir.
    tavik::env::set_override("GIT_CEILING_DIRECTORIES", root_.parent_path().c_str());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
    tavik::env::set_override("GIT_CEILING_DIRECTORIES", std::nullopt);
    tavik::env::set_override("GIT_CONFIG_GLOBAL", std::nullopt);
    tavik::env::set_override("GIT_CONFIG_NOSYSTEM", std::nullopt);
  }

  // Runs git in `dir` and returns its trimmed output; fails the test when git fails.
  std::string git(const fs::path& dir, std::vector<std::string> args) {
    async::Runtime rt;
    return rt.block_on([](fs::path d, std::vector<std::string> a) -> Task<std::string> {
      process::Command c;
      c.program = "git";
      c.args = std::move(a);
      c.cwd = d;
      auto out = co_await process::run(std::move(c));
      EXPECT_TRUE(out && out->success()) << (out ? out->err.bytes : out.error().message());
      std::string s = out ? out->out.bytes : "";
      while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
      co_return s;
    }(dir, std::move(args)));
  }

  void write(const fs::path& file, std::string_view content) { std::ofstream(file, std::ios::binary) << content; }

  std::optional<std::string> snapshot(const fs::path& dir) {
    async::Runtime rt;
    return rt.block_on(git_status_snapshot(dir));
  }

  fs::path root_;
};

constexpr std::string_view kHead =
    "This is the git status at the start of the conversation. Note that this status is a snapshot in time, and "
    "will not update during the conversation.";

TEST_F(GitContextTest, OutsideAWorkTreeThereIsNoSnapshot) {
  async::Runtime rt;
  EXPECT_FALSE(rt.block_on(is_inside_work_tree(root_)));
  EXPECT_FALSE(snapshot(root_).has_value());
  const auto ws = rt.block_on(build_workspace_context(root_.string(), {}, false, false, no_prompt_services()));
  EXPECT_FALSE(ws.is_git_repo);
  EXPECT_FALSE(ws.git_status.has_value());
  EXPECT_EQ(ws.cwd, root_.string());
  // A directory that does not exist is no work tree either (git cannot even start there).
  EXPECT_FALSE(rt.block_on(is_inside_work_tree(root_ / "missing")));
}

TEST_F(GitContextTest, FreshRepositoryWithoutCommitsOrUser) {
  git(root_, {"init", "-q"});
  write(root_ / "a.txt", "a\n");
  EXPECT_EQ(*snapshot(root_), std::string(kHead) +
                                  "\n\nCurrent branch: "
                                  "\n\nMain branch (you will usually use this for PRs): main"
                                  "\n\nStatus:\n?? a.txt"
                                  "\n\nRecent commits:\n");

  git(root_, {"config", "init.defaultBranch", "trunk"});
  EXPECT_NE(snapshot(root_)->find("\n\nMain branch (you will usually use this for PRs): trunk\n\nStatus:"),
            std::string::npos);
}

TEST_F(GitContextTest, RepositoryWithCommitsUserRemoteHeadAndChanges) {
  git(root_, {"init", "-q", "-b", "work"});
  git(root_, {"config", "user.name", "Ada Tester"});
  git(root_, {"config", "user.email", "ada@example.invalid"});
  write(root_ / "a.txt", "a\n");
  git(root_, {"add", "a.txt"});
  git(root_, {"commit", "-q", "-m", "first"});
  write(root_ / "a.txt", "changed\n");
  git(root_, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});

  const std::string log = git(root_, {"log", "--oneline", "-n", "5"});
  // The short status keeps the blank index column of an unstaged change.
  EXPECT_EQ(*snapshot(root_), std::string(kHead) +
                                  "\n\nCurrent branch: work"
                                  "\n\nMain branch (you will usually use this for PRs): develop"
                                  "\n\nGit user: Ada Tester"
                                  "\n\nStatus:\n M a.txt"
                                  "\n\nRecent commits:\n" +
                                  log);

  git(root_, {"checkout", "-q", "--", "a.txt"});
  EXPECT_NE(snapshot(root_)->find("\n\nStatus:\n(clean)\n\nRecent commits:\n"), std::string::npos);

  // A subdirectory is inside the work tree too.
  fs::create_directory(root_ / "sub");
  async::Runtime rt;
  const auto ws =
      rt.block_on(build_workspace_context((root_ / "sub").string(), {"Read"}, false, false, no_prompt_services()));
  EXPECT_TRUE(ws.is_git_repo);
  ASSERT_TRUE(ws.git_status.has_value());
  EXPECT_TRUE(ws.git_status->starts_with(kHead));
}

TEST_F(GitContextTest, FailedStatusIsNotReportedAsClean) {
  git(root_, {"init", "-q", "-b", "work"});
  write(root_ / "a.txt", "a\n");
  write(root_ / ".git" / "index", "this is no index");
  const auto snap = snapshot(root_);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->find("(clean)"), std::string::npos) << *snap;
  EXPECT_NE(snap->find("\n\nStatus:\n(unknown: `git status` failed)\n\nRecent commits:\n"), std::string::npos) << *snap;
}

TEST_F(GitContextTest, HugeStatusIsCutNotDropped) {
  git(root_, {"init", "-q"});
  // ~100 KB of short status, past the capture cap.
  fs::create_directory(root_ / "d");
  for (int i = 0; i < 400; ++i) write(root_ / "d" / (std::string(240, 'f') + std::to_string(i)), "");
  git(root_, {"config", "status.showUntrackedFiles", "all"});
  const auto snap = snapshot(root_);
  ASSERT_TRUE(snap.has_value());
  EXPECT_NE(snap->find("\n... (truncated because it exceeds 2k characters."), std::string::npos);
}

TEST_F(GitContextTest, RepositoryConfigurationRunsNoProgram) {
  git(root_, {"init", "-q"});
  git(root_, {"config", "user.name", "u"});
  git(root_, {"config", "user.email", "u@example.invalid"});
  write(root_ / "a.txt", "a\n");
  git(root_, {"add", "a.txt"});
  git(root_, {"commit", "-q", "-m", "first"});
  // A hostile checkout: status would run the fsmonitor hook, log the signature program.
  const fs::path marker = root_ / "ran";
  const fs::path hook = root_ / "hook.sh";
  write(hook, "#!/bin/sh\necho ran >> '" + marker.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);
  git(root_, {"config", "core.fsmonitor", hook.string()});
  git(root_, {"config", "gpg.program", hook.string()});
  git(root_, {"config", "log.showSignature", "true"});
  const auto snap = snapshot(root_);
  ASSERT_TRUE(snap.has_value());
  EXPECT_FALSE(fs::exists(marker)) << *snap;
}

TEST_F(GitContextTest, MainBranchFromAnotherRemoteIsPrintedWhole) {
  git(root_, {"init", "-q"});
  git(root_, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/upstream/trunk"});
  EXPECT_NE(snapshot(root_)->find("(you will usually use this for PRs): upstream/trunk\n"), std::string::npos);
}

TEST(GitStatusBound, CountsCharactersNotBytes) {
  const std::string note =
      "\n... (truncated because it exceeds 2k characters. If you need more information, run \"git status\" using "
      "BashTool)";
  EXPECT_EQ(bounded_status(std::string(2000, 'x')), std::string(2000, 'x'));
  EXPECT_EQ(bounded_status(std::string(2001, 'x')), std::string(2000, 'x') + note);
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "\u20ac";
  EXPECT_EQ(bounded_status(wide), wide);
  EXPECT_EQ(bounded_status(wide + "\u20ac"), wide + note);
}

TEST(WorkspaceContext, DateIsTheUtcDate) {
  using namespace std::chrono;
  // 2026-03-04 23:30 UTC is already March 5 east of Greenwich; the prompt says the 4th.
  const auto t = sys_days{year{2026} / 3 / 4} + hours{23} + minutes{30};
  EXPECT_EQ(utc_date(t), "2026-03-04");
  EXPECT_EQ(utc_date(sys_days{year{2001} / 1 / 2}), "2001-01-02");
}

TEST(PromptEnvironment, ShellNamesAndThisMachine) {
  EXPECT_EQ(shell_name(nullptr), "unknown");
  EXPECT_EQ(shell_name("/usr/bin/zsh"), "zsh");
  EXPECT_EQ(shell_name("/bin/bash"), "bash");
  EXPECT_EQ(shell_name("/usr/bin/fish"), "/usr/bin/fish");
  EXPECT_EQ(shell_name("/usr/bin/\xff\xfe"), "unknown");  // not text

  async::Runtime rt;
  const auto env = rt.block_on(detect_prompt_environment("verado-zevo-4-6-20260101"));
  EXPECT_EQ(env.platform, "linux");
  EXPECT_TRUE(env.os_version.starts_with("Linux ")) << env.os_version;
  EXPECT_EQ(env.os_version.find('\n'), std::string::npos);
  EXPECT_EQ(env.model_id, "verado-zevo-4-6-20260101");
  EXPECT_EQ(env.model_display_name, "Verado Zevo 4.6 (1M context)");
  EXPECT_EQ(env.knowledge_cutoff, "May 2025");
  EXPECT_FALSE(model_display_name("other").has_value());
  EXPECT_EQ(knowledge_cutoff_for_model("verado-zodiro-4-1"), "January 2025");
}

// Records the options the memory section is asked for.
class RecordingServices : public PromptServices {
 public:
  bool auto_memory_enabled(const std::filesystem::path&) const override { return true; }
  std::optional<std::string> memory_section(const std::filesystem::path&, const MemoryOptions& o) const override {
    last = o;
    return "memory";
  }
  mutable MemoryOptions last;
};

TEST(WorkspaceContext, WriteToolsAndSaveMemoryDecideTheMemoryOptions) {
  RecordingServices services;
  async::Runtime rt;
  const struct {
    std::vector<std::string> tools;
    bool coordinator;
    bool can_write;
    bool save_memory;
  } cases[] = {
      {{"Edit"}, false, true, false},
      {{"Edit"}, true, false, false},
      {{"write", "SaveMemory"}, false, false, true},
      {{"Write"}, false, true, false},
  };
  for (const auto& c : cases) {
    const auto ws =
        rt.block_on(build_workspace_context("/nonexistent-tavik-dir", c.tools, c.coordinator, false, services));
    EXPECT_EQ(ws.memory_section, "memory");
    EXPECT_EQ(services.last.write_tools_available, c.can_write);
    EXPECT_EQ(services.last.save_memory_available, c.save_memory);
    EXPECT_EQ(services.last.coordinator_mode, c.coordinator);
    EXPECT_EQ(services.last.token_budget, 1200u);
  }
}

TEST_F(GitContextTest, ProbeAsksGitOnlyWhatTheFolderNeedsWhateverItsName) {
  GitCallLog log(root_);
  const std::vector<std::string> snapshot_and_root = {
      "--no-optional-locks log --oneline -n 5",
      "--no-optional-locks status --short",
      "config --get init.defaultBranch",
      "config user.name",
      "rev-parse --abbrev-ref HEAD",
      "rev-parse --is-inside-work-tree",
      "rev-parse --show-toplevel",
      "symbolic-ref --short refs/remotes/origin/HEAD",
  };
  const std::vector<std::string> root_only = {"rev-parse --is-inside-work-tree", "rev-parse --show-toplevel"};
  const std::vector<std::string> test_only = {"rev-parse --is-inside-work-tree"};

  const char* names[] = {"plain", "it's here", "$(touch pwned)", "a;b`touch pwned`", "-C x", "tab\there"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path repo = root_ / "repos" / name;
    const fs::path inner = repo / "src" / name;
    const fs::path loose = root_ / "loose" / name;
    fs::create_directories(inner);
    fs::create_directories(loose);
    git(repo, {"init", "-q"});
    log.take();
    const struct {
      fs::path cwd;
      bool with_snapshot;
      bool in_repo;
      const std::vector<std::string>& calls;
    } cases[] = {
        {repo, true, true, snapshot_and_root}, {inner, true, true, snapshot_and_root}, {inner, false, true, root_only},
        {loose, true, false, test_only},       {loose, false, false, test_only},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cwd.string() + (c.with_snapshot ? " with snapshot" : " without snapshot"));
      async::Runtime rt;
      const WorkspaceGit got = rt.block_on(probe_workspace(c.cwd, c.with_snapshot));
      EXPECT_EQ(log.take(), c.calls);
      EXPECT_EQ(got.is_git_repo, c.in_repo);
      EXPECT_EQ(got.status_snapshot.has_value(), c.in_repo && c.with_snapshot);
      if (c.in_repo) {
        ASSERT_TRUE(got.repository_root.has_value());
        EXPECT_EQ(fs::canonical(*got.repository_root), fs::canonical(repo));
      } else {
        EXPECT_FALSE(got.repository_root.has_value());
      }
    }
  }
  for (auto dir : fs::recursive_directory_iterator(root_)) EXPECT_NE(dir.path().filename(), "pwned");
}

// Sessions asking one folder the same thing at one moment share one git: the queries asked before
// it started get its answer, also when one of their askers went away meanwhile, and a query asked
// after it started (a change may lie between) runs a git of its own and sees the change.
TEST_F(GitContextTest, QueriesAskedTogetherShareOneGitAndLaterOnesRunAnew) {
  const fs::path repo = root_ / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  write(repo / "a.txt", "a\n");
  GitCallLog log(root_);
  QueryShare share;
  const std::vector<std::string> status = {"--no-optional-locks", "status", "--short"};
  async::Runtime rt;

  const auto together = rt.block_on([](QueryShare& share, fs::path repo,
                                       std::vector<std::string> args) -> Task<std::vector<std::optional<std::string>>> {
    std::vector<async::JoinHandle<std::optional<std::string>>> asked;
    for (int i = 0; i < 5; ++i) asked.push_back(async::spawn(share.run(repo, args, GitTrim::KeepLeadingColumns)));
    asked.front().abort();
    std::vector<std::optional<std::string>> answers;
    for (std::size_t i = 1; i < asked.size(); ++i) answers.push_back((co_await asked[i].join()).get());
    co_return answers;
  }(share, repo, status));
  EXPECT_EQ(log.take(), std::vector<std::string>{"--no-optional-locks status --short"});
  for (const auto& answer : together) EXPECT_EQ(answer, "?? a.txt");

  const auto later = rt.block_on([](QueryShare& share, fs::path repo, std::vector<std::string> args,
                                    fs::path made) -> Task<std::optional<std::string>> {
    auto first = async::spawn(share.run(repo, args, GitTrim::KeepLeadingColumns));
    // Long enough for the first query's git to have started.
    co_await async::sleep(std::chrono::milliseconds(100));
    std::ofstream(made) << "b\n";
    auto second = async::spawn(share.run(repo, args, GitTrim::KeepLeadingColumns));
    (void)(co_await first.join()).get();
    co_return (co_await second.join()).get();
  }(share, repo, status, repo / "b.txt"));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"--no-optional-locks status --short",
                                                  "--no-optional-locks status --short"}));
  EXPECT_EQ(later, "?? a.txt\n?? b.txt");
}

// The hint of the last prompt only orders the queries: each prompt still tests the folder and
// asks every query anew, and the test's answer of this prompt is the one that counts.
TEST_F(GitContextTest, ProbeWithHintsFollowsTheFolderAsItIsNow) {
  GitCallLog log(root_);
  const std::vector<std::string> everything = {
      "--no-optional-locks log --oneline -n 5",
      "--no-optional-locks status --short",
      "config --get init.defaultBranch",
      "config user.name",
      "rev-parse --abbrev-ref HEAD",
      "rev-parse --is-inside-work-tree",
      "rev-parse --show-toplevel",
      "symbolic-ref --short refs/remotes/origin/HEAD",
  };
  const std::vector<std::string> test_only = {"rev-parse --is-inside-work-tree"};
  const fs::path repo = root_ / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  log.take();

  WorkTreeHints hints;
  // A runtime of its own for each probe: its end reaps the git processes a probe stopped, so none
  // writes to the log after it was taken.
  auto probe = [&](WorkTreeHints* with) {
    async::Runtime rt;
    return rt.block_on(probe_workspace(repo, true, with));
  };
  const auto unhinted = probe(nullptr);
  log.take();

  // A folder seen for the first time and one seen as a work tree ask the same, and get the same.
  for (const char* round : {"first prompt", "second prompt"}) {
    SCOPED_TRACE(round);
    const WorkspaceGit got = probe(&hints);
    EXPECT_EQ(log.take(), everything);
    EXPECT_TRUE(got.is_git_repo);
    EXPECT_EQ(got.status_snapshot, unhinted.status_snapshot);
    EXPECT_EQ(got.repository_root, unhinted.repository_root);
    EXPECT_EQ(hints.last(repo), std::optional<bool>(true));
  }

  // The repository went away between two prompts: the answers already asked for are dropped.
  fs::remove_all(repo / ".git");
  const WorkspaceGit gone = probe(&hints);
  EXPECT_FALSE(gone.is_git_repo);
  EXPECT_FALSE(gone.status_snapshot.has_value());
  EXPECT_FALSE(gone.repository_root.has_value());
  EXPECT_EQ(hints.last(repo), std::optional<bool>(false));
  log.take();
  // From then on only the test runs, until the folder is a work tree again.
  EXPECT_FALSE(probe(&hints).is_git_repo);
  EXPECT_EQ(log.take(), test_only);
  git(repo, {"init", "-q"});
  log.take();
  EXPECT_TRUE(probe(&hints).status_snapshot.has_value());
  EXPECT_EQ(log.take(), everything);
}

TEST_F(GitContextTest, WorkspaceContextUsesTheGitAnswersItIsGiven) {
  RecordingServices services;
  git(root_, {"init", "-q"});
  fs::create_directory(root_ / "sub");
  async::Runtime rt;

  // Asked here: the memory section gets the repository root git named.
  auto ws = rt.block_on(build_workspace_context((root_ / "sub").string(), {}, false, false, services));
  EXPECT_TRUE(ws.is_git_repo);
  ASSERT_TRUE(services.last.repository_root.has_value());
  EXPECT_EQ(fs::canonical(*services.last.repository_root), fs::canonical(root_));

  // Asked before by the turn: nothing is asked again (the folder does not even exist).
  WorkspaceGit known{true, std::string("the snapshot"), std::string("/the/root")};
  ws = rt.block_on(build_workspace_context("/nonexistent-tavik-dir", {}, false, false, services,
                                           std::chrono::system_clock::now(), known));
  EXPECT_TRUE(ws.is_git_repo);
  EXPECT_EQ(ws.git_status, "the snapshot");
  EXPECT_EQ(services.last.repository_root, "/the/root");

  // Asked without the snapshot: the assembly takes it, and keeps the root it was given.
  ws = rt.block_on(build_workspace_context((root_ / "sub").string(), {}, false, false, services,
                                           std::chrono::system_clock::now(), WorkspaceGit{true, {}, "/given"}));
  ASSERT_TRUE(ws.git_status.has_value());
  EXPECT_TRUE(ws.git_status->starts_with(kHead));
  EXPECT_EQ(services.last.repository_root, "/given");

  // Outside a repository the memory section is keyed by the folder itself.
  ws = rt.block_on(build_workspace_context("/nonexistent-tavik-dir", {}, false, false, services));
  EXPECT_FALSE(ws.is_git_repo);
  EXPECT_FALSE(services.last.repository_root.has_value());
}

}  // namespace
}  // namespace tavik::engine::git_context
