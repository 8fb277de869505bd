/*
 * Checks appending lines to a log file, both from competing processes and within one. Two child
 * processes write numbered, tagged lines that are parsed back to prove none was torn, lost or
 * reordered. The other tests compare the whole file after each call, covering an unterminated last
 * line, refused input, batches, failure details and the modes of created files.
 */
#include "platform/fs/append.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fs_test_support.hpp"
#include "platform/fs/files.hpp"

namespace {

namespace fs = tavik::fs;
using fs_test::Child;
using fs_test::TempDir;

// The temporary stream closes the file at the end of the statement, so the text is on disk before
// the next call reads it.
void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Two processes append 1000 lines each to one file at the same time: every line arrives whole,
// none interleaves with another, and each writer's lines keep their order. Without the lock the
// last-byte check may catch the other writer mid-write and add an empty line, nothing worse.
TEST(AppendLine, ConcurrentProcessesNeverTearOrInterleaveLines) {
  for (const char* lock : {"1", "0"}) {
    SCOPED_TRACE(std::string("lock: ") + lock);
    const bool empty_lines_allowed = std::string(lock) == "0";
    TempDir dir;
    const auto path = dir / "history.jsonl";
    const int count = 1000;
    Child a({"append", path.string(), "A", std::to_string(count), lock});
    Child b({"append", path.string(), "B", std::to_string(count), lock});
    // Both children are already running before either output is read, so their appends overlap.
    std::string out_a = a.rest_of_output(), out_b = b.rest_of_output();
    ASSERT_TRUE(a.exited_ok()) << out_a;
    ASSERT_TRUE(b.exited_ok()) << out_b;

    std::string text = fs::read_file(path).value_or("");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::map<char, int> next{{'A', 0}, {'B', 0}};
    std::istringstream lines(text);
    std::string line;
    int total = 0;
    while (std::getline(lines, line)) {
      if (line.empty() && empty_lines_allowed) continue;
      ++total;
      // The 9 leading characters are the tag, a colon, six digits and a colon; 300 characters of
      // filler follow.
      ASSERT_EQ(line.size(), 9u + 300u) << "torn line " << total << ": " << line.substr(0, 40);
      char tag = line[0];
      ASSERT_TRUE(tag == 'A' || tag == 'B') << line.substr(0, 40);
      // The number is padded to six digits, so the 43rd line of a writer must carry ":000042:". A
      // lost, repeated or swapped line breaks the count at once.
      ASSERT_EQ(line.substr(1, 8),
                ":" + std::string(6 - std::to_string(next[tag]).size(), '0') + std::to_string(next[tag]) + ":");
      // From position 9 on only the writer's own tag may appear; a foreign letter means that two
      // writes were mixed.
      ASSERT_EQ(line.find_first_not_of(tag, 9), std::string::npos) << "interleaved line " << total;
      ++next[tag];
    }
    EXPECT_EQ(total, 2 * count);
    EXPECT_EQ(next['A'], count);
    EXPECT_EQ(next['B'], count);
  }
}

TEST(AppendLine, StartsANewLineAfterAnUnterminatedOne) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {std::nullopt, "{\"x\":1}\n"},
      {"", "{\"x\":1}\n"},
      {"{\"torn", "{\"torn\n{\"x\":1}\n"},
      {"{\"a\":0}\n", "{\"a\":0}\n{\"x\":1}\n"},
      {"\n", "\n{\"x\":1}\n"},
  };
  for (bool lock : {false, true}) {
    for (const auto& c : cases) {
      TempDir dir;
      const auto path = dir / "events.jsonl";
      // Without a text the file is left missing, so the append has to create it.
      if (c.before) put(path, *c.before);
      ASSERT_TRUE(fs::append_line(path, "{\"x\":1}", {.lock = lock}).ok());
      EXPECT_EQ(fs::read_file(path).value_or("?"), c.after) << "before: " << c.before.value_or("<missing>");
    }
  }
}

TEST(AppendLine, RefusesEmbeddedLineFeedsAndNamesThePathOnFailure) {
  TempDir dir;
  const auto path = dir / "log.jsonl";
  put(path, "kept\n");
  auto st = fs::append_line(path, "two\nlines");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "refusing to append to " + path.string() + ": the line contains a line feed");
  EXPECT_EQ(fs::read_file(path).value_or("?"), "kept\n");

  fs::AppendFailure failure;
  auto missing_dir = fs::append_line(dir / "no" / "log.jsonl", "x", {.failure = &failure});
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().message(),
            "failed to open " + (dir / "no" / "log.jsonl").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(failure.step, fs::AppendStep::Open);
  EXPECT_EQ(failure.error, ENOENT);

  // A refused line is no system call's failure.
  fs::AppendFailure untouched;
  ASSERT_FALSE(fs::append_line(path, "a\nb", {.failure = &untouched}).ok());
  // The struct starts with error 0, and a refusal made before any system call leaves it so.
  EXPECT_EQ(untouched.error, 0);
}

// A batch goes out in order behind an unterminated line, and one bad line refuses the batch.
TEST(AppendLine, BatchesLandWholeInOrderOrNotAtAll) {
  TempDir dir;
  const auto path = dir / "events.jsonl";
  put(path, "{\"torn");
  const std::vector<std::string> batch = {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"};
  ASSERT_TRUE(fs::append_lines(path, batch).ok());
  EXPECT_EQ(fs::read_file(path).value_or("?"), "{\"torn\n{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
  // An empty batch succeeds and adds nothing, not even the line feed that would end an
  // unterminated line.
  ASSERT_TRUE(fs::append_lines(path, std::vector<std::string>{}).ok());
  const std::vector<std::string> bad = {"{\"d\":4}", "two\nlines"};
  EXPECT_FALSE(fs::append_lines(path, bad).ok());
  EXPECT_EQ(fs::read_file(path).value_or("?"), "{\"torn\n{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
}

TEST(AppendLine, CreatesFileAndParentsWithExactModes) {
  TempDir dir;
  // With a umask of 0 the requested modes reach the disk unmasked. The old value is restored
  // before the first ASSERT, which would return early and leave the process with the changed one.
  mode_t old = ::umask(0);
  auto st = fs::append_line(dir / "cfg" / "history.jsonl", "{}",
                            {.mode = 0600, .create_parent_dirs = true, .dir_mode = 0700});
  ::umask(old);
  ASSERT_TRUE(st.ok()) << st.error().message();
  struct stat info {};
  ASSERT_EQ(::stat((dir / "cfg" / "history.jsonl").c_str(), &info), 0);
  // The mask drops the file type bits and keeps only the permission and special bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir / "cfg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace
