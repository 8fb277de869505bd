/*
 * Builds small real trees in temporary directories, walks them, and compares the relative paths
 * reported with the expected ones. Most cases go through collect, which sorts what the walk finds
 * into files, dirs and links; the pool and failure cases give a Walk their own visitor instead.
 * Results are compared as sets, so the order of visits is not part of what is checked. Ignore
 * rules from git are exercised by running git init in the tree first.
 */
#include "walk/walker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "platform/async/runtime.hpp"
#include "support/temp_dir.hpp"
#include "walk/pool_walk.hpp"
#include "walk_test_support.hpp"

namespace tavik::walk {
namespace {

using tavik::testing::TempDir;
using testing::collect;
using testing::run_in;

// Points git's home at a path inside the temporary directory that no test creates, so the ignore
// settings of whoever runs the tests cannot change what a walk reports.
WalkOptions isolated(const TempDir& dir) {
  WalkOptions options;
  options.git_environment.home = (dir.path() / "no-home").string();
  return options;
}

TEST(Walker, GitignoreNeedsARepositoryWhileDotIgnoreAppliesEverywhere) {
  TempDir dir("tavik-walk");
  dir.write("plain/.gitignore", "*.txt\n");
  dir.write("plain/.ignore", "*.md\n");
  dir.write("plain/a.txt", "");
  dir.write("plain/b.md", "");
  // No git init was run here, so a.txt survives the *.txt rule, while b.md is dropped by .ignore
  // alone. The ignore files are themselves reported.
  const auto found = collect(dir.file("plain"), isolated(dir));
  EXPECT_EQ(found.files, (std::set<std::string>{".gitignore", ".ignore", "a.txt"}));

  // In a repository the .ignore file outranks .gitignore.
  TempDir repo("tavik-walk");
  run_in(repo.path().string(), repo.path().string(), "git init -q .");
  repo.write(".gitignore", "*.txt\n");
  repo.write(".ignore", "!keep.txt\n");
  repo.write("keep.txt", "");
  repo.write("drop.txt", "");
  const auto in_repo = collect(repo.path().string(), isolated(repo));
  // Both names match *.txt, but the negation in .ignore brings back keep.txt only.
  EXPECT_EQ(in_repo.files, (std::set<std::string>{".gitignore", ".ignore", "keep.txt"}));
}

TEST(Walker, VersionControlEntriesAreDroppedButNeverTheRoot) {
  TempDir dir("tavik-walk");
  // The names come both as folders (.git/config) and as plain files (sub/.git, sub/.jj), since
  // both forms must be dropped. The match is on the exact name and its case: .gitx and .GIT stay.
  for (const char* f : {".git/config", ".svn/entries", ".hg/store", ".bzr/x", "sub/.git", "sub/.jj", "sub/.sl/y",
                        "sub/.gitx", "sub/a.txt", "sub/.GIT"}) {
    dir.write(f, "");
  }
  const auto found = collect(dir.path().string(), isolated(dir));
  EXPECT_EQ(found.files, (std::set<std::string>{"sub/.gitx", "sub/a.txt", "sub/.GIT"}));
  EXPECT_EQ(found.dirs, (std::set<std::string>{"sub"}));

  // The same name that is dropped as an entry is walked when it is the root itself.
  const auto inside = collect(dir.file(".git"), isolated(dir));
  EXPECT_EQ(inside.files, (std::set<std::string>{"config"}));
}

TEST(Walker, LinksAreReportedButNeverFollowed) {
  TempDir dir("tavik-walk");
  dir.write("real/inner.txt", "");
  dir.write("file.txt", "");
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("dirlink"));
  std::filesystem::create_symlink(dir.file("file.txt"), dir.file("filelink"));
  std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling"));
  // Following dirlink would add dirlink/inner.txt to the files. The dangling link must still be
  // listed, although its target does not exist.
  const auto found = collect(dir.path().string(), isolated(dir));
  EXPECT_EQ(found.files, (std::set<std::string>{"file.txt", "real/inner.txt"}));
  EXPECT_EQ(found.links, (std::set<std::string>{"dirlink", "filelink", "dangling"}));
}

TEST(Walker, HiddenSizeAndNestedRepositoryRules) {
  TempDir dir("tavik-walk");
  run_in(dir.path().string(), dir.path().string(), "git init -q .");
  dir.write(".gitignore", "*.txt\n");
  dir.write(".env", "");
  dir.write("big.bin", std::string(100, 'x'));
  dir.write("small.bin", std::string(10, 'x'));
  dir.write("outer.txt", "");
  std::filesystem::create_directories(dir.file("inner"));
  run_in(dir.file("inner"), dir.path().string(), "git init -q .");
  dir.write("inner/a.txt", "");  // the outer repository's rules stop at the inner one's top
  dir.write("inner/.gitignore", "*.md\n");
  dir.write("inner/b.md", "");

  WalkOptions options = isolated(dir);
  // With a limit of 50, the 100-byte big.bin goes and the 10-byte small.bin stays.
  options.max_file_size = 50;
  const auto found = collect(dir.path().string(), options);
  EXPECT_EQ(found.files, (std::set<std::string>{".gitignore", ".env", "small.bin", "inner/a.txt", "inner/.gitignore"}));

  // Leaving out hidden entries hides the .gitignore files from the report, not their rules:
  // outer.txt and inner/b.md are still missing below.
  options.hidden = false;
  const auto visible = collect(dir.path().string(), options);
  EXPECT_EQ(visible.files, (std::set<std::string>{"small.bin", "inner/a.txt"}));
}

TEST(Walker, EveryThreadCountAndThePoolSeeTheSameTree) {
  TempDir dir("tavik-walk");
  run_in(dir.path().string(), dir.path().string(), "git init -q .");
  dir.write(".gitignore", "*.skip\nd3/\n");
  std::set<std::string> expected = {".gitignore"};
  for (int d = 0; d < 8; ++d) {
    for (int s = 0; s < 6; ++s) {
      for (int f = 0; f < 12; ++f) {
        const std::string base = "d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f);
        dir.write(base + ".c", "");
        dir.write(base + ".skip", "");
        // Everything under d3 is ignored by the d3/ rule, so 7 * 6 * 12 = 504 .c files are
        // expected, plus .gitignore.
        if (d != 3) expected.insert(base + ".c");
      }
    }
  }
  for (std::size_t threads : {1u, 2u, 7u}) {
    EXPECT_EQ(collect(dir.path().string(), isolated(dir), threads).files, expected) << threads << " threads";
  }

  async::Runtime runtime(async::Runtime::Options{2, {}});
  std::mutex m;
  std::set<std::string> pooled;
  auto walk = std::make_shared<Walk>(dir.path().string(), isolated(dir), [&](const WalkEntry& e) {
    if (e.kind != EntryKind::File) return;
    // The visitor may run on several threads at once, so the set needs the lock. The comparison
    // after block_on takes none, as the walk has ended by then.
    std::lock_guard lock(m);
    pooled.emplace(e.relative);
  });
  runtime.block_on(walk_on_pool(walk, 5));
  EXPECT_EQ(pooled, expected);
}

TEST(Walker, AVisitorFailureStopsTheWalkAndIsRethrown) {
  TempDir dir("tavik-walk");
  for (int i = 0; i < 50; ++i) dir.write("d" + std::to_string(i) + "/f", "");
  std::atomic<int> seen{0};
  Walk walk(dir.path().string(), isolated(dir), [&](const WalkEntry&) {
    // The counter is atomic, so exactly one call sees 3 and throws, however the threads
    // interleave.
    if (++seen == 3) throw std::runtime_error("visitor broke");
  });
  EXPECT_THROW(walk_with_threads(walk, 4), std::runtime_error);
  // 50 folders with one file each make 100 entries below the root; fewer visits show that the walk
  // stopped early.
  EXPECT_LT(seen.load(), 100);
}

TEST(Walker, UnreadableDirectoriesAreSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir("tavik-walk");
  dir.write("open/a", "");
  dir.write("closed/b", "");
  std::filesystem::permissions(dir.file("closed"), std::filesystem::perms::none);
  const auto found = collect(dir.path().string(), isolated(dir));
  // Access is given back before the check, so that the temporary directory can be removed whatever
  // the outcome.
  std::filesystem::permissions(dir.file("closed"), std::filesystem::perms::owner_all);
  EXPECT_EQ(found.files, (std::set<std::string>{"open/a"}));
}

}  // namespace
}  // namespace tavik::walk
