// Where the repository scope of memory lives: a folder inside a git repository shares the
// repository root's memory, whatever characters the folder names hold; outside a repository the
// folder has its own.

#include "memory/memory_dirs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::memory {
namespace {

namespace stdfs = std::filesystem;

TEST(MemoryDirs, AFolderInsideARepositorySharesTheRootsMemoryWhateverItsName) {
  testing::TempDir dir("memory-dirs");
  tavik::env::set_override("TAVIK_CONFIG_DIR", (dir.path() / "config").c_str());
  const char* names[] = {"plain", "it's here", "$(touch pwned)", "a;b`touch pwned`", "dash -C x"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const stdfs::path root = dir.path() / name;
    const stdfs::path inner = root / "src" / name;
    stdfs::create_directories(inner);
    // Made with the folder as the working directory so the name never passes through a shell.
    stdfs::current_path(root);
    ASSERT_EQ(std::system("git init -q . >/dev/null 2>&1"), 0);
    const auto at_root = repo_memory_dir(root.string());
    const auto inside = repo_memory_dir(inner.string());
    ASSERT_TRUE(at_root && inside);
    EXPECT_EQ(*inside, *at_root);
    EXPECT_NE(*inside, *legacy_memory_dir(inner.string()));
  }
  stdfs::current_path(dir.path());
  EXPECT_FALSE(stdfs::exists(dir.path() / "pwned"));
  for (const char* name : names) EXPECT_FALSE(stdfs::exists(dir.path() / name / "src" / "pwned"));

  // Outside any repository the folder is its own repository scope.
  const stdfs::path loose = dir.path() / "loose";
  stdfs::create_directories(loose);
  EXPECT_EQ(*repo_memory_dir(loose.string()), *legacy_memory_dir(loose.string()));
  stdfs::current_path("/");
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

TEST(MemoryDirs, ARootLookedUpByTheCallerGivesTheSameDirectory) {
  testing::TempDir dir("memory-dirs-root");
  tavik::env::set_override("TAVIK_CONFIG_DIR", (dir.path() / "config").c_str());
  const stdfs::path repo = dir.path() / "repo";
  const stdfs::path inner = repo / "src";
  const stdfs::path loose = dir.path() / "loose";
  stdfs::create_directories(inner);
  stdfs::create_directories(loose);
  stdfs::current_path(repo);
  ASSERT_EQ(std::system("git init -q . >/dev/null 2>&1"), 0);
  stdfs::current_path("/");

  // What git printed, as the caller captured it.
  const struct {
    std::optional<std::string> output;
    std::optional<std::string> root;
  } outputs[] = {
      {repo.string() + "\n", repo.string()},
      {"  " + repo.string() + " \r\n", repo.string()},
      {"\n", std::nullopt},
      {"", std::nullopt},
      {std::string("/bad\xff/utf8\n"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : outputs) EXPECT_EQ(repository_root_from_output(c.output).root, c.root);

  EXPECT_EQ(lookup_repository_root(inner.string()).root, stdfs::canonical(repo).string());
  EXPECT_FALSE(lookup_repository_root(loose.string()).root.has_value());
  EXPECT_EQ(repo_memory_dir(inner.string(), {repo.string()}), repo_memory_dir(inner.string()));
  // No root: the folder itself, as outside a repository.
  EXPECT_EQ(repo_memory_dir(loose.string(), {}), repo_memory_dir(loose.string()));
  EXPECT_EQ(*repo_memory_dir(loose.string(), {}), *legacy_memory_dir(loose.string()));
  // A root that cannot be canonicalised keys by its text as git printed it.
  const auto gone = repo_memory_dir(inner.string(), {"/no/such/root"});
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->parent_path().filename(), "-no-such-root");
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

// Edit and Write change a memory file without asking, so the test of "inside memory" is a safety
// match: Linux compares paths byte for byte, and a path counts only where the write really lands.
TEST(MemoryDirs, OnlyAPathThatLandsInsideAMemoryDirectoryIsMemory) {
  testing::TempDir dir("memory-dirs-inside");
  const stdfs::path config = dir.path() / "config";
  const stdfs::path user = config / "memory" / "user";
  const stdfs::path elsewhere = dir.path() / "elsewhere";
  const stdfs::path cwd = dir.path() / "loose";
  for (const auto& d : {user, elsewhere, cwd}) stdfs::create_directories(d);
  std::ofstream(elsewhere / "target.txt") << "not memory";
  stdfs::create_directory_symlink(elsewhere, user / "out");
  stdfs::create_symlink(elsewhere / "target.txt", user / "file-link");
  stdfs::create_directory_symlink(user, dir.path() / "into");
  stdfs::create_directory_symlink(config, dir.path() / "config-link");
  stdfs::create_symlink(elsewhere / "evil", user / "evil.md");           // dangling, leads out
  stdfs::create_symlink("../../../elsewhere/rel", user / "rel.md");        // dangling, relative, out
  stdfs::create_symlink(user / "later.md", user / "inner.md");           // dangling, stays inside
  stdfs::create_directory_symlink(elsewhere / "missing", user / "ldir");   // a folder not made yet
  stdfs::create_symlink(user / "loop2", user / "loop1");
  stdfs::create_symlink(user / "loop1", user / "loop2");
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.c_str());
  const auto repo = repo_memory_dir(cwd.string());
  ASSERT_TRUE(repo.has_value());

  const std::string u = user.string(), c = config.string();
  const struct {
    std::string path;
    bool memory;
  } cases[] = {
      {u + "/note.md", true},
      {u, true},
      {u + "/", true},
      {u + "//sub/./note.md", true},
      {u + "/../user/note.md", true},
      {repo->string() + "/note.md", true},
      {(dir.path() / "into" / "note.md").string(), true},         // a link that leads into memory
      {(dir.path() / "config-link/memory/user/n.md").string(), true},
      {c + "/MEMORY/user/note.md", false},                      // case changes name other folders
      {c + "/memory/User/note.md", false},
      {c + "/memory/user/../../settings.json", false},
      {u + "/../../../elsewhere/target.txt", false},
      {c + "/memory/username/note.md", false},                  // only starts like the directory
      {c + "/memory/user-evil", false},
      {c + "/memory", false},
      {u + "/out/target.txt", false},                           // a link that leads out of memory
      {u + "/out/new.md", false},
      {u + "/file-link", false},
      {u + "/out/../note.md", false},                           // ".." after a link climbs out of its target
      {u + "/evil.md", false},                                  // a dangling link: the write creates its target
      {u + "/rel.md", false},
      {u + "/ldir/x.md", false},
      {u + "/inner.md", true},
      {u + "/loop1", false},                                    // links that cannot be followed
      {u + "/loop1/x.md", false},
      {"memory/user/note.md", false},                           // relative: not placed
      {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(path_in_memory_dirs(k.path, cwd.string()), k.memory) << k.path;
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

// The comparison form as text: on Linux byte for byte, with "." and ".." resolved and a
// backslash an ordinary byte; the folded form of case-insensitive systems lower-cases and reads
// both separators.
TEST(MemoryDirs, ComparisonFormsFollowTheFileSystemsRules) {
  const struct {
    std::string path;
    PathCase path_case;
    std::string form;
  } cases[] = {
      {"/a/B/./c/../d", PathCase::Sensitive, "/a/B/d"},
      {"/a/b/", PathCase::Sensitive, "/a/b"},
      {"/../a", PathCase::Sensitive, "/a"},
      {"/A\\b", PathCase::Sensitive, "/A\\b"},
      {"/Home/\xc3\x84rger", PathCase::Sensitive, "/Home/\xc3\x84rger"},
      {"C:\\Work\\App\\..\\Lib", PathCase::Folded, "c:/work/lib"},
      {"/Home/\xc3\x84rger/", PathCase::Folded, "/home/\xc3\xa4rger"},
  };
  for (const auto& k : cases) EXPECT_EQ(normalize_for_compare(stdfs::path(k.path), k.path_case), k.form) << k.path;
  EXPECT_EQ(normalize_for_compare(stdfs::path("/X/y")), "/X/y") << "Linux compares case-sensitively";
}

}  // namespace
}  // namespace tavik::memory
