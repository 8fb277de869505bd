// Where the repository scope of memory lives: a folder inside a git repository shares the
// repository root's memory, whatever characters the folder names hold; outside a repository the
// folder has its own.

#include "memory/memory_dirs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace tavik::memory {
namespace {

namespace stdfs = std::filesystem;

TEST(MemoryDirs, AFolderInsideARepositorySharesTheRootsMemoryWhateverItsName) {
  testing::TempDir dir("memory-dirs");
  ::setenv("TAVIK_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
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
  ::unsetenv("TAVIK_CONFIG_DIR");
}

TEST(MemoryDirs, ARootLookedUpByTheCallerGivesTheSameDirectory) {
  testing::TempDir dir("memory-dirs-root");
  ::setenv("TAVIK_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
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
  ::unsetenv("TAVIK_CONFIG_DIR");
}

}  // namespace
}  // namespace tavik::memory
