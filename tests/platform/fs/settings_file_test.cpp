#include "platform/fs/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fs_test_support.hpp"

namespace {

namespace fs = tavik::fs;
using fs_test::TempDir;

void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// What a repository or a careless hand can put where a settings file belongs: only a regular file
// under the limit is read; everything else is refused at once (never blocking, never reading
// without bound) and named with what it is; only an empty place reads as "no file".
TEST(ReadSettingsFile, ReadsOnlyRegularFilesUnderTheLimitAndNamesEverythingElse) {
  TempDir dir;
  put(dir / "plain", "{\"a\":1}");
  put(dir / "empty", "");
  put(dir / "at-limit", std::string(64, 'x'));
  put(dir / "over-limit", std::string(65, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "plain", dir / "link-to-plain");
  std::filesystem::create_symlink("/dev/zero", dir / "link-to-zero");
  std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_symlink(dir / "dangling", dir / "link-to-dangling");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "no-such-folder", dir / "dangling-folder");
  std::filesystem::create_directory(dir / "real-folder");
  std::filesystem::create_symlink(dir / "real-folder", dir / "linked-folder");
  put(dir / "file", "x");
  // Paths holding ": ", as the reason that follows them may too.
  std::filesystem::create_directory(dir / "folder: two");
  std::filesystem::create_symlink(dir / "gone: here", dir / "dangling: odd");

  const std::string at = "failed to read ";
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // read: the bytes; nullopt with `error` empty: missing
    std::string error;                 // the end of the error's text
  } cases[] = {
      {"plain", "{\"a\":1}", ""},
      {"empty", "", ""},
      {"at-limit", std::string(64, 'x'), ""},
      {"link-to-plain", "{\"a\":1}", ""},
      {"missing", std::nullopt, ""},
      {"no-such-folder/settings.json", std::nullopt, ""},
      {"linked-folder/settings.json", std::nullopt, ""},
      {"over-limit", std::nullopt, ": it holds 65 bytes, over the limit of 64 bytes for a file tavik reads its settings from"},
      {"fifo", std::nullopt, ": it is a named pipe (FIFO), not a regular file"},
      {"link-to-fifo", std::nullopt, ": it is a named pipe (FIFO), not a regular file"},
      {"link-to-zero", std::nullopt, ": it is a character device, not a regular file"},
      {"folder", std::nullopt, ": it is a directory, not a regular file"},
      {"dangling", std::nullopt, ": it is a link to " + (dir / "gone").string() + ", which does not exist"},
      {"link-to-dangling", std::nullopt, ": it is a link to " + (dir / "dangling").string() + ", which does not exist"},
      {"dangling-folder/settings.json", std::nullopt,
       ": " + (dir / "dangling-folder").string() + " is a link to " + (dir / "no-such-folder").string() +
           ", which does not exist"},
      {"file/settings.json", std::nullopt, ": Not a directory (os error 20)"},
      {"folder: two", std::nullopt, ": it is a directory, not a regular file"},
      {"dangling: odd", std::nullopt, ": it is a link to " + (dir / "gone: here").string() + ", which does not exist"},
  };
  for (const Case& c : cases) {
    auto read = fs::read_settings_file(dir / c.name, 64);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message();
      EXPECT_EQ(*read, c.bytes) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error().message(), at + (dir / c.name).string() + c.error) << c.name;
      // What follows the path, for a caller that names the file in its own words.
      EXPECT_EQ(": " + read.error().reason(), c.error) << c.name;
    }
    // Every other stored file is judged the same way, read whole or opened to be read in pieces;
    // only the over-the-limit error names the kind of file.
    std::string stored_error = c.error;
    if (const auto settings = stored_error.find("a file tavik reads its settings from"); settings != std::string::npos) {
      stored_error.replace(settings, std::string::npos, "a session transcript");
    }
    auto stored = fs::read_stored_file(dir / c.name, 64, "a session transcript");
    auto opened = fs::open_stored_file(dir / c.name, 64, "a session transcript");
    auto required = fs::read_stored_file_required(dir / c.name, 64, "a session transcript");
    if (c.error.empty()) {
      ASSERT_TRUE(stored.ok() && opened.ok()) << c.name;
      EXPECT_EQ(*stored, c.bytes) << c.name;
      EXPECT_EQ(opened->has_value(), c.bytes.has_value()) << c.name;
      if (c.bytes) {
        EXPECT_EQ(required.value(), *c.bytes) << c.name;
      } else {
        EXPECT_EQ(required.error().message(), at + (dir / c.name).string() + ": No such file or directory (os error 2)");
      }
    } else {
      ASSERT_FALSE(stored.ok() || opened.ok() || required.ok()) << c.name;
      EXPECT_EQ(stored.error().message(), at + (dir / c.name).string() + stored_error) << c.name;
      EXPECT_EQ(opened.error().message(), stored.error().message()) << c.name;
      EXPECT_EQ(required.error().message(), stored.error().message()) << c.name;
    }
  }
  // The default limit takes a real settings file of any size anyone writes.
  put(dir / "large", std::string(1 << 20, ' ') + "{}");
  ASSERT_TRUE(fs::read_settings_file(dir / "large").ok());
}

}  // namespace
