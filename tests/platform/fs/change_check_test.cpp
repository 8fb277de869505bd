// The change check a poller uses to skip reading what has not changed: a file replaced under the
// same name, grown, shrunk, removed or created again shows as changed; a path quiet for longer
// than the file system's clock tick shows as unchanged; a status taken within a tick of a change
// is never trusted, since another change in that tick would leave it as it was.
#include "platform/fs/change_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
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

}  // namespace
