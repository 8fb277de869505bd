#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config_dir.hpp"
#include "config_fixture.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using ConfigDirTest = ConfigFixture;

TEST_F(ConfigDirTest, OverrideAndHome) {
  EXPECT_EQ(resolve_config_dir(), dir_);  // returned unchanged, not created
  EXPECT_FALSE(stdfs::exists(dir_));

  // An override naming a missing directory wins even over a legacy directory to migrate.
  write_file(home_ / ".keshro" / "config.json", "{}");
  EXPECT_EQ(resolve_config_dir(), dir_);
  EXPECT_FALSE(stdfs::exists(home_ / ".tavik"));

  stdfs::remove_all(home_ / ".keshro");
  // Empty or not UTF-8: as if unset. Any other value is the directory, blanks and all.
  for (const char* empty : {"", "\xff\xfe"}) {
    tavik::env::set_override("TAVIK_CONFIG_DIR", empty);
    EXPECT_EQ(resolve_config_dir(), home_ / ".tavik");
  }
  for (const char* blank : {"   ", " \t\n", "\u3000 "}) {
    tavik::env::set_override("TAVIK_CONFIG_DIR", blank);
    EXPECT_EQ(resolve_config_dir(), stdfs::path(blank));
  }
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  EXPECT_FALSE(stdfs::exists(home_ / ".tavik"));  // nothing created

  write_file(home_ / ".tavik", "a file");  // a file of that name counts as existing
  write_file(home_ / ".keshro" / "config.json", "{}");
  EXPECT_EQ(resolve_config_dir(), home_ / ".tavik");
  EXPECT_TRUE(stdfs::is_regular_file(home_ / ".tavik"));
}

TEST_F(ConfigDirTest, LegacyDirectoryIsCopiedOnceAndKept) {
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  const stdfs::path legacy = home_ / ".keshro";
  write_file(legacy / "config.json", R"({"theme":"dark"})");
  write_file(legacy / ".credentials.json", R"({"openaiOAuth":{"accessToken":"t"}})");
  ::chmod((legacy / ".credentials.json").c_str(), 0600);
  write_file(legacy / "sessions" / "p" / "s.jsonl", "line\n");
  stdfs::create_symlink("config.json", legacy / "linked.json");
  stdfs::create_symlink("missing-target", legacy / "dangling");

  const stdfs::path target = home_ / ".tavik";
  EXPECT_EQ(resolve_config_dir(), target);
  EXPECT_EQ(read_file(target / "config.json"), R"({"theme":"dark"})");
  EXPECT_EQ(read_file(target / "sessions" / "p" / "s.jsonl"), "line\n");
  EXPECT_FALSE(stdfs::is_symlink(target / "linked.json"));  // a link's content is copied
  EXPECT_EQ(read_file(target / "linked.json"), R"({"theme":"dark"})");
  EXPECT_EQ(stdfs::read_symlink(target / "dangling"), "missing-target");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((target / ".credentials.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The legacy tree stays as it was.
  EXPECT_EQ(read_file(legacy / "config.json"), R"({"theme":"dark"})");
  EXPECT_TRUE(stdfs::exists(legacy / "sessions" / "p" / "s.jsonl"));

  // Not again on the next start: changes on either side stay where they are.
  write_file(target / "config.json", R"({"theme":"light"})");
  write_file(legacy / "new.txt", "later");
  EXPECT_EQ(resolve_config_dir(), target);
  EXPECT_EQ(read_file(target / "config.json"), R"({"theme":"light"})");
  EXPECT_FALSE(stdfs::exists(target / "new.txt"));
  // No staging leftovers beside the target.
  for (const auto& e : stdfs::directory_iterator(home_)) {
    EXPECT_TRUE(e.path().filename() == ".tavik" || e.path().filename() == ".keshro") << e.path();
  }
}

TEST_F(ConfigDirTest, FailedMigrationLeavesNoHalfCopyAndIsRetried) {
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  const stdfs::path legacy = home_ / ".keshro";
  write_file(legacy / "a.json", "a");
  write_file(legacy / "secret.json", "s");
  ASSERT_EQ(::mkfifo((legacy / "pipe").c_str(), 0600), 0);  // not a file that can be copied

  EXPECT_EQ(resolve_config_dir(), legacy);  // this call works on the legacy directory
  EXPECT_FALSE(stdfs::exists(home_ / ".tavik"));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home_), stdfs::directory_iterator()), 1);

  stdfs::remove(legacy / "pipe");
  EXPECT_EQ(resolve_config_dir(), home_ / ".tavik");  // the next start migrates
  EXPECT_EQ(read_file(home_ / ".tavik" / "secret.json"), "s");
}

TEST_F(ConfigDirTest, LegacyEntryThatIsNotADirectoryIsTriedAndKept) {
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  const stdfs::path legacy = home_ / ".keshro";
  write_file(legacy, "not a directory");
  EXPECT_EQ(resolve_config_dir(), legacy);  // the copy failed: the legacy path, as it is
  EXPECT_EQ(read_file(legacy), "not a directory");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home_), stdfs::directory_iterator()), 1);  // no half copy

  // A link that leads nowhere is no legacy directory at all.
  stdfs::remove(legacy);
  stdfs::create_symlink("missing", legacy);
  EXPECT_EQ(resolve_config_dir(), home_ / ".tavik");
  EXPECT_FALSE(stdfs::exists(home_ / ".tavik"));
}

// Without HOME the account's home is used, never a directory relative to where tavik starts.
TEST_F(ConfigDirTest, HomeWithoutTheVariableIsTheAccountsHome) {
  const passwd* pw = ::getpwuid(::geteuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] == '\0') GTEST_SKIP() << "no home in the account";
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    tavik::env::set_override("HOME", home);
    EXPECT_EQ(home_directory(), stdfs::path(pw->pw_dir)) << (home ? "empty" : "unset");
  }
}

TEST_F(ConfigDirTest, CopyTreeReplacesFilesAndReportsErrors) {
  const stdfs::path src = root_ / "src";
  write_file(src / "x", "new");
  write_file(src / "d" / "y", "y");
  write_file(root_ / "dst" / "x", "old");
  write_file(root_ / "dst" / "keep", "k");
  ASSERT_TRUE(copy_dir_recursive(src, root_ / "dst").ok());
  EXPECT_EQ(read_file(root_ / "dst" / "x"), "new");
  EXPECT_EQ(read_file(root_ / "dst" / "d" / "y"), "y");
  EXPECT_EQ(read_file(root_ / "dst" / "keep"), "k");

  auto missing = copy_dir_recursive(root_ / "nope", root_ / "dst2");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace tavik::config
