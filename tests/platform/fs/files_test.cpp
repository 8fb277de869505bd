/*
 * Checks the file helpers against a real file system: reading, showing paths, folding directory
 * spellings, creating directories, building I/O errors and querying metadata. Tests that touch the
 * disk build what they need in a TempDir, call one helper and compare its result or the full error
 * text. The error checks share one shape, "failed to <verb> <path>: <system text> (os error N)",
 * and the texts and numbers are those of Linux.
 */
#include "platform/fs/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "fs_test_support.hpp"

namespace {

namespace fs = tavik::fs;
using fs_test::TempDir;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller reads it. An existing file is truncated.
void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Masks off the file type and keeps the permission bits with setuid, setgid and sticky: a
// directory's 040751 comes back as 0751. stat follows links, so a link gives its target's mode.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ReadFile, ReturnsBytesAndNamesPathAndOsErrorOnFailure) {
  TempDir dir;
  // The explicit length keeps all five bytes; built from the bare literal, the string would end at
  // the NUL after "a".
  std::string bytes("a\0b\xff\n", 5);
  put(dir / "data", bytes);
  auto read = fs::read_file(dir / "data");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, bytes);

  auto missing = fs::read_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "failed to read " + (dir / "missing").string() + ": No such file or directory (os error 2)");

  // Linux lets a directory be opened for reading and fails the read itself with EISDIR, so an
  // error after a successful open must be reported too.
  auto directory = fs::read_file(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "failed to read " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST(ReadFile, IfExistsTellsMissingApartFromOtherFailures) {
  TempDir dir;
  // The parent is missing as well, which still counts as "no file" and not as an error.
  auto missing = fs::read_file_if_exists(dir / "nope" / "deeper");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  put(dir / "there", "x");
  auto there = fs::read_file_if_exists(dir / "there");
  ASSERT_TRUE(there.ok());
  EXPECT_EQ(there->value_or(""), "x");

  put(dir / "file", "x");
  // A regular file in the middle of the path gives ENOTDIR, which must not pass for a missing
  // file.
  auto under_file = fs::read_file_if_exists(dir / "file" / "child");
  ASSERT_FALSE(under_file.ok());
  EXPECT_NE(under_file.error().message().find("Not a directory (os error 20)"), std::string::npos);
}

TEST(ReadFile, ReadsFilesThatReportSizeZero) {
  // Files under /proc report size 0 although they have content, so a reader that trusts the
  // reported size would return nothing.
  auto status = fs::read_file("/proc/self/status");
  ASSERT_TRUE(status.ok());
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST(PathDisplay, ReplacesInvalidUtf8Only) {
  // EF BF BD is U+FFFD in UTF-8. In the rows below each undecodable byte gets its own mark: C0 AF
  // becomes two and ED A0 80 three. The "\xff" literal is split before "b" because a hex escape
  // would take in the b as another digit.
  struct Case {
    std::string raw, shown;
  } cases[] = {
      {"/home/ü/日本/😀.txt", "/home/ü/日本/😀.txt"},
      {"/tmp/a\xff"
       "b",
       "/tmp/a\xEF\xBF\xBD"
       "b"},
      {"x\xC3", "x\xEF\xBF\xBD"},                                // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(fs::path_display(c.raw), c.shown) << c.raw;
}

// Two spellings of one directory must name it alike: the grant and plugin checks compare them.
TEST(NormalDirectory, FoldsDotsAndTheTrailingSeparatorOnly) {
  // The folding works on the text, since these paths need not exist: "/a/b/../c/" gives "/a/c". A
  // relative path stays relative, and ".." at the root is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/", "/a/b"},       {"/a/./b", "/a/b"},    {"/a/b/../c/", "/a/c"}, {"/", "/"},
      {"/a//b", "/a/b"},       {"a/b/..", "a"},       {"/a/b/.", "/a/b"},     {"/../x", "/x"},
      {"rel/dir/", "rel/dir"}, {"/a/b c/", "/a/b c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fs::normal_directory(in).string(), want) << in;
}

TEST(CreateDirAll, SetsModeOnCreatedDirectoriesOnlyAndRefusesFiles) {
  TempDir dir;
  // Under this umask a plain mkdir with 0751 would leave 0700, so the checks below hold only if
  // the requested mode is applied in spite of the umask.
  mode_t old_umask = ::umask(0077);
  ASSERT_TRUE(fs::create_dir_all(dir / "a" / "b" / "c", 0751).ok());
  ::umask(old_umask);
  EXPECT_EQ(mode_of(dir / "a"), 0751u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0751u);

  ::chmod((dir / "a").c_str(), 0700);
  ASSERT_TRUE(fs::create_dir_all(dir / "a" / "b" / "d", 0755).ok());
  EXPECT_EQ(mode_of(dir / "a"), 0700u) << "an existing directory keeps its mode";
  // A directory that is already there is a success, not an "already exists" error.
  ASSERT_TRUE(fs::create_dir_all(dir / "a", 0755).ok());

  put(dir / "file", "x");
  auto st = fs::create_dir_all(dir / "file" / "sub", 0755);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "failed to create directory " + (dir / "file" / "sub").string() + ": Not a directory (os error 20)");
}

// A caller that names the path in its own words takes the system's text as the error's reason,
// whatever the path holds and whatever the system says: both may hold ": ", so the text is never
// cut back out of the message.
TEST(IoError, TheReasonIsTheSystemsTextWhateverThePathHolds) {
  TempDir dir;
  put(dir / "a: b", "x");
  auto made = fs::create_dir_all(dir / "a: b" / "c: d", 0755);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(),
            "failed to create directory " + (dir / "a: b" / "c: d").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(made.error().reason(), "Not a directory (os error 20)");

  // This system text holds ": " itself. Cutting the message at its last ": " would leave just
  // "cannot splice (os error 109)", and cutting at the first would start inside the path.
  const tavik::Error splice = fs::io_error("read", dir / "x: y", ETOOMANYREFS);
  EXPECT_EQ(splice.message(), "failed to read " + (dir / "x: y").string() + ": Too many references: cannot splice (os error 109)");
  EXPECT_EQ(splice.reason(), "Too many references: cannot splice (os error 109)");
}

TEST(Metadata, ExistsAndLastWriteTime) {
  TempDir dir;
  EXPECT_FALSE(fs::file_exists(dir / "f"));
  // File times can come from a coarser clock than system_clock and so lie slightly before it; the
  // two seconds either way absorb that.
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  put(dir / "f", "x");
  EXPECT_TRUE(fs::file_exists(dir / "f"));
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  // The link itself exists but its target does not, so the check has to follow links.
  EXPECT_FALSE(fs::file_exists(dir / "dangling"));

  auto t = fs::last_write_time(dir / "f");
  ASSERT_TRUE(t.ok());
  EXPECT_GE(*t, before);
  EXPECT_LE(*t, std::chrono::system_clock::now() + std::chrono::seconds(2));
  auto missing = fs::last_write_time(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find((dir / "missing").string()), std::string::npos);
}

}  // namespace
