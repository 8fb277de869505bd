// The scan's tasks on real trees: git repositories (tracked, untracked, a submodule), plain
// folders with and without ripgrep, stand-in gits that hang or flood, the root seed, and the
// native walk against git's own listing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <variant>

#include "platform/async/runtime.hpp"
#include "scan_test_support.hpp"
#include "support/temp_dir.hpp"
#include "tui/scan/native_walk.hpp"
#include "tui/scan/scan_tasks.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_run.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;
using tavik::testing::TempDir;
using testing::all_paths;
using testing::drain;
using testing::script;

// Wraps the text in single quotes, where the shell leaves everything but a quote alone. A quote
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string sh(const fs::path& dir, const std::string& command) {
  // The cd is joined with &&, so if the folder is missing git does not run in the test's own
  // working directory.
  const std::string line = "cd " + shell_quote(dir.string()) +
                           " && env -u XDG_CONFIG_HOME HOME=" + shell_quote(dir.string()) +
                           " GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t "
                           "GIT_COMMITTER_EMAIL=t@t " +
                           command + " 2>/dev/null";
  return tavik::testing::shell_output(line);
}

// Gives the folder rather than the program, because the value ends up in ripgrep.path, which is a
// search path.
std::optional<std::string> system_rg() {
  for (const char* p : {"/usr/bin/rg", "/usr/local/bin/rg", "/bin/rg"})
    if (fs::exists(p)) return std::string(fs::path(p).parent_path());
  return std::nullopt;
}

// A scan environment that finds no rg unless `rg_dir` is given, and no global git files.
ScanEnvironment env_with(const fs::path& home, std::optional<std::string> rg_dir) {
  ScanEnvironment env;
  // Without a value no PATH is handed to the lookup, and the program path stays unset too, so
  // there are no shipped copies to find.
  env.ripgrep.path = rg_dir;
  env.git.home = home.string();
  env.untracked_delay = std::chrono::milliseconds(0);
  return env;
}

// The end-of-phase message of a tracked run, as text.
std::string phase_end(const std::vector<FileScanUpdate>& updates) {
  std::string out;
  // Counted apart from the text, since a second end message would overwrite the first in out and
  // go unnoticed.
  int ends = 0;
  for (const auto& u : updates) {
    if (std::holds_alternative<ScanComplete>(u)) out = "Complete", ++ends;
    if (const auto* f = std::get_if<ScanFailed>(&u)) out = "Failed: " + f->message, ++ends;
    if (const auto* t = std::get_if<ScanTimedOut>(&u)) out = "TimedOut: " + t->phase, ++ends;
  }
  EXPECT_EQ(ends, 1) << "exactly one end-of-phase message";
  if (!updates.empty()) {
    // Given exactly one end message, a tracked batch in last place must have been sent after it.
    const auto& last = updates.back();
    EXPECT_FALSE(std::holds_alternative<TrackedFiles>(last)) << "no tracked batch after the phase's end";
  }
  return out;
}

// Runs the listing to its end before reading anything, so the channel has to hold the whole run,
// up to 100000 paths in the flood test. The messages come back in the order they were sent, which
// phase_end relies on.
std::vector<FileScanUpdate> tracked(const fs::path& root, const ScanEnvironment& env) {
  auto [tx, rx] = async::channel<FileScanUpdate>();
  async::Runtime rt;
  rt.block_on(list_tracked(root, tx, env));
  return drain(rx);
}

// Drops order and folds duplicates; tests that care about either compare the vector or its size as
// well.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(ScanTasks, AGitRepositoryListsTrackedFilesWithSubmodulesAndUntrackedOnesApart) {
  TempDir dir("scan-git");
  const fs::path sub = dir.path() / "subrepo";
  const fs::path repo = dir.path() / "repo";
  dir.write("subrepo/inner.txt", "x");
  // The inner repository needs a commit before the outer one can add it as a submodule.
  sh(sub, "git init -q . && git add . && git commit -qm s");
  dir.write("repo/src/main.c", "x");
  dir.write("repo/.gitignore", "*.log\n");
  // By default git refuses to clone a submodule from a local path, so the file protocol is allowed
  // for this one command.
  sh(repo, "git init -q . && git -c protocol.file.allow=always submodule add -q " + shell_quote(sub.string()) +
               " mod && git add . && git commit -qm r");
  // Written after the commit, so both files are untracked; *.log hides the second one from the
  // untracked listing.
  dir.write("repo/new.txt", "x");
  dir.write("repo/noise.log", "x");
  // Without a checked-out submodule the listing below would fail for a reason that has nothing to
  // do with the scan.
  ASSERT_TRUE(fs::exists(repo / "mod/inner.txt"));

  const ScanEnvironment env = env_with(dir.path(), std::nullopt);
  auto updates = tracked(repo, env);
  EXPECT_EQ(phase_end(updates), "Complete");
  // .gitmodules was made by the submodule command. The submodule's file appears under its mount
  // path, and mod itself is not listed as a file.
  EXPECT_EQ(as_set(all_paths(updates)),
            (std::set<std::string>{".gitignore", ".gitmodules", "mod/inner.txt", "src/main.c"}));

  auto [tx, rx] = async::channel<FileScanUpdate>();
  async::Runtime rt;
  rt.block_on(list_untracked(repo, tx, env));
  auto untracked = drain(rx);
  // One batch and nothing more: unlike the tracked run, this one sends no end-of-phase message.
  ASSERT_EQ(untracked.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<UntrackedFiles>(untracked[0]));
  EXPECT_EQ(std::get<UntrackedFiles>(untracked[0]).paths, (std::vector<std::string>{"new.txt"}));
}

