// The change check a poller uses to skip reading what has not changed: a file replaced under the
// same name, grown, shrunk, removed or created again shows as changed; a path quiet for longer
// than the file system's clock tick shows as unchanged; a status taken within a tick of a change
// is never trusted, since another change in that tick would leave it as it was.
#include "platform/fs/change_check.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fs_test_support.hpp"

namespace {

namespace fs = tavik::fs;
using fs_test::TempDir;

void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Moves the modification time ten seconds back, as if the last change were long ago.
void age(const std::filesystem::path& p) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= 10;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ChangeCheck, TellsChangedFromQuiet) {
  TempDir dir;
  const auto file = dir / "inbox.json";
  fs::ChangeCheck check;
  EXPECT_TRUE(check.look(file));   // first look
  EXPECT_FALSE(check.look(file));  // still missing
  put(file, "[]");
  EXPECT_TRUE(check.look(file));   // created
  EXPECT_TRUE(check.look(file));   // written just now: not trusted yet
  age(file);
  EXPECT_TRUE(check.look(file));   // its time moved
  EXPECT_FALSE(check.look(file));  // quiet for longer than a tick
  EXPECT_FALSE(check.look(file));

  struct Change {
    const char* what;
    std::function<void()> make;
    bool age_after = true;  // a fresh time is not trusted yet; the renamed file keeps an old one
  };
  const std::vector<Change> changes{
      {"grown", [&] { put(file, "[1]"); }},
      {"replaced by a rename, same size and time", [&] {
         struct stat st {};
         ::stat(file.c_str(), &st);
         put(dir / "next", "[2]");
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, (dir / "next").c_str(), times, 0);
         std::filesystem::rename(dir / "next", file);
       },
       false},
      {"removed", [&] { std::filesystem::remove(file); }, false},
      {"created again", [&] { put(file, "[3]"); }},
  };
  for (const Change& c : changes) {
    c.make();
    if (c.age_after) age(file);
    EXPECT_TRUE(check.look(file)) << c.what;
    EXPECT_FALSE(check.look(file)) << c.what;
  }

  // A directory changes when an entry comes or goes.
  const auto list = dir / "list";
  std::filesystem::create_directory(list);
  age(list);
  fs::ChangeCheck listing;
  EXPECT_TRUE(listing.look(list));
  EXPECT_FALSE(listing.look(list));
  put(list / "1.json", "{}");
  EXPECT_TRUE(listing.look(list));
  check.forget();
  EXPECT_TRUE(check.look(file));
}

// What the memo's reader sees: the file's bytes, or why there are none.
std::string read_or_why(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<cannot open>";
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return n < 0 ? "<cannot read>" : text;
}

// Puts the times of `from` on `to`: only the status change time, which no one can set, differs.
void copy_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  ASSERT_EQ(::stat(from.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

// The memo serves a file's last read while the file is as it was, and after any change (another
// file renamed over it, new bytes of the same size with the old time put back, removal, a
// permission change, a change in the same tick as the read, creation) it asks the reader again
// and gives what the reader gives, never the kept value.
TEST(FileMemo, ServesTheLastReadOnlyWhileTheFileIsUnchanged) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
  };
  const std::vector<Case> cases{
      {"replaced by a rename, same size and times",
       [&](const std::filesystem::path& p) {
         const auto next = p.string() + ".next";
         put(next, "BBBB");
         copy_times(p, next);
         std::filesystem::rename(next, p);
       }},
      {"same size, new bytes, time put back",
       [&](const std::filesystem::path& p) {
         const auto before = p.string() + ".times";
         put(before, "");
         copy_times(p, before);
         put(p, "CCCC");
         copy_times(before, p);
       }},
      {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
      {"made unreadable",
       [](const std::filesystem::path& p) { std::filesystem::permissions(p, std::filesystem::perms::none); }},
      {"replaced by a directory",
       [](const std::filesystem::path& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       }},
  };
  fs::FileMemo<std::string> memo;
  std::map<std::string, int> reads;
  auto get = [&](const std::filesystem::path& p) {
    return memo.get(p, [&](const std::filesystem::path& q) {
      ++reads[q.string()];
      return read_or_why(q);
    });
  };
  for (const Case& c : cases) put(dir / c.what, "AAAA");
  // Quiet for longer than the file system's clock tick, as a file is between edits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (const Case& c : cases) {
    const auto p = dir / c.what;
    EXPECT_EQ(get(p), "AAAA") << c.what;
    EXPECT_EQ(get(p), "AAAA") << c.what;
    EXPECT_EQ(reads[p.string()], 1) << c.what << ": an unchanged file is kept";
    c.change(p);
    EXPECT_EQ(get(p), read_or_why(p)) << c.what;
    EXPECT_EQ(reads[p.string()], 2) << c.what << ": a changed file is read again";
  }

  // Nothing there: the reader's answer is kept until the file appears.
  const auto absent = dir / "absent";
  EXPECT_EQ(get(absent), "<cannot open>");
  EXPECT_EQ(get(absent), "<cannot open>");
  EXPECT_EQ(reads[absent.string()], 1);
  put(absent, "here");
  EXPECT_EQ(get(absent), "here");

  // Changed in the same tick as the read: its status may show nothing, so it is read every time
  // until it has been quiet for a tick.
  const auto fresh = dir / "fresh";
  put(fresh, "1111");
  EXPECT_EQ(get(fresh), "1111");
  put(fresh, "2222");
  EXPECT_EQ(get(fresh), "2222");
  EXPECT_EQ(get(fresh), "2222");
  EXPECT_EQ(reads[fresh.string()], 3);
}

}  // namespace
