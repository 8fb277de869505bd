// Where the repository scope of memory lives: a folder inside a git repository shares the
// repository root's memory, whatever characters the folder names hold; outside a repository the
// folder has its own.

#include "memory/memory_dirs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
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

}  // namespace
}  // namespace tavik::memory