TEST(ScanTasks, APlainFolderFallsBackToRipgrepThenToTheNativeWalk) {
  const auto rg = system_rg();
  if (!rg) GTEST_SKIP() << "ripgrep is not installed";
  TempDir dir("scan-plain");
  const fs::path root = dir.path() / "ws";
  dir.write("ws/a.txt", "x");
  dir.write("ws/src/b.rs", "x");
  dir.write("ws/node_modules/m.js", "x");
  dir.write("ws/.ignore", "skip.me\n");
  dir.write("ws/skip.me", "x");
  // git fails here (no repository above the temporary directory is assumed; a stand-in makes sure).
  const std::string no_git = script(dir.path() / "bin/git", "exit 128");
  ScanEnvironment env = env_with(dir.path(), *rg);
  env.git_program = no_git;
  auto with_rg = tracked(root, env);
  EXPECT_EQ(phase_end(with_rg), "Complete");
  // rg lists hidden files (and honours .ignore); the walk below leaves hidden names out.
  EXPECT_EQ(as_set(all_paths(with_rg)), (std::set<std::string>{".ignore", "a.txt", "src/b.rs"}));

  // A search path without rg moves the scan on to the native walk. The walk leaves out .ignore as
  // hidden but still obeys it, so skip.me stays away.
  env.ripgrep.path = std::string("/nonexistent");
  auto walked = tracked(root, env);
  EXPECT_EQ(phase_end(walked), "Complete");
  EXPECT_EQ(as_set(all_paths(walked)), (std::set<std::string>{"a.txt", "src/b.rs"}));

  // An empty git listing is a reason to fall back too.
  env.git_program = script(dir.path() / "bin/empty-git", "exit 0");
  // rg is back on the path, so .ignore in the result below shows that rg answered and not the
  // walk.
  env.ripgrep.path = *rg;
  auto after_empty = tracked(root, env);
  EXPECT_EQ(phase_end(after_empty), "Complete");
  EXPECT_EQ(as_set(all_paths(after_empty)), (std::set<std::string>{".ignore", "a.txt", "src/b.rs"}));
}

TEST(ScanTasks, AFloodingGitIsCutAtItsCapAndAHangingOneTimesOut) {
  TempDir dir("scan-fake-git");
  const fs::path root = dir.path() / "ws";
  dir.write("ws/real.txt", "x");
  ScanEnvironment env = env_with(dir.path(), std::nullopt);

  // Prints f1 to f100001, one line more than the cap. The first 100000 are kept in order and the
  // run still counts as complete, so the last path is f100000.
  env.git_program = script(dir.path() / "bin/flood-git", "seq 1 100001 | sed 's/^/f/'");
  auto flood = tracked(root, env);
  EXPECT_EQ(phase_end(flood), "Complete");
  const auto paths = all_paths(flood);
  EXPECT_EQ(paths.size(), 100000u);
  EXPECT_EQ(paths.back(), "f100000");

  // Prints a name before it hangs, to show what becomes of partial output. With exec the sleep
  // takes over the script's own process, so killing that process leaves no sleep behind.
  env.git_program = script(dir.path() / "bin/hang-git", "echo early.txt; exec sleep 60");
  const auto started = std::chrono::steady_clock::now();
  auto hung = tracked(root, env);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that git was given its time, with a little slack for timers; the upper
  // one lies far below the 60 seconds of the sleep, so the scan did not wait for it.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(15));
  // git ran out of time; rg is missing; the walk lists the folder.
  EXPECT_EQ(phase_end(hung), "Complete");
  // early.txt is missing: what a timed-out git had already printed is thrown away, not mixed with
  // the walk's files.
  EXPECT_EQ(all_paths(hung), (std::vector<std::string>{"real.txt"}));
}

