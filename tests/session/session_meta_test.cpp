/*
 * Covers the small JSON file that keeps a session's title and mode in its project folder.
 * encode_session_meta and decode_session_meta fix the format as plain text functions; the read and
 * write functions add the path, the checks on id and mode, and the file handling.
 * write_session_mode and write_session_title each change one field and keep the other, so a write
 * depends on what the file held before, including content that cannot be read.
 */
#include "session/session_meta.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/paths.hpp"
#include "session/store_test_support.hpp"

namespace tavik::session {
namespace {

constexpr std::string_view kCwd = "/work/app";

TEST(SessionMetaFile, WrittenFormIsExact) {
  EXPECT_EQ(encode_session_meta({}), "{}");
  EXPECT_EQ(encode_session_meta({"Fix the build", "normal"}),
            "{\n  \"title\": \"Fix the build\",\n  \"mode\": \"normal\"\n}");
  EXPECT_EQ(encode_session_meta({std::nullopt, "coordinator"}), "{\n  \"mode\": \"coordinator\"\n}");
  // Non-ASCII stays UTF-8; quotes and control characters are escaped.
  EXPECT_EQ(encode_session_meta({"caf\xC3\xA9 \"x\"\n", std::nullopt}),
            "{\n  \"title\": \"caf\xC3\xA9 \\\"x\\\"\\n\"\n}");
}

TEST(SessionMetaFile, ReadingAcceptsOnlyAnObjectOfStringsOrNulls) {
  struct Case {
    const char* text;
    std::optional<SessionMetaFile> want;
  };
  // An unknown key is skipped, even with a number as its value, but title and mode must be strings
  // or null, and a repeated title or text after the object voids the whole file. Decoding does not
  // check the mode, so plan comes through here.
  const Case cases[] = {
      {"{}", SessionMetaFile{}},
      {"  {\"mode\":\"normal\",\"title\":\"t\"}\n", SessionMetaFile{"t", "normal"}},
      {R"({"title":null,"mode":"normal","extra":5})", SessionMetaFile{std::nullopt, "normal"}},
      {R"({"mode":"plan"})", SessionMetaFile{std::nullopt, "plan"}},
      {R"({"title":5})", std::nullopt},
      {R"({"title":"a","title":"b"})", std::nullopt},
      {R"({"title":"a"} x)", std::nullopt},
      {R"(["a","normal"])", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_session_meta(c.text), c.want) << c.text;
}

TEST(SessionMetaFile, ModeAndTitleWritesKeepTheOtherField) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  EXPECT_FALSE(read_session_meta(root, kCwd, "s1"));

  ASSERT_TRUE(write_session_mode(root, kCwd, "s1", "normal"));
  EXPECT_EQ(test::read_bytes(session_meta_path(root, kCwd, "s1")), "{\n  \"mode\": \"normal\"\n}");
  ASSERT_TRUE(write_session_title(root, kCwd, "s1", "Refactor"));
  EXPECT_EQ(read_session_meta(root, kCwd, "s1"), (SessionMetaFile{"Refactor", "normal"}));
  ASSERT_TRUE(write_session_mode(root, kCwd, "s1", "coordinator"));
  EXPECT_EQ(read_session_meta(root, kCwd, "s1"), (SessionMetaFile{"Refactor", "coordinator"}));

  // Modes are matched exactly, capitals included; a refused value leaves the stored coordinator in
  // place.
  for (const char* bad : {"Coordinator", "plan", ""}) {
    auto st = write_session_mode(root, kCwd, "s1", bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), "session mode must be coordinator or normal");
  }
  EXPECT_EQ(read_session_mode(root, kCwd, "s1"), "coordinator");
  // Only the two files: no temporary file left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(project_dir(root, kCwd))) ++files;
  // A leftover temporary file would bring the count to two.
  EXPECT_EQ(files, 1u);
}

// The metadata file lies under the configuration directory: owner-only whatever the umask.
TEST(SessionMetaFile, FileIsOwnerOnlyUnderAnOpenUmask) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  // With umask 0 nothing is masked out, so the permissions seen are those the writer asked for.
  // The umask belongs to the whole process and is restored before the ASSERT, which would return
  // early and leave it open.
  const mode_t old = ::umask(0);
  const bool written = write_session_title(root, kCwd, "s1", "Private").ok();
  ::umask(old);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(session_meta_path(root, kCwd, "s1").c_str(), &st), 0);
  // The mask 07777 drops the file type from st_mode but keeps the setuid, setgid and sticky bits,
  // so those must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(project_dir(root, kCwd).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(SessionMetaFile, CorruptOrForeignContentReadsAsNothingAndIsKeptAside) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  const auto path = session_meta_path(root, kCwd, "s1");
  test::write_bytes(path, R"({"title":"kept?","mode":"plan","other":1})");
  EXPECT_EQ(read_session_meta(root, kCwd, "s1"), (SessionMetaFile{"kept?", "plan"}));
  EXPECT_EQ(read_session_mode(root, kCwd, "s1"), std::nullopt);  // not a mode

  // A torn file reads as nothing; the next write does not destroy it but moves it aside.
  test::write_bytes(path, "{\"title\": \"torn");
  EXPECT_FALSE(read_session_meta(root, kCwd, "s1"));
  ASSERT_TRUE(write_session_title(root, kCwd, "s1", "fresh"));
  // Nothing is salvaged from the torn text: the new file holds the title alone.
  EXPECT_EQ(test::read_bytes(path), "{\n  \"title\": \"fresh\"\n}");
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(project_dir(root, kCwd))) {
    // The rest of the name is not fixed here, so the file is found by its prefix,
    // s1.meta.json.unreadable-.
    if (e.path().filename().string().starts_with(path.filename().string() + ".unreadable-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_bytes(aside[0]), "{\"title\": \"torn");

  // A readable file is rewritten in place, nothing set aside.
  ASSERT_TRUE(write_session_mode(root, kCwd, "s1", "normal"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(project_dir(root, kCwd))) ++files;
  // The metadata file and the one set aside earlier; setting another aside would make three.
  EXPECT_EQ(files, 2u);
}

TEST(SessionMetaFile, InvalidIdsTouchNothing) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  // Reads and writes both refuse these ids, and a refused write stops before it creates even the
  // root folder.
  for (const char* id : {"", "..", "a/b", "a\\b"}) {
    EXPECT_FALSE(read_session_meta(root, kCwd, id)) << id;
    EXPECT_FALSE(write_session_title(root, kCwd, id, "t")) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace tavik::session
