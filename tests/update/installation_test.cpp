// Telling from the executable's path how the program was installed.
#include <gtest/gtest.h>

#include "update/installation.hpp"

namespace tavik::update {
namespace {

TEST(InstallationTest, ClassifiesExecutablePathsByTheirLayout) {
  // The first list holds workspace roots, the second the directories in which a global npm install
  // keeps its node_modules. The same package below any other directory counts as local.
  const InstallationRoots roots{{"/work/tavik"}, {"/usr/local/lib", "/home/u/AppData/npm"}};
  // Names are matched exactly: Tavik.exe and TAVIK are Unknown even in a known layout. Outside a
  // scope the package needs a known platform suffix, so tavik-linux-arm64 is npm while plain
  // tavik, freebsd, riscv64 and a trailing -musl are not. Those fall back to Native because the
  // executable itself is still called tavik, whereas /usr/bin/other has nothing to go by.
  struct Case {
    const char* path;
    InstallationSource want;
    const char* evidence_has;
  } cases[] = {
      {"/work/tavik/target/release/tavik.exe", InstallationSource::Development, "target/debug or target/release"},
      // Only a target/debug or target/release pair marks a workspace build; the classification
      // only decides what is reported, as every source is notify-only.
      {"/work/tavik/build/dev/src/cli/tavik", InstallationSource::Native, "standalone"},
      {"/elsewhere/target/release/tavik.exe", InstallationSource::Native, "standalone"},
      {"/work/tavik/target/release/Tavik.exe", InstallationSource::Unknown, "no positive"},
      {"/home/u/AppData/npm/node_modules/@morvatel/tavik-win32-x64/bin/tavik.exe", InstallationSource::NpmGlobal,
       "package @morvatel/tavik-win32-x64: "},
      {"/proj/node_modules/@morvatel/tavik/bin/tavik.js", InstallationSource::NpmLocal, "package @morvatel/tavik: "},
      {"/usr/local/lib/node_modules/tavik-linux-arm64/bin/tavik", InstallationSource::NpmGlobal,
       "package tavik-linux-arm64: "},
      {"/proj/node_modules/tavik/bin/tavik", InstallationSource::Native, "standalone"},
      {"/proj/node_modules/tavik-freebsd-x64/bin/tavik", InstallationSource::Native, "standalone"},
      {"/proj/node_modules/tavik-linux-riscv64/bin/tavik", InstallationSource::Native, "standalone"},
      {"/proj/node_modules/tavik-linux-x64-musl/bin/tavik", InstallationSource::Native, "standalone"},
      {"/proj/node_modules/@morvatel/tavik/bin/TAVIK", InstallationSource::Unknown, "no positive"},
      {"/usr/bin/tavik", InstallationSource::Native, "standalone"},
      {"/usr/bin/other", InstallationSource::Unknown, "no positive"},
      // A directory name that is not UTF-8 is passed over; the rest still decides.
      {"/proj/node_modules/\xff/@morvatel/tavik/bin/tavik", InstallationSource::NpmLocal, "@morvatel/tavik"},
      {"/proj/\xff/node_modules/@morvatel/tavik/bin/tavik", InstallationSource::NpmLocal, "@morvatel/tavik"},
  };
  for (const auto& c : cases) {
    const DetectedInstallation got = detect_installation_source(c.path, roots);
    EXPECT_EQ(got.installation_source, c.want) << c.path << ": " << got.evidence;
    // Evidence is matched by a fragment, so the wording around the package name or reason may
    // change without breaking the table.
    EXPECT_NE(got.evidence.find(c.evidence_has), std::string::npos) << got.evidence;
  }
  // Without roots there is neither a development build nor a global npm install.
  EXPECT_EQ(detect_installation_source("/work/tavik/target/debug/tavik", {}).installation_source,
            InstallationSource::Native);
  // Found as global with the roots above. Without them the package is still recognised by its
  // node_modules path, but only as local.
  EXPECT_EQ(detect_installation_source("/usr/local/lib/node_modules/tavik-linux-x64/bin/tavik", {}).installation_source,
            InstallationSource::NpmLocal);
}

TEST(InstallationTest, PathPrefixesCompareWholeComponents) {
  // A path also counts as under itself, and a trailing slash on the prefix makes no difference.
  // /a/bc is not under /a/b although the text begins with it. An empty prefix matches nothing
  // here, so a blank root cannot claim every path, and a relative path is not under an absolute
  // one.
  EXPECT_TRUE(path_is_under("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_is_under("/a/b", "/a/b/"));
  EXPECT_FALSE(path_is_under("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_under("/a", "/a/b"));
  EXPECT_FALSE(path_is_under("/a/b", ""));
  EXPECT_FALSE(path_is_under("a/b", "/a"));
}

TEST(InstallationTest, SourceTextsReadBackExactly) {
  // Listed by hand, so a new source has to be added here to be covered by the round trip.
  for (auto s : {InstallationSource::NpmGlobal, InstallationSource::NpmLocal, InstallationSource::Native,
                 InstallationSource::PackageManager, InstallationSource::Development, InstallationSource::Unknown}) {
    auto back = parse_installation_source(installation_source_name(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  // The text form is case-sensitive and differs from the enumerator's spelling. An unknown text is
  // an error and does not quietly become Unknown.
  auto bad = parse_installation_source("Native");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown installation type `Native`");
}

}  // namespace
}  // namespace tavik::update