TEST(ScanTasks, EveryStepFailingEndsWithOneFailureNamingEach) {
  TempDir dir("scan-fail");
  ScanEnvironment env = env_with(dir.path(), std::nullopt);
  env.git_program = script(dir.path() / "bin/git", "exit 128");
  // The root does not exist, so the native walk fails as well, after git's status 128 and the
  // missing rg.
  auto updates = tracked(dir.path() / "missing", env);
  const std::string end = phase_end(updates);
  // The checks follow the order of the attempts: git, then rg, then the walk, each with its own
  // reason in brackets.
  EXPECT_TRUE(end.starts_with("Failed: git ls-files failed (")) << end;
  EXPECT_NE(end.find("); rg --files failed (rg not found: "), std::string::npos) << end;
  EXPECT_NE(end.find("); native walker failed ("), std::string::npos) << end;
  EXPECT_TRUE(end.ends_with("but global text search requires rg.")) << end;
}

TEST(ScanTasks, TheRootSeedNamesTheRootsOwnEntries) {
  TempDir dir("scan-seed");
  // Starting at 1000 gives every name four digits, f1000 to f1299, so sorting by name is also
  // sorting by number.
  for (int i = 0; i < 300; ++i) dir.write("many/f" + std::to_string(1000 + i), "");
  auto seed = [](const fs::path& root) {
    auto [tx, rx] = async::channel<FileScanUpdate>();
    async::Runtime rt;
    rt.block_on(root_seed(root, tx));
    return drain(rx);
  };
  auto many = seed(dir.path() / "many");
  ASSERT_EQ(many.size(), 1u);
  const auto& s = std::get<RootSeed>(many[0]);
  EXPECT_TRUE(s.directories.empty());
  // 300 files meet a limit of 256, and what is kept must be sorted.
  EXPECT_EQ(s.files.size(), 256u);
  EXPECT_TRUE(std::is_sorted(s.files.begin(), s.files.end()));

  dir.write("mixed/src/a", "");
  dir.write("mixed/.git/HEAD", "");
  dir.write("mixed/node_modules/x", "");
  dir.write("mixed/.env", "");
  dir.write("mixed/Cargo.toml", "");
  // A link to a directory is reported neither as a directory nor as a file. The hidden .env is
  // kept, while .git and node_modules are skipped by name.
  fs::create_directory_symlink(dir.path() / "many", dir.path() / "mixed/link");
  auto mixed = seed(dir.path() / "mixed");
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(std::get<RootSeed>(mixed[0]).directories, (std::vector<std::string>{"src"}));
  EXPECT_EQ(std::get<RootSeed>(mixed[0]).files, (std::vector<std::string>{".env", "Cargo.toml"}));

  fs::create_directories(dir.path() / "empty");
  // A root without entries sends no message at all, rather than a seed with two empty lists.
  EXPECT_TRUE(seed(dir.path() / "empty").empty());
}

// git quotes names that hold a backslash, a quote or a control byte even with core.quotepath=false;
// the index must get the names on disk, or a mention would point at a file that does not exist.
TEST(ScanTasks, NamesGitQuotesArriveAsTheyAreOnDisk) {
  TempDir dir("scan-git-names");
  const fs::path repo = dir.path() / "repo";
  // Each name tests a different escape. The one with a line break would arrive as two paths,
  // "line" and "break.txt", if the listing were split at newlines.
  const std::vector<std::string> committed = {"a\\b.txt",      "say \"hi\".txt",     "line\nbreak.txt", "tab\there.txt",
                                              "caf\u00e9.txt", "back\\slash/in.txt", "plain.txt"};
  const std::vector<std::string> loose = {"new\\one.txt", "\"quoted\".txt", "ünï\\x.txt"};
  for (const auto& f : committed) dir.write("repo/" + f, "x");
  sh(repo, "git init -q . && git add . && git commit -qm names");
  // Written after the commit, so that these reach the index through list_untracked and not through
  // the tracked run.
  for (const auto& f : loose) dir.write("repo/" + f, "x");
  // The case is live only while this git still quotes such names.
  ASSERT_NE(sh(repo, "git -c core.quotepath=false ls-files").find("\"a\\\\b.txt\""), std::string::npos);

  const ScanEnvironment env = env_with(dir.path(), std::nullopt);
  auto updates = tracked(repo, env);
  EXPECT_EQ(phase_end(updates), "Complete");
  EXPECT_EQ(as_set(all_paths(updates)), as_set(committed));

  auto [tx, rx] = async::channel<FileScanUpdate>();
  async::Runtime rt;
  rt.block_on(list_untracked(repo, tx, env));
  EXPECT_EQ(as_set(all_paths(drain(rx))), as_set(loose));
}

