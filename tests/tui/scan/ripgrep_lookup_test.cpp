// Where ripgrep is looked for, in which order, and what a miss says.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scan_test_support.hpp"
#include "support/temp_dir.hpp"
#include "tui/scan/ripgrep_lookup.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;
using tavik::testing::TempDir;

TEST(RipgrepLookup, OverrideThenShippedCopiesThenPathUnlessPathIsPreferred) {
  TempDir dir("rg-lookup");
  // No file is written here: the lookup needs only the program's path, from which it derives the
  // shipped places, such as rg in the same folder.
  const fs::path exe = dir.path() / "pkg/bin/tavik";
  const std::string beside = testing::script(dir.path() / "pkg/bin/rg", "");
  const std::string vendor = testing::script(dir.path() / "pkg/vendor/ripgrep/x64-linux/rg", "");
  const std::string on_path = testing::script(dir.path() / "path2/rg", "");
  const std::string override_file = testing::script(dir.path() / "custom/my-rg", "");
  fs::create_directories(dir.path() / "path1/rg");  // a directory named rg is no executable
  // path1 comes first, so a System result has to step over the directory named rg there and go on
  // to path2.
  const std::string path = (dir.path() / "path1").string() + ":" + (dir.path() / "path2").string();

  struct Case {
    const char* name;
    std::optional<std::string> override_path;
    // Unset and empty differ: without a value the shipped copies come first, while an empty string
    // puts PATH first.
    std::optional<std::string> use_builtin;
    std::string expected;
    RipgrepSource source;
  };
  // The flag ignores case ("OFF") and treats blanks like an empty string. An override that is no
  // usable file does not end the search; the next source is tried, here the copy beside the
  // program.
  const Case cases[] = {
      {"override wins", override_file, "1", override_file, RipgrepSource::Override},
      {"override naming a directory is skipped", (dir.path() / "custom").string(), std::nullopt, beside,
       RipgrepSource::Bundled},
      {"unset flag: shipped first", std::nullopt, std::nullopt, beside, RipgrepSource::Bundled},
      {"yes: shipped first", std::nullopt, "yes", beside, RipgrepSource::Bundled},
      {"OFF: PATH first", std::nullopt, "OFF", on_path, RipgrepSource::System},
      {"spaces: PATH first", std::nullopt, "  ", on_path, RipgrepSource::System},
      {"empty: PATH first", std::nullopt, "", on_path, RipgrepSource::System},
  };
  for (const Case& c : cases) {
    RipgrepEnvironment env{exe, path, c.override_path, c.use_builtin};
    RipgrepLookup got = resolve_ripgrep_path(env);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->path.string(), c.expected) << c.name;
    EXPECT_EQ(got->source, c.source) << c.name;
  }
  // With the neighbour gone the vendor copy is next. The rg in path2 still exists, so this also
  // shows that each shipped place is tried before PATH.
  fs::remove(beside);
  RipgrepLookup vendored = resolve_ripgrep_path(RipgrepEnvironment{exe, path, std::nullopt, std::nullopt});
  ASSERT_TRUE(vendored);
  EXPECT_EQ(vendored->path.string(), vendor);
}

// Only absolute PATH folders are searched: an empty or relative entry names a folder of the
// project being worked on, where a planted `rg` is not the system's.
TEST(RipgrepLookup, EmptyAndRelativePathEntriesAreNeverSearched) {
  TempDir dir("rg-lookup");
  const fs::path exe = dir.path() / "pkg/bin/tavik";
  const std::string system_rg = testing::script(dir.path() / "sys/rg", "");
  const fs::path project = dir.path() / "project";
  (void)testing::script(project / "rg", "");
  (void)testing::script(project / "bin/rg", "");
  std::error_code ec;
  const fs::path before = fs::current_path(ec);
  // Relative entries resolve against the working directory, so from here "." and "bin" both lead
  // to a script named rg. The directory belongs to the whole process, which is why the old one is
  // kept and restored at the end.
  fs::current_path(project);
  const std::string system_dir = (dir.path() / "sys").string();
  // An empty entry traditionally means the current directory; it is tried leading, trailing and
  // doubled. The flag "0" puts PATH first, so a shipped copy cannot answer instead.
  for (const std::string& path : {":" + system_dir, system_dir + ":", "::" + system_dir, ".:" + system_dir,
                                 "bin:" + system_dir, "./bin:" + system_dir}) {
    RipgrepLookup got = resolve_ripgrep_path(RipgrepEnvironment{exe, path, std::nullopt, "0"});
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->path.string(), system_rg) << path;
  }
  RipgrepLookup none = resolve_ripgrep_path(RipgrepEnvironment{exe, std::string(":.:bin"), std::nullopt, "0"});
  // A miss is fine, and so is a find from another source; the source may be read only after the
  // miss is ruled out.
  EXPECT_TRUE(!none || none->source != RipgrepSource::System) << none->path;
  fs::current_path(before);
}

TEST(RipgrepLookup, AMissNamesEveryShippedPathTried) {
  TempDir dir("rg-lookup");
  const fs::path exe = dir.path() / "pkg/bin/tavik";
  // Nothing exists under pkg and PATH is empty, so each shipped place is tried and recorded.
  RipgrepLookup missing = resolve_ripgrep_path(RipgrepEnvironment{exe, std::string(""), std::nullopt, std::nullopt});
  ASSERT_FALSE(missing);
  ASSERT_EQ(missing.error().tried_paths.size(), 4u);
  const std::string text = fmt_ripgrep_not_found(missing.error());
  EXPECT_NE(text.find((dir.path() / "pkg/payload/rg").string()), std::string::npos) << text;
  EXPECT_NE(text.find((dir.path() / "pkg/bin/vendor/ripgrep/x64-linux/rg").string()), std::string::npos) << text;

  // Without a program path there are no shipped places to derive, so the list is empty and the
  // message has to say that instead.
  RipgrepLookup nothing = resolve_ripgrep_path(RipgrepEnvironment{});
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().tried_paths.empty());
  EXPECT_NE(fmt_ripgrep_not_found(nothing.error()).find("no bundled sidecar/npm payload paths were available to check"),
            std::string::npos);
}

}  // namespace
}  // namespace tavik::tui::scan
