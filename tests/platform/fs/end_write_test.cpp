// Changes at a file's end: the ends are read without the middle, a write over the end leaves the
// file ending right after the new bytes (longer or shorter), a write past the end is refused and
// changes nothing, and a missing file is told apart from an unreadable one.
#include "platform/fs/end_write.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "fs_test_support.hpp"
#include "platform/fs/files.hpp"

namespace {

namespace fs = tavik::fs;
using fs_test::TempDir;

void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

constexpr std::uint64_t kLimit = 64;
constexpr std::string_view kWhat = "a list";

TEST(EndWrite, EndsAndWritesOverTheEnd) {
  TempDir dir;
  const auto file = dir / "list.json";
  EXPECT_FALSE(fs::read_file_ends(file, 4, kLimit, kWhat).value().has_value());
  EXPECT_FALSE(fs::read_file_as_opened(file, kLimit, kWhat).value().has_value());
  EXPECT_FALSE(fs::write_over_end(file, 0, "x").ok());

  put(file, "[1,2,3]");
  auto ends = fs::read_file_ends(file, 3, kLimit, kWhat).value();
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->size, 7u);
  EXPECT_EQ(ends->head, "[1,");
  EXPECT_EQ(ends->tail, ",3]");
  EXPECT_EQ(fs::read_file_ends(file, 100, kLimit, kWhat).value()->tail, "[1,2,3]");

  struct Row {
    std::uint64_t offset;
    const char* bytes;
    const char* after;
  };
  const Row rows[] = {{6, ",4]", "[1,2,3,4]"}, {4, "]", "[1,2]"}, {5, "", "[1,2]"}, {0, "[]", "[]"}};
  for (const Row& r : rows) {
    ASSERT_TRUE(fs::write_over_end(file, r.offset, r.bytes).ok()) << r.after;
    EXPECT_EQ(fs::read_file(file).value(), r.after);
  }
  auto past = fs::write_over_end(file, 3, "x");
  ASSERT_FALSE(past.ok());
  EXPECT_NE(past.error().message().find("failed to write " + file.string()), std::string::npos);
  EXPECT_EQ(fs::read_file_as_opened(file, kLimit, kWhat).value(), "[]");
}

// What a crash or another user can leave in the file's place is refused at once and named, never
// opened to block or read without end, and never written into.
TEST(EndWrite, OnlyARegularFileUnderTheLimitIsReadOrWritten) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  put(dir / "big", std::string(65, 'x'));
  const std::pair<const char*, std::string> cases[] = {
      {"fifo", "it is a named pipe (FIFO), not a regular file"},
      {"zero", "it is a character device, not a regular file"},
      {"big", "it holds 65 bytes, over the limit of 64 bytes for a list"},
  };
  for (const auto& [name, why] : cases) {
    const std::string refused = "failed to read " + (dir / name).string() + ": " + why;
    EXPECT_EQ(fs::read_file_ends(dir / name, 4, kLimit, kWhat).error().message(), refused) << name;
    EXPECT_EQ(fs::read_file_as_opened(dir / name, kLimit, kWhat).error().message(), refused) << name;
  }
  EXPECT_FALSE(fs::write_over_end(dir / "fifo", 0, "x").ok());
  EXPECT_FALSE(fs::write_over_end(dir / "zero", 0, "x").ok());
}

}  // namespace
