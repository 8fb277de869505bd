// One-level directory listings: the .gitignore chain against git's own verdicts on a generated
// tree, and every way a typed directory could lead out of the workspace.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tui/scan/local_dir.hpp"
#include "support/shell_run.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;
using tavik::testing::TempDir;

// Inside single quotes the shell takes every character literally except the quote itself, so each
// quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// HOME and the two other settings keep the machine's own git configuration, including a personal
// ignore file, from changing git's verdicts. The command is not quoted, so it may hold a
// redirection, whose relative path is resolved after the cd.
std::string run(const fs::path& dir, const std::string& command) {
  const std::string line = "cd " + shell_quote(dir.string()) +
                           " && env -u XDG_CONFIG_HOME HOME=" + shell_quote(dir.string()) + " GIT_CONFIG_NOSYSTEM=1 " +
                           command;
  return tavik::testing::shell_output(line);
}

// The slash after a directory makes one comparison of strings check is_dir along with the path and
// the order.
std::vector<std::string> paths(const std::vector<LocalDirEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.path + (e.is_dir ? "/" : ""));
  return out;
}

// Names recur at different levels and in different kinds to tell rules apart. build is a file at
// the root but a directory below out, so the pattern build/ may hide only the second; /x.txt may
// hide the root's x.txt but not sub/x.txt.
const std::vector<std::string> kTree = {"a.log",
                                        "keep.log",
                                        "x.txt",
                                        "y.txt",
                                        "build",
                                        "out/build/o.bin",
                                        "sub/x.txt",
                                        "sub/y.txt",
                                        "sub/a.log",
                                        "sub/deep/z.tmp",
                                        "sub/deep/k.md",
                                        "docs/guide.md",
                                        "docs/sub/a.md",
                                        "src/lib/x.h",
                                        "src/lib/y.c",
                                        "src/main.c",
                                        ".env",
                                        "#hash",
                                        "dir with space/f",
                                        "logs/2024/app.log",
                                        "logs/keep.log"};