// The native walk lists what git lists as tracked or untracked-and-not-ignored, minus the hidden
// entries and the skipped directories it leaves out on purpose.
TEST(NativeWalk, MatchesGitsListingOnAGeneratedTree) {
  TempDir dir("scan-walk-git");
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  sh(repo, "git init -q .");
  const char* files[] = {"a.txt",
                         "a.log",
                         "keep.log",
                         "build/out.o",
                         "build/keep.txt",
                         "src/x.c",
                         "src/x.h",
                         "src/gen/y.c",
                         "src/a.log",
                         "docs/g.md",
                         "docs/sub/d.md",
                         "logs/2024/z.log",
                         "deep/a/b/c/d.txt",
                         "target/t.o",
                         "node_modules/m/i.js",
                         ".hidden/h.txt",
                         ".env",
                         "space dir/f g.txt",
                         "ünï/cödé.txt"};
  for (const char* f : files) dir.write(std::string("repo/") + f, "x\n");
  // The order of the rules matters: keep.log is let back in after *.log, but build/keep.txt is
  // not, because build/ shuts out the whole folder. The leading '/' ties docs/sub to the root.
  dir.write("repo/.gitignore", "*.log\n!keep.log\nbuild/\n/docs/sub\n");
  dir.write("repo/src/.gitignore", "gen/\n*.h\n");
  // The first rule lets .txt files in again, yet deep/a/b/c/d.txt stays ignored: its folder c is
  // excluded, and git does not re-include a file below an excluded folder.
  dir.write("repo/deep/.gitignore", "!*.txt\n**/c/\n");
  // The repository's private exclude file counts too, so a.txt is left out although no .gitignore
  // names it.
  dir.write("repo/.git/info/exclude", "a.txt\n");
  sh(repo, "git add src/x.c && git commit -qm one");

  std::set<std::string> expected;
  // -c lists tracked files and -o the others. With quotepath off, names such as ünï/cödé.txt are
  // printed as they are and not as octal escapes.
  const std::string listed = sh(repo, "git -c core.quotepath=false ls-files -co --exclude-standard");
  for (std::size_t start = 0; start < listed.size();) {
    const std::size_t nl = listed.find('\n', start);
    const std::string p = listed.substr(start, nl - start);
    start = nl + 1;
    bool hidden = false;
    // Looks at every part of the path, so a file is dropped when any folder above it is hidden or
    // skipped, as with .hidden/h.txt and target/t.o.
    for (const auto& part : fs::path(p)) {
      const std::string s = part.string();
      hidden = hidden || s.starts_with(".") || s == "target" || s == "node_modules";
    }
    if (!hidden) expected.insert(p);
  }
  // If git failed, its listing would be empty, and a walk that found nothing would then pass.
  ASSERT_FALSE(expected.empty());

  auto [tx, rx] = async::channel<FileScanUpdate>();
  walk::GitEnvironment git;
  // The same home that sh gives git, so both sides see the same global ignore settings.
  git.home = dir.path().string();
  ScanStepResult r = walk_native_blocking(repo, tx, 20000, git);
  ASSERT_TRUE(std::holds_alternative<ScanListing>(r));
  const auto got = all_paths(drain(rx));
  // Compared before the set is built, where a path sent twice would disappear.
  EXPECT_EQ(got.size(), std::get<ScanListing>(r).emitted);
  EXPECT_EQ(as_set(got), expected);
}

