// The walker's ignore rules against git's own verdicts: for each case a tree is generated, the
// case's ignore files are written, and every file of the tree is put to `git check-ignore`. The
// walk must list exactly the files git does not ignore.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "walk/walker.hpp"
#include "walk_test_support.hpp"

namespace tavik::walk {
namespace {

using tavik::testing::TempDir;
using testing::collect;
using testing::quoted;
using testing::run_in;

// Every case walks the same tree; names are chosen to meet the patterns of the table.
const std::vector<std::string> kTree = {"a.txt",
                                        "a.log",
                                        "b.md",
                                        "c.txt",
                                        ".env",
                                        ".hidden/x.txt",
                                        "build/out.o",
                                        "build/keep.txt",
                                        "src/build/y.o",
                                        "src/a.log",
                                        "src/lib/x.c",
                                        "src/lib/x.h",
                                        "src/lib/y.h",
                                        "src/main.c",
                                        "docs/guide.md",
                                        "docs/sub/deep.md",
                                        "logs/2024/app.log",
                                        "logs/keep.log",
                                        "tmp/t.txt",
                                        "foo/bar/baz.txt",
                                        "a/b/c/d.txt",
                                        "a/d.txt",
                                        "other/build",
                                        "dir with space/x y.txt",
                                        "#hash.txt",
                                        "!bang.txt",
                                        "é.txt",
                                        "[x].txt",
                                        "deep/er/still/file.o",
                                        "ab",
                                        "axxb"};

struct GitCase {
  const char* name;
  std::map<std::string, std::string> files;  // ignore files by path (".git/info/exclude" too)
  std::string global;                        // the global excludes file, in ~/.config/git/ignore
  std::string configured_global;             // a global file named by ~/.gitconfig
  std::string walk_below;                    // walk this subdirectory instead of the top
};

std::vector<GitCase> cases() {
  return {
      {"name pattern", {{".gitignore", "*.log\n"}}, "", "", ""},
      {"negation", {{".gitignore", "*.log\n!keep.log\n"}}, "", "", ""},
      {"directory only", {{".gitignore", "build/\n"}}, "", "", ""},
      {"anchored", {{".gitignore", "/build\n/a.txt\ndocs/*.md\n"}}, "", "", ""},
      {"double stars", {{".gitignore", "**/deep.md\nlogs/**\na/**/d.txt\n"}}, "", "", ""},
      {"excluded parent cannot be re-included", {{".gitignore", "logs/\n!logs/keep.log\n"}}, "", "", ""},
      {"whitelist style", {{".gitignore", "*\n!*/\n!*.c\n!.gitignore\n"}}, "", "", ""},
      {"nested files override",
       {{".gitignore", "*.h\n*.o\n"}, {"src/.gitignore", "!x.h\n"}, {"src/lib/.gitignore", "!*.h\nx.c\n"}},
       "",
       "",
       ""},
      {"nested anchored", {{"src/.gitignore", "/build\n/lib/*.h\n"}}, "", "", ""},
      {"escapes and odd names", {{".gitignore", "\\#hash.txt\n\\!bang.txt\n[[]x].txt\ndir with space/\n"}}, "", "", ""},
      {"classes and wildcards", {{".gitignore", "[ab].txt\n?.md\n[!a]*.o\na*b\n"}}, "", "", ""},
      {"hidden names", {{".gitignore", ".*\n!.gitignore\n"}}, "", "", ""},
      {"unicode", {{".gitignore", "é.txt\n"}}, "", "", ""},
      {"trailing spaces", {{".gitignore", "c.txt   \n# a comment\n\n"}}, "", "", ""},
      {"info exclude", {{".git/info/exclude", "tmp/\n*.md\n"}, {".gitignore", "!b.md\n"}}, "", "", ""},
      {"global excludes default place", {{".gitignore", "!keep.txt\n"}}, "build/\n*.txt\n", "", ""},
      {"global excludes from config", {}, "", "*.o\n!out.o\n", ""},
      {"parent ignore files", {{".gitignore", "lib/*.h\n*.log\n"}, {"src/.gitignore", "build/\n"}}, "", "", "src"},
      {"gitignore wins over exclude", {{".git/info/exclude", "*.c\n"}, {"src/.gitignore", "!main.c\n"}}, "", "", ""},
  };
}

std::set<std::string> git_visible_files(const std::string& repo, const std::string& home,
                                        const std::set<std::string>& files) {
  std::string list;
  for (const auto& f : files) list += f + '\0';
  const std::string list_path = home + "/paths.bin";
  {
    std::FILE* out = std::fopen(list_path.c_str(), "wb");
    std::fwrite(list.data(), 1, list.size(), out);
    std::fclose(out);
  }
  const std::string ignored = run_in(repo, home, "git check-ignore -z --stdin < " + quoted(list_path));
  std::set<std::string> visible = files;
  std::size_t start = 0;
  while (start < ignored.size()) {
    const auto end = ignored.find('\0', start);
    visible.erase(ignored.substr(start, end - start));
    start = end + 1;
  }
  return visible;
}

TEST(WalkerAgainstGit, ListsExactlyTheFilesGitDoesNotIgnore) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir("tavik-walk-git");
    const std::string home = (dir.path() / "home").string();
    const std::string repo = (dir.path() / "repo").string();
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(repo);
    run_in(repo, home, "git init -q .");
    std::set<std::string> all;
    for (const auto& f : kTree) {
      dir.write("repo/" + f, "x\n");
      all.insert(f);
    }
    for (const auto& [path, text] : c.files) {
      dir.write("repo/" + path, text);
      if (path.rfind(".git/", 0) != 0) all.insert(path);
    }
    if (!c.global.empty()) dir.write("home/.config/git/ignore", c.global);
    if (!c.configured_global.empty()) {
      dir.write("home/my-excludes", c.configured_global);
      dir.write("home/.gitconfig", "[core]\n\texcludesFile = ~/my-excludes\n");
    }

    std::set<std::string> expected = git_visible_files(repo, home, all);
    EXPECT_LT(expected.size(), all.size()) << "git ignored nothing: the case does not test a rule";
    std::string root = repo;
    if (!c.walk_below.empty()) {
      root = repo + "/" + c.walk_below;
      std::set<std::string> below;
      const std::string prefix = c.walk_below + "/";
      for (const auto& f : expected)
        if (f.rfind(prefix, 0) == 0) below.insert(f.substr(prefix.size()));
      expected = below;
    }

    WalkOptions options;
    options.git_environment.home = home;
    const auto found = collect(root, options);
    EXPECT_EQ(found.files, expected);
  }
}

}  // namespace
}  // namespace tavik::walk
