/*
 * Checks scope_child_roots, which decides where a child may work from the parent's context, the
 * child's directory and a list of requested roots. It returns an error or nothing, and on success
 * may rewrite the list in place. The tests run on a real directory tree with symlinks, because the
 * outcome depends on where links lead and not only on the path text.
 */
#include "tools-agent/child_roots.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tavik;
using namespace tavik::tools_agent;
namespace fs = std::filesystem;

class ChildRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the removal below clears what an interrupted
    // run with the same id left behind.
    base_ = fs::temp_directory_path() / ("tavik-roots-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    repo_ = base_ / "repo";
    fs::create_directories(repo_ / "src" / "deep");
    fs::create_directories(base_ / "repo2");
    fs::create_directories(base_ / "outside");
    fs::create_symlink(base_ / "outside", repo_ / "link-out");
    fs::create_symlink(repo_ / "src", repo_ / "link-in");
    fs::create_symlink(base_ / "outside" / "not-yet", repo_ / "dangling");
  }
  void TearDown() override { fs::remove_all(base_); }

  // With no roots given, the working directory itself is the limit, so the rows of the first test
  // are measured against repo.
  tool::ToolContext context(std::vector<fs::path> roots = {}) const {
    tool::ToolContext c = tool::ToolContext{}.with_cwd(repo_);
    c.allowed_roots = std::move(roots);
    return c;
  }

  fs::path base_, repo_;
};

TEST_F(ChildRoots, HostileDirectoriesCannotLeaveTheParentsRoots) {
  struct Row {
    const char* name;
    std::string cwd;  // relative to the repository unless absolute
    bool inside;
  };
  // Paths count by whole components once dots and links are resolved: repo2 starts with the text
  // "repo" but is a sibling, and src/../../outside climbs from src past repo to outside. Parts
  // that do not exist are resolved too, so missing/../../outside ends in the same place.
  const Row rows[] = {
      {"the root itself", ".", true},
      {"a subfolder", "src/deep", true},
      {"a folder that does not exist yet", "src/new/inner", true},
      {"dot-dot out", "..", false},
      {"dot-dot through a subfolder", "src/../../outside", false},
      {"dot-dot past a missing folder", "missing/../../outside", false},
      {"a sibling sharing the prefix", (base_ / "repo2").string(), false},
      {"different letter case is another folder", (base_ / "REPO").string(), false},
      {"a symlinked folder leading out", "link-out", false},
      {"a new file below a symlink leading out", "link-out/new", false},
      {"a dangling symlink whose target is outside", "dangling", false},
      {"a symlink that stays inside", "link-in/deep", true},
      {"a backslash is a file-name byte, not a separator", "..\\outside", true},
      {"an absolute path elsewhere", "/etc", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<fs::path> roots;
    auto error = scope_child_roots("Agent", context(), row.cwd, roots);
    EXPECT_EQ(!error, row.inside) << (error ? error->message() : "accepted");
  }
}

TEST_F(ChildRoots, CaseIsComparedExactly) {
  // The folder is really created, so the refusal rests on the letter case and not on a missing
  // directory.
  fs::create_directories(repo_ / "SRC");
  std::vector<fs::path> roots{repo_ / "SRC"};
  auto error = scope_child_roots("Agent", context({repo_ / "src"}), std::nullopt, roots);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message().find("Agent `allowed_roots` must stay within parent authorized roots [`"),
            std::string::npos)
      << error->message();
}

TEST_F(ChildRoots, RelativeRootsAreResolvedAndOneBadRootKeepsAllUnchanged) {
  std::vector<fs::path> roots{"src", "src/deep"};
  EXPECT_FALSE(scope_child_roots("Agent", context(), std::nullopt, roots));
  EXPECT_EQ(roots, (std::vector<fs::path>{repo_ / "src", repo_ / "src/deep"}));
  // "src" alone would pass, yet it must not come back resolved when the next root is refused: the
  // list changes as a whole or not at all.
  std::vector<fs::path> mixed{"src", "../outside"};
  auto error = scope_child_roots("Agent", context(), std::nullopt, mixed);
  ASSERT_TRUE(error);
  EXPECT_EQ(mixed, (std::vector<fs::path>{"src", "../outside"}));
}

TEST_F(ChildRoots, AConfinedCallerConfinesItsChildToTheChildsDirectory) {
  tool::ToolContext confined = context({repo_});
  confined.subagent_scope = true;
  std::vector<fs::path> roots;
  // No roots are requested, so the child's resolved directory becomes its only root. The second
  // caller, with neither explicit roots nor subagent_scope, leaves the list empty for the same
  // directory.
  EXPECT_FALSE(scope_child_roots("Agent", confined, std::string("src"), roots));
  EXPECT_EQ(roots, (std::vector<fs::path>{repo_ / "src"}));
  std::vector<fs::path> free_roots;
  EXPECT_FALSE(scope_child_roots("Agent", context(), std::string("src"), free_roots));
  EXPECT_TRUE(free_roots.empty());
}

}  // namespace