// Each case builds a fresh repository, asks git which paths it ignores, and derives from that the
// listing read_local_dir must give for every directory git leaves visible. No expected listing is
// written by hand, so a new case needs only its ignore files.
TEST(LocalDirAgainstGit, ListsWhatGitDoesNotIgnoreInEachVisibleDirectory) {
  const std::vector<std::pair<const char*, std::map<std::string, std::string>>> cases = {
      {"negation", {{".gitignore", "*.log\n!keep.log\n"}}},
      {"nested negation", {{".gitignore", "*.txt\n"}, {"sub/.gitignore", "!x.txt\n"}}},
      {"directory only and anchoring", {{".gitignore", "build/\n/x.txt\ndocs/*.md\n"}}},
      {"double stars", {{".gitignore", "**/deep\nlogs/**/*.log\nsrc/**/x.h\n"}}},
      {"classes and escapes", {{".gitignore", "[xy].txt\n\\#hash\n?.log\ndir with space/\n"}}},
      {"deeper file wins", {{".gitignore", "*.md\n"}, {"sub/.gitignore", "!*.md\n*.tmp\n"}}},
      {"byte-order mark", {{".gitignore", "\xEF\xBB\xBF*.tmp\n.env\n"}}},
  };
  for (const auto& [name, files] : cases) {
    SCOPED_TRACE(name);
    TempDir dir("local-dir-git");
    const fs::path repo = dir.path() / "repo";
    fs::create_directories(repo);
    run(repo, "git init -q .");
    // The empty string stands for the root, which is also what parent_path() gives for a top-level
    // name. Both sets hold paths relative to repo, without a trailing slash.
    std::set<std::string> dirs = {""};
    std::set<std::string> all;
    for (const auto& f : kTree) {
      dir.write("repo/" + f, "x\n");
      all.insert(f);
      // For sub/deep/z.tmp this adds sub/deep and then sub, and stops at the empty path.
      for (fs::path p = fs::path(f).parent_path(); !p.empty(); p = p.parent_path()) {
        dirs.insert(p.generic_string());
        all.insert(p.generic_string());
      }
    }
    for (const auto& [path, text] : files) {
      dir.write("repo/" + path, text);
      // The ignore files are entries of the tree themselves, so a listing has to show them too.
      all.insert(path);
    }
    std::string list;
    for (const auto& p : all) list += p + '\n';
    // The list lies beside repo, not in it, or it would turn up in the root's listing.
    dir.write("list.txt", list);
    std::set<std::string> ignored;
    // check-ignore prints just the paths that are ignored, including those below an ignored
    // directory. Nothing is added to the index, which matters because git does not report tracked
    // files here by default.
    const std::string out = run(repo, "git check-ignore --stdin < ../list.txt");
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t nl = out.find('\n', start);
      ignored.insert(out.substr(start, nl - start));
      start = nl + 1;
    }
    EXPECT_FALSE(ignored.empty()) << "git ignored nothing: the case tests no rule";
    for (const std::string& d : dirs) {
      if (ignored.contains(d)) continue;
      std::vector<std::string> expected_dirs, expected_files;
      for (const std::string& p : all) {
        const std::string parent = fs::path(p).parent_path().generic_string();
        // Only direct children count: docs/sub/a.md belongs to the listing of docs/sub, while docs
        // shows docs/sub/.
        if (parent != d || ignored.contains(p)) continue;
        (dirs.contains(p) ? expected_dirs : expected_files).push_back(p + (dirs.contains(p) ? "/" : ""));
      }
      // Directories come before files, each group in the byte order the set gives. The .git
      // directory made by git init is in neither group, so a root listing that shows it fails.
      std::vector<std::string> expected = expected_dirs;
      expected.insert(expected.end(), expected_files.begin(), expected_files.end());
      auto got = read_local_dir(repo, LocalDirQuery{d, ""}, 100);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(paths(*got), expected) << "listing " << (d.empty() ? "the root" : d);
    }
  }
}

TEST(LocalDir, TypedDirectoriesThatLeaveTheWorkspaceListNothing) {
  TempDir dir("local-dir-escape");
  const fs::path root = dir.path() / "ws";
  dir.write("ws/src/a.rs", "");
  dir.write("ws/file.txt", "");
  dir.write("outside/secret.txt", "");
  fs::create_directory_symlink(dir.path() / "outside", root / "out-link");
  // A relative link is resolved from the directory that holds it: from ws/src, two levels up is
  // the temporary directory, so this reaches outside.
  fs::create_directory_symlink("../../outside", root / "src" / "rel-link");
  fs::create_directory_symlink(root / "src", root / "in-link");
  fs::create_symlink(dir.path() / "outside/secret.txt", root / "file-link");
  fs::create_directory_symlink(dir.path() / "nowhere", root / "dangling");

  struct Case {
    const char* dir;
    const char* error;  // the error's message (the system's own), else none: an empty list
  };
  const char* const kMissing = "No such file or directory";
  // A target that exists but lies outside the root, or is no directory, gives an empty list
  // without an error. Only a target that does not exist gives the system's error.
  const Case cases[] = {
      {"../outside", nullptr}, {"src/../../outside", nullptr},
      {"out-link", nullptr},   {"src/rel-link", nullptr},
      {"file.txt", nullptr},   {"file-link", nullptr},
      {"dangling", kMissing},  {"missing", kMissing},
      {"/etc", nullptr},       {"/", nullptr},
  };
  for (const Case& c : cases) {
    auto got = read_local_dir(root, LocalDirQuery{c.dir, ""}, 100);
    EXPECT_EQ(!got, c.error != nullptr) << c.dir;
    if (!got && c.error) EXPECT_EQ(got.error().message(), c.error) << c.dir;
    if (got) EXPECT_TRUE(got->empty()) << c.dir << ": " << ::testing::PrintToString(paths(*got));
  }
  // A link inside the workspace is followed as the typed directory, but never listed itself.
  auto in = read_local_dir(root, LocalDirQuery{"in-link", ""}, 100);
  ASSERT_TRUE(in);
  // The entry is named by its real place, src/a.rs, not by the typed in-link/a.rs.
  EXPECT_EQ(paths(*in), (std::vector<std::string>{"src/a.rs"}));
  auto top = read_local_dir(root, LocalDirQuery{"", ""}, 100);
  ASSERT_TRUE(top);
  EXPECT_EQ(paths(*top), (std::vector<std::string>{"src/", "file.txt"}));
  // The same through the prefix seed, which refuses the dot segments before it lists.
  for (const char* typed : {"../outside", "out-link", "src/..", ".git", "node_modules/x", ""}) {
    // .git and node_modules/x do not exist in this tree, yet they must give an empty list, where
    // read_local_dir reports a missing directory as an error. The empty path gives nothing either,
    // although the root has entries.
    auto seed = list_prefix_dir_blocking(root, typed, "");
    ASSERT_TRUE(seed) << typed;
    EXPECT_TRUE(seed->empty()) << typed;
  }
}