TEST(NativeWalk, LinksUnreadableFoldersAndTheCap) {
  TempDir dir("scan-walk-links");
  const fs::path root = dir.path() / "ws";
  dir.write("ws/in.txt", "x");
  dir.write("ws/sub/deep.txt", "x");
  dir.write("outside/o.txt", "x");
  fs::create_symlink(root / "in.txt", root / "to-in.txt");
  fs::create_symlink(dir.path() / "outside/o.txt", root / "to-out.txt");
  fs::create_directory_symlink(dir.path() / "outside", root / "to-out-dir");

  // Each call walks the folder afresh on its own channel, so links made between calls take effect
  // and no earlier results are left over.
  auto walk = [&](std::size_t cap) {
    auto [tx, rx] = async::channel<FileScanUpdate>();
    ScanStepResult r = walk_native_blocking(root, tx, cap, walk::GitEnvironment{});
    return std::make_pair(r, all_paths(drain(rx)));
  };
  // A link to a file counts as a file, wherever the file lies; what a link to a directory inside
  // the workspace holds is listed under the link's path, one leading out of it is not walked.
  fs::create_directory_symlink(root / "sub", root / "to-sub");
  auto [r, got] = walk(20000);
  ASSERT_TRUE(std::holds_alternative<ScanListing>(r));
  const std::set<std::string> expected = {"in.txt", "sub/deep.txt", "to-in.txt", "to-out.txt", "to-sub/deep.txt"};
  EXPECT_EQ(as_set(got), expected);

  // The cap: exactly as many as allowed, then capped.
  auto [capped, some] = walk(2);
  ASSERT_TRUE(std::holds_alternative<ScanListing>(capped));
  EXPECT_TRUE(std::get<ScanListing>(capped).capped);
  EXPECT_EQ(some.size(), 2u);
  // With a cap of 0 the walk is capped without sending a path.
  auto [none, nothing] = walk(0);
  EXPECT_TRUE(std::get<ScanListing>(none).capped);
  EXPECT_TRUE(nothing.empty());
  // A cap equal to the number of files is not reported as reached: capped means that more was left
  // to list, not that the limit was met.
  auto [all, every] = walk(expected.size());
  EXPECT_FALSE(std::get<ScanListing>(all).capped);
  EXPECT_EQ(every.size(), expected.size());

  // A link that leads nowhere, and a directory that cannot be read, end the walk with the error.
  auto failure = [](const ScanStepResult& result) -> std::string {
    // The error sits two variants deep. Any other outcome gives a text that matches none of the
    // searches below, so the check fails instead of reading a missing value.
    const auto* error = std::get_if<ScanStepError>(&result);
    const auto* failed = error ? std::get_if<ScanStepFailed>(error) : nullptr;
    return failed ? failed->error.message() : std::string("no failure");
  };
  fs::create_symlink(root / "gone", root / "dangling");
  EXPECT_NE(failure(walk(20000).first).find("dangling: No such file or directory"), std::string::npos);
  // Has to go before the next case, or the walk could stop at this link and report the wrong
  // error.
  fs::remove(root / "dangling");
  // A link back up to a directory it lies in is a loop, never walked round.
  fs::create_directory_symlink(root, root / "sub/loop");
  EXPECT_NE(failure(walk(20000).first).find("loop: Too many levels of symbolic links"), std::string::npos);
  fs::remove(root / "sub/loop");
  // Root may read folders whatever their permission bits say, so the error would never appear.
  if (::geteuid() != 0) {
    dir.write("ws/locked/secret.txt", "x");
    fs::permissions(root / "locked", fs::perms::none);
    const std::string message = failure(walk(20000).first);
    // Restored before the check, so the temporary folder can be deleted even when the check fails.
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_NE(message.find("locked: Permission denied"), std::string::npos) << message;
  }
}

// The running scan takes its git from PATH: a "git.cmd" there lists the workspace, though a git
// comes earlier on the path.
TEST(ScanTasks, AGitCmdOnThePathIsTheGitTheScanRuns) {
  TempDir dir("scan-git-cmd");
  const fs::path root = dir.path() / "ws";
  dir.write("ws/real.txt", "x");
  // If this git were run, the scan would fall back to the walk and list real.txt.
  script(dir.path() / "early" / "git", "exit 128");
  const std::string git_cmd = script(dir.path() / "late" / "git.cmd", "echo from-git-cmd.txt");
  // Must be set before from_process reads the environment. The system folders stay at the end so
  // that ordinary tools can still be found.
  const tavik::testing::ScopedEnv path("PATH", (dir.path() / "early").string() + ":" + (dir.path() / "late").string() +
                                                   ":/usr/bin:/bin");
  ScanEnvironment env = ScanEnvironment::from_process();
  EXPECT_EQ(env.git_program, git_cmd);
  const ScanEnvironment isolated = env_with(dir.path(), std::nullopt);
  // Everything but the git program is replaced, so the machine's own rg and git settings cannot
  // affect the result.
  env.ripgrep = isolated.ripgrep;
  env.git = isolated.git;
  env.untracked_delay = isolated.untracked_delay;
  auto updates = tracked(root, env);
  EXPECT_EQ(phase_end(updates), "Complete");
  // This name exists only in the script's output, so it can have come from nowhere else.
  EXPECT_EQ(all_paths(updates), (std::vector<std::string>{"from-git-cmd.txt"}));
}

}  // namespace
}  // namespace tavik::tui::scan
