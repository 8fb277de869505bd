// An implementation worker's delivery checked against a real git worktree: each way a worker can
// fall short, and what the record keeps when it does.
#include "coordinator/commit_validation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/async/runtime.hpp"
#include "support/shell_run.hpp"

namespace tavik::coordinator {
namespace {

namespace fs = std::filesystem;

// Runs a command in the given folder and returns its output without trailing line ends, so that a
// hash can be compared directly. A failing command is recorded as a test failure but does not stop
// the caller.
std::string sh(const fs::path& dir, const std::string& command) {
  // The redirect binds only to the last command of a chain; errors from earlier ones still show.
  const std::string line = "cd '" + dir.string() + "' && " + command + " 2>/dev/null";
  tavik::testing::ShellRun run = tavik::testing::run_shell(line);
  EXPECT_TRUE(run.succeeded()) << command;
  while (!run.out.empty() && (run.out.back() == '\n' || run.out.back() == '\r')) run.out.pop_back();
  return run.out;
}

class CommitValidation : public ::testing::Test {
 public:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel out of each other's folders.
    root_ = fs::temp_directory_path() / ("tavik-commit-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same name may have left, which would make the worktree
    // creation fail.
    fs::remove_all(root_);
    fs::create_directories(root_ / "repo");
    // The identity is set in the repository because a commit fails where git has none configured.
    // The worktree sits beside the repository on branch "work" and starts at the same commit as
    // main.
    sh(root_ / "repo",
       "git init -q -b main && git config user.email t@t && git config user.name t && "
       "echo one > a.txt && git add a.txt && git commit -qm init && "
       "git worktree add -q -b work ../wt");
    base_ = sh(root_ / "wt", "git rev-parse HEAD");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A record that is complete apart from what the validation itself finds: HEAD, status and commit
  // hash are left unset.
  tool::WorktreeOutcome record() const {
    tool::WorktreeOutcome o;
    o.worktree_path = (root_ / "wt").string();
    o.worktree_branch = "work";
    o.base_commit = base_;
    o.validation_status = "pending";
    return o;
  }
  // The -a flag is enough because a.txt is already tracked. Returns the full hash of the new HEAD.
  std::string commit() { return sh(root_ / "wt", "echo two >> a.txt && git commit -qam work && git rev-parse HEAD"); }

  // Folds the outcome into one string, "passed" or the error message, for direct comparison. The
  // coroutine works on the caller's record, which is complete once block_on returns.
  std::string validate(tool::WorktreeOutcome& o, std::optional<std::string> reported) {
    async::Runtime rt;
    Status st = rt.block_on(validate_implementation_commit(o, std::move(reported)));
    return st ? std::string("passed") : st.error().message();
  }

  fs::path root_;
  std::string base_;
};

TEST_F(CommitValidation, AReportedCommitCountsOnlyAsSevenOrMoreDigitsThatBeginHead) {
  const std::string head = commit();
  struct Row {
    const char* name;
    std::string reported;
    bool passes;
  };
  std::string upper = head.substr(0, 12);
  // The cast matters: toupper is undefined for a negative char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The rows meet at seven digits. The row with a blank is seven characters long but holds six
  // digits, so length alone does not pass, and the base commit is a well-formed full hash that
  // simply is not HEAD.
  const std::vector<Row> rows = {
      {"the full hash", head, true},
      {"seven digits", head.substr(0, 7), true},
      {"twelve digits in capitals", upper, true},
      {"six digits", head.substr(0, 6), false},
      {"one digit", head.substr(0, 1), false},
      {"longer than HEAD", head + "0", false},
      {"another commit", base_, false},
      {"seven digits with a blank", " " + head.substr(0, 6), false},
      {"not hexadecimal", "zzzzzzz", false},
  };
  for (const auto& row : rows) {
    // The validation writes into the record, so each row needs a new one; the worktree is left as
    // it was and one commit serves them all.
    tool::WorktreeOutcome o = record();
    const std::string got = validate(o, row.reported);
    if (row.passes) {
      EXPECT_EQ(got, "passed") << row.name;
      EXPECT_EQ(o.commit_hash, head) << row.name;  // the full hash, whatever was reported
    } else {
      EXPECT_EQ(got, "implementation commit validation failed: report commit hash " + row.reported +
                         " does not match runtime HEAD " + head)
          << row.name;
      // On a mismatch the record keeps the claim word for word, not the real hash.
      EXPECT_EQ(o.commit_hash, row.reported) << row.name;
    }
    // HEAD and the clean state are known even for a rejected report, because the report is checked
    // last.
    EXPECT_EQ(o.head_commit, head) << row.name;
    EXPECT_EQ(o.dirty_after_commit, false) << row.name;
  }
}

TEST_F(CommitValidation, TheFirstShortfallIsReportedAndTheRecordKeepsWhatWasFoundBeforeIt) {
  struct Row {
    const char* name;
    std::function<void(CommitValidation&, tool::WorktreeOutcome&)> arrange;
    std::optional<std::string> reported;  // "HEAD": the worktree's HEAD
    std::string expected;
    bool head_known;
    bool status_known;
  };
  // The rows follow the order of the checks: missing fields, branch, progress beyond the base,
  // ancestry, clean tree, reported hash. The paths built here stay right although the folders are
  // recreated for each row, since the name does not change within a test.
  const std::vector<Row> rows = {
      {"no path", [](auto&, auto& o) { o.worktree_path.reset(); }, "HEAD",
       "missing worktree_path for implementation validation", false, false},
      {"no branch", [](auto&, auto& o) { o.worktree_branch.reset(); }, "HEAD",
       "missing worktree_branch for implementation validation", false, false},
      {"no base", [](auto&, auto& o) { o.base_commit.reset(); }, "HEAD",
       "missing base_commit for implementation validation", false, false},
      {"still on the base commit", [](auto&, auto&) {}, "HEAD",
       "implementation commit validation failed: HEAD did not advance beyond base commit", true, false},
      {"on another branch, before the base check",
       [](auto& t, auto&) { sh(t.root_ / "wt", "git checkout -q -b elsewhere"); }, "HEAD",
       "implementation commit validation failed: current branch `elsewhere` does not match required branch `work`",
       true, false},
      {"a history that left the base behind",
       [](auto& t, auto&) {
         // An orphan branch keeps the index, so the commit has content but no parent. The old
         // "work" has to be deleted before the new branch can take its name; without the rename
         // the branch check would fail first and ancestry would not be reached.
         sh(t.root_ / "wt",
            "git checkout -q --orphan fresh && git commit -qm other && git branch -q -D work && "
            "git branch -q -m work");
       },
       "HEAD", "", true, false},
      {"an untracked file left behind",
       [](auto& t, auto&) {
         // The commit comes first so that HEAD has advanced and the untracked file is the only
         // thing wrong.
         t.commit();
         std::ofstream(t.root_ / "wt" / "new.txt") << "x";
       },
       "HEAD", "implementation commit validation failed: worktree has uncommitted changes after commit:\n?? new.txt",
       true, true},
      {"a report naming no commit", [](auto& t, auto&) { t.commit(); }, std::nullopt,
       "implementation commit validation failed: report file did not contain a commit hash", true, true},
      {"a worktree folder gone before the check", [](auto& t, auto&) { fs::remove_all(t.root_ / "wt"); },
       "abcdef0", "failed to spawn git in " + (root_ / "wt").string(), false, false},
  };
  for (const auto& row : rows) {
    // The framework prepares the fixture once per test, but the rows rewrite or delete the
    // worktree, so it is rebuilt by hand for each.
    TearDown();
    SetUp();
    tool::WorktreeOutcome o = record();
    row.arrange(*this, o);
    std::optional<std::string> reported = row.reported;
    // Resolved after the arrangement, which may have moved HEAD. The row without a folder gives a
    // literal hash instead, as git could not be asked there.
    if (reported == "HEAD") reported = sh(root_ / "wt", "git rev-parse HEAD");
    std::string expected = row.expected;
    // Empty marks the message that contains hashes, which exist only once this row's repository
    // has been built and arranged.
    if (expected.empty()) {
      expected = "implementation commit validation failed: base commit " + base_ + " is not an ancestor of HEAD " +
                 sh(root_ / "wt", "git rev-parse HEAD");
    }
    EXPECT_EQ(validate(o, reported), expected) << row.name;
    // HEAD is recorded as soon as it is read, so it survives each later failure; it stays empty
    // when a field is missing or the folder is gone.
    EXPECT_EQ(o.head_commit.has_value(), row.head_known) << row.name;
    EXPECT_EQ(o.status_output.has_value(), row.status_known) << row.name;
    EXPECT_EQ(o.validation_status, "pending") << row.name;  // the spawner's to set
  }
}

}  // namespace
}  // namespace tavik::coordinator