TEST(LocalDir, PrefixesLimitsAndOrder) {
  TempDir dir("local-dir-order");
  const fs::path root = dir.path();
  for (const char* f : {"src/B/x", "src/a/x", "src/C.txt", "src/b.txt", "README.md", "readme.txt", "rest.md", "target",
                        "node_modules/m", ".git/HEAD", ".env"}) {
    dir.write(f, "");
  }
  auto list = [&](const std::string& d, const std::string& prefix, std::size_t limit) {
    auto got = read_local_dir(root, LocalDirQuery{d, prefix}, limit);
    EXPECT_TRUE(got) << got.error().message();
    return got ? paths(*got) : std::vector<std::string>{};
  };
  // Names sort by bytes within each group, so capitals come first: B before a, C.txt before b.txt.
  EXPECT_EQ(list("src", "", 100), (std::vector<std::string>{"src/B/", "src/a/", "src/C.txt", "src/b.txt"}));
  EXPECT_EQ(list("src/", "", 100), list("src", "", 100));
  // The prefix ignores case, so REA finds readme.txt as well; rest.md differs at its third letter.
  EXPECT_EQ(list("", "REA", 100), (std::vector<std::string>{"README.md", "readme.txt"}));
  EXPECT_EQ(list("", "zz", 100), std::vector<std::string>{});
  // This test writes no .gitignore, so target, node_modules and .git are left out by name, while
  // the hidden file .env stays.
  EXPECT_EQ(list("", "", 100), (std::vector<std::string>{"src/", ".env", "README.md", "readme.txt", "rest.md"}));
  EXPECT_EQ(list("src", "", 2).size(), 2u);
  EXPECT_EQ(list("src", "", 0).size(), 0u);

  // The prefix seed puts the matching names first, then fills up with the rest, sorted together.
  auto seed = list_prefix_dir_blocking(root, "src/", "b");
  ASSERT_TRUE(seed);
  // Unlike read_local_dir, the seed does not put directories first: src/a comes after src/C.txt,
  // and directories carry no slash.
  EXPECT_EQ(*seed, (std::vector<std::string>{"src/B", "src/C.txt", "src/a", "src/b.txt"}));
}

TEST(LocalDir, AnUnreadableDirectoryIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir("local-dir-unreadable");
  dir.write("locked/x", "");
  // Without any rights the directory still exists but cannot be opened, which must be told apart
  // from an empty one.
  fs::permissions(dir.path() / "locked", fs::perms::none);
  auto got = read_local_dir(dir.path(), LocalDirQuery{"locked", ""}, 100);
  // The rights come back before the check, so the directory can be emptied and removed whatever
  // the result.
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace tavik::tui::scan
