#include "tools-search/search_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavik::tools_search {
namespace {

TEST(SearchPaths, DisplayPathIsRelativeToTheWorkingDirectoryThenTheRoot) {
  struct Case {
    const char* name;
    const char* found;
    const char* cwd;
    const char* root;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"under cwd", "/w/src/lib.md", "/w", "/w/src", "src/lib.md"},
      {"directly in cwd", "/w/a.txt", "/w", "/w", "a.txt"},
      {"outside cwd", "/other/x/y.c", "/w", "/other", "x/y.c"},
      {"prefix is not a component", "/work2/a", "/work", "/work2", "a"},
      {"trailing slash on root", "/o/b", "/w", "/o/", "b"},
      {"backslash is a name byte", "/w/a\\b", "/w", "/w", "a\\b"},
      {"backslash root is not a prefix", "/w\\x/a", "/w", "/w", "/w\\x/a"},
      {"neither", "/x/y", "/w", "/v", "/x/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_display_path(c.found, c.cwd, c.root), c.shown) << c.name;
}

TEST(SearchPaths, PathsSortComponentByComponent) {
  std::vector<std::string> paths = {"a-b", "a/b", "a", "a/b/c", "B", "a.b", "ab"};
  std::sort(paths.begin(), paths.end(), [](const auto& x, const auto& y) { return path_less(x, y); });
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "a/b", "a/b/c", "a-b", "a.b", "ab"}));
}

TEST(SearchPaths, RootIsJoinedOntoTheWorkingDirectoryWithoutNormalising) {
  EXPECT_EQ(search_root(std::nullopt, "/w"), "/w");
  EXPECT_EQ(search_root(std::string("/abs"), "/w"), "/abs");
  EXPECT_EQ(search_root(std::string("../x"), "/w"), "/w/../x");
}

}  // namespace
}  // namespace tavik::tools_search
