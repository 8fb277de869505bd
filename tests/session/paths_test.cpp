/*
 * Pins how a working directory becomes a folder name and where a session's files land below it.
 * project_key turns the directory into one flat name, and the path builders join it to the root
 * they are given. The expected strings are literals, so a changed key rule shows up here before it
 * loses track of folders already on disk. One test overrides a process-wide variable and has to
 * put it back.
 */
#include "session/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "session/store_test_support.hpp"
#include "platform/base/environment.hpp"

namespace tavik::session {
namespace {

TEST(ProjectKey, WorkedExamples) {
  struct Case {
    std::string input;
    std::string key;
  };
  // Letters stay and any other code point here becomes '-', so different directories can share a
  // key: /a_b, /a.b and /a-b all give -a-b. Past 200 code points the key is cut to 200 and gets
  // '-' and a suffix: /work/ plus 244 letters is 250, so 6 + 194 remain before -vtsqi7.
  const Case cases[] = {
      {R"(C:\Users\dev\my-app)", "C--Users-dev-my-app"},
      {"/home/dev/my_app", "-home-dev-my-app"},
      {"/home/d\xC3\xA9v/app", "-home-d-v-app"},              // é: one code point, two bytes
      {"/home/dev/\xF0\x9F\x98\x80proj", "-home-dev--proj"},  // an emoji: four bytes, one '-'
      {"/work/" + std::string(244, 'a'), "-work-" + std::string(194, 'a') + "-vtsqi7"},
      {R"(C:\projects\)" + std::string(238, 'x'), "C--projects-" + std::string(188, 'x') + "-hmgan7"},
      {"/" + std::string(199, 'b'), "-" + std::string(199, 'b')},  // 200 code points: kept
      {"/" + std::string(200, 'b'), "-" + std::string(199, 'b') + "-86ms41"},
      {R"(C:\a\)", "C--a-"},  // a trailing separator changes the key
      {R"(C:\a)", "C--a"},
      {"/a_b", "-a-b"},
      {"/a.b", "-a-b"},
      {"/a-b", "-a-b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(project_key(c.input), c.key) << c.input;
}

TEST(ProjectKey, LongKeysStayWithinTheirLimit) {
  for (std::size_t n : {201u, 250u, 4096u}) {
    const std::string key = project_key(std::string(n, '/'));
    // 200 kept characters, a '-' and one to six suffix digits give 202 to 207.
    EXPECT_GE(key.size(), 202u);
    EXPECT_LE(key.size(), 207u);
    EXPECT_EQ(key[200], '-');
  }
  // Non-ASCII text counts code points, not bytes: 150 two-byte letters fit.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(project_key(accents), std::string(150, '-'));
}

TEST(Base36, Digits) {
  EXPECT_EQ(base36(0), "0");
  EXPECT_EQ(base36(35), "z");
  EXPECT_EQ(base36(36), "10");
  // 36^12 is about 4.7e18 and goes into 2^64 - 1 three times, hence thirteen digits with a leading
  // 3.
  EXPECT_EQ(base36(UINT64_MAX), "3w5e11264sgsf");  // 13 digits, the longest
}

TEST(SessionPaths, FileNamesInsideTheProjectFolder) {
  const std::filesystem::path root = "/cfg/projects";
  EXPECT_EQ(transcript_path(root, "/w/p", "s1"), root / "-w-p" / "s1.jsonl");
  EXPECT_EQ(session_meta_path(root, "/w/p", "s1"), root / "-w-p" / "s1.meta.json");
  EXPECT_EQ(active_lock_path(root, "/w/p", "s1"), root / "-w-p" / "s1.active.lock");
  EXPECT_EQ(ultraplan_state_path(root, "/w/p", "r1"), root / "-w-p" / "ultraplan" / "r1.json");
}

TEST(SessionPaths, ConfigDirFollowsTheVariable) {
  const char* old = std::getenv("TAVIK_CONFIG_DIR");
  std::string saved = old ? old : "";
  tavik::env::set_override("TAVIK_CONFIG_DIR", "conf/dir");
  EXPECT_EQ(config_dir(), std::filesystem::path("conf/dir"));
  EXPECT_EQ(projects_dir(), std::filesystem::path("conf/dir") / "projects");
  // Unset and empty are different states, so a variable that was absent is cleared rather than set
  // to "". The checks above are EXPECT, which carry on after a failure and so reach this restore.
  if (old)
    tavik::env::set_override("TAVIK_CONFIG_DIR", saved.c_str());
  else
    tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

TEST(SessionPaths, EnsureTranscriptPathRefusesIdsThatAreNotOneFileName) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  // The length 3 keeps the NUL inside the last id; built from the bare literal it would be just
  // "a".
  for (std::string id : {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                         std::string("a\0b", 3)}) {
    auto path = ensure_transcript_path(root, "/w", id);
    ASSERT_FALSE(path.ok()) << id;
    EXPECT_NE(path.error().message().find("invalid session id"), std::string::npos);
  }
  // The id is checked before any folder is created, so the refusals leave not even the root.
  EXPECT_FALSE(std::filesystem::exists(root));

  auto path = ensure_transcript_path(root, "/w/p", "sess-1");
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, root / "-w-p" / "sess-1.jsonl");
  EXPECT_TRUE(std::filesystem::is_directory(root / "-w-p"));
  EXPECT_FALSE(std::filesystem::exists(*path));  // only the folder is made
}

}  // namespace
}  // namespace tavik::session
