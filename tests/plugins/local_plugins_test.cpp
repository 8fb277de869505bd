// Which `--plugin-dir` directories a session can load, what each plugin is called, and the
// warnings for the ones it cannot: on real directories.

#include "plugins/local_plugins.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tavik::plugins {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Joins name and root, so one comparison covers the order, the naming and the cleaned path of the
// plugins found.
std::vector<std::string> names_of(const LocalPlugins& found) {
  std::vector<std::string> out;
  for (const LocalPlugin& p : found.plugins) out.push_back(p.name + " at " + p.root.string());
  return out;
}

TEST(LocalPlugins, UsableDirectoriesAreNamedAfterTheirFolderAndLoadOnce) {
  TempDir dir{"plugins-usable"};
  dir.write("review-kit/agents/reviewer.md", "x");
  dir.write("deploy-kit/skills/ship/SKILL.md", "x");
  dir.write("cmd-kit/commands/release.md", "x");
  // A second way to the same folder: its path text differs, so only looking at the real directory
  // can show that it repeats review-kit.
  stdfs::create_directory_symlink(dir.path() / "review-kit", dir.path() / "link-to-review");
  const std::string root = dir.path().string();
  // Five paths name three plugins. The trailing slash, the repeat and the symlink all lead to
  // review-kit, and "deploy-kit/../deploy-kit" folds to deploy-kit. The result keeps the order of
  // first mention and the spelling of the first path, less its slash.
  const LocalPlugins found = resolve_local_plugins({root + "/review-kit/", root + "/deploy-kit/../deploy-kit",
                                                   root + "/review-kit", root + "/link-to-review",
                                                   root + "/cmd-kit"});
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"review-kit at " + root + "/review-kit",
                                                        "deploy-kit at " + root + "/deploy-kit",
                                                        "cmd-kit at " + root + "/cmd-kit"}));
  // The streamed message is evaluated only on failure, so front() is never called on an empty
  // list.
  EXPECT_TRUE(found.warnings.empty()) << found.warnings.front();
  EXPECT_EQ(plugin_folder(found.plugins[0], "agents"), dir.path() / "review-kit" / "agents");
}

TEST(LocalPlugins, UnusableDirectoriesGiveAWarningThatNamesThePathAndTheFix) {
  TempDir dir{"plugins-unusable"};
  dir.write("a-file", "not a plugin");
  // Serves two purposes: parent is the folder given one level too high, and real-kit inside it is
  // the good plugin that goes with each bad path.
  dir.write("parent/real-kit/agents/a.md", "x");
  const std::string root = dir.path().string();
  struct Case {
    const char* name;
    std::string given;
    // How many plugins the bad path itself adds: 1 for a readable directory with nothing in it to
    // load, 0 for the other rows.
    std::size_t loaded;
    std::string warning;
  };
  const Case cases[] = {
      {"missing", root + "/nowhere", 0,
       "plugin directory " + root +
           "/nowhere does not exist, so nothing was loaded from it; check the path given to --plugin-dir"},
      {"a file", root + "/a-file", 0,
       "plugin directory " + root +
           "/a-file is not a directory, so nothing was loaded from it; give --plugin-dir the plugin's folder (the "
           "one holding agents/, skills/ or commands/)"},
      {"below a file", root + "/a-file/kit", 0,
       "plugin directory " + root +
           "/a-file/kit does not exist, so nothing was loaded from it; check the path given to --plugin-dir"},
      {"empty", "", 0,
       "--plugin-dir was given an empty path, so nothing was loaded for it; name the plugin's directory or leave "
       "out the option"},
      {"blank", "  ", 0,
       "--plugin-dir was given an empty path, so nothing was loaded for it; name the plugin's directory or leave "
       "out the option"},
      // One level too high: the folder of plugins instead of a plugin. It is kept (it may gain
      // folders later) but the warning says why nothing came of it.
      {"holds nothing a plugin has", root + "/parent", 1,
       "plugin directory " + root +
           "/parent holds no agents/, skills/ or commands/ folder, so nothing was loaded from it; give --plugin-dir "
           "the plugin's own folder"},
  };
  for (const Case& c : cases) {
    // The bad path comes first and the good one last, so finding real-kit at the back shows that
    // loading went on after the warning.
    const LocalPlugins found = resolve_local_plugins({c.given, root + "/parent/real-kit"});
    EXPECT_EQ(found.plugins.size(), c.loaded + 1) << c.name;
    EXPECT_EQ(found.plugins.back().name, "real-kit") << c.name << ": a bad directory never stops the others";
    // ASSERT, since the next line reads warnings[0].
    ASSERT_EQ(found.warnings.size(), 1u) << c.name;
    EXPECT_EQ(found.warnings[0], c.warning) << c.name;
  }
}

TEST(LocalPlugins, UnreadableDirectoriesAreLeftOutWithAWarning) {
  // Root reads directories whatever their mode, so neither warning would appear.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir{"plugins-unreadable"};
  dir.write("locked/agents/a.md", "x");
  dir.write("inner/agents/a.md", "x");
  stdfs::permissions(dir.path() / "locked", stdfs::perms::none);
  // Here the plugin folder stays readable and only agents/ inside it is closed. That plugin is
  // still loaded, with a warning for the subfolder, while "locked" is closed at the top and left
  // out.
  stdfs::permissions(dir.path() / "inner" / "agents", stdfs::perms::none);
  const std::string root = dir.path().string();
  const LocalPlugins found = resolve_local_plugins({root + "/locked", root + "/inner"});
  // Access comes back before the first ASSERT, which would otherwise leave the test with both
  // folders still closed.
  stdfs::permissions(dir.path() / "locked", stdfs::perms::owner_all);
  stdfs::permissions(dir.path() / "inner" / "agents", stdfs::perms::owner_all);
  EXPECT_EQ(names_of(found), std::vector<std::string>{"inner at " + root + "/inner"});
  ASSERT_EQ(found.warnings.size(), 2u);
  // The two warnings follow the order of the paths given. This one also offers leaving out the
  // option, as the whole plugin is lost; the next names only the subfolder and its plugin.
  EXPECT_EQ(found.warnings[0], "cannot read plugin directory " + root +
                                   "/locked: Permission denied (os error 13); make it readable (chmod u+rx) or leave "
                                   "out --plugin-dir " + root + "/locked");
  EXPECT_EQ(found.warnings[1], "cannot read " + root +
                                   "/inner/agents of plugin inner: Permission denied (os error 13); make it readable "
                                   "(chmod u+rx)");
}

TEST(LocalPlugins, RelativeDirectoriesResolveAgainstTheCurrentDirectory) {
  // Read at run time, so the expected paths hold wherever the tests are started.
  const stdfs::path cwd = stdfs::current_path();
  struct Case {
    const char* given;
    stdfs::path expected;
  };
  // The test creates none of these folders, so the result has to come from the path text alone:
  // "./a/../kit//" loses the dot, the a/.. pair and both slashes. Trailing slashes matter because
  // std::filesystem::path treats "kit/" and "kit" as different; the root alone keeps its slash.
  const Case cases[] = {
      {"kit", cwd / "kit"},
      {"kit/", cwd / "kit"},
      {"./a/../kit//", cwd / "kit"},
      {".", cwd},
      {"/abs/kit/", "/abs/kit"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(absolute_plugin_dir(c.given), c.expected) << c.given;
}

}  // namespace
}  // namespace tavik::plugins
