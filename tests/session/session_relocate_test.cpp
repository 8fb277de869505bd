/*
 * Checks moving a stored session from one project folder to another, using real files under a
 * temporary root. Each test stores up to three files per session, calls the move, then reads both
 * folders to see what went and what stayed. The tags written into the files tell the two copies
 * apart.
 */
#include "session/session_relocate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "session/paths.hpp"
#include "session/store_test_support.hpp"

namespace tavik::session {
namespace {

namespace stdfs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// The worktree lies inside the application folder, yet the two paths map to separate project
// folders.
constexpr std::string_view kTree = "/work/app/.tavik/worktrees/bg-1";
constexpr std::string_view kApp = "/work/app";

// A session stored whole under `dir`: transcript, metadata and a file-history backup.
void store_session(const stdfs::path& root, std::string_view dir, const std::string& id, const std::string& tag) {
  write_bytes(transcript_path(root, dir, id), tag + "-transcript\n");
  write_bytes(session_meta_path(root, dir, id), tag + "-meta");
  write_bytes(project_dir(root, dir) / (id + ".file-history") / "manifest.json", tag + "-history");
}

TEST(SessionRelocate, TheSessionsFilesMoveAndTheLockStays) {
  test::TempDir dir;
  const stdfs::path root = dir.path() / "projects";
  store_session(root, kTree, "s1", "one");
  write_bytes(active_lock_path(root, kTree, "s1"), "");
  ASSERT_TRUE(relocate_session(root, kTree, kApp, "s1"));
  EXPECT_EQ(read_bytes(transcript_path(root, kApp, "s1")), "one-transcript\n");
  EXPECT_EQ(read_bytes(session_meta_path(root, kApp, "s1")), "one-meta");
  EXPECT_EQ(read_bytes(project_dir(root, kApp) / "s1.file-history" / "manifest.json"), "one-history");
  EXPECT_FALSE(stdfs::exists(transcript_path(root, kTree, "s1")));
  EXPECT_FALSE(stdfs::exists(session_meta_path(root, kTree, "s1")));
  EXPECT_TRUE(stdfs::exists(active_lock_path(root, kTree, "s1"))) << "its holder took it there";
}

TEST(SessionRelocate, NothingIsOverwrittenOrMovedWhenTheDestinationHoldsTheSession) {
  test::TempDir dir;
  const stdfs::path root = dir.path() / "projects";
  store_session(root, kTree, "s1", "tree");
  store_session(root, kApp, "s1", "app");
  auto moved = relocate_session(root, kTree, kApp, "s1");
  ASSERT_FALSE(moved);
  // The refusal has to tell the user what to do, since the program doesn't choose between the two
  // copies.
  EXPECT_NE(moved.error().message().find("remove the copy that is not wanted"), std::string::npos);
  EXPECT_EQ(read_bytes(transcript_path(root, kApp, "s1")), "app-transcript\n");
  EXPECT_EQ(read_bytes(transcript_path(root, kTree, "s1")), "tree-transcript\n");
  // The metadata is checked as well, to catch a move that stops halfway and splits the session.
  EXPECT_EQ(read_bytes(session_meta_path(root, kTree, "s1")), "tree-meta");
}

TEST(SessionRelocate, NoStoredSessionOrOneFolderForBothMovesNothing) {
  test::TempDir dir;
  const stdfs::path root = dir.path() / "projects";
  EXPECT_TRUE(relocate_session(root, kTree, kApp, "never-stored"));
  // A session without files counts as success, and not even the root folder is created for it.
  EXPECT_FALSE(stdfs::exists(root));
  store_session(root, kApp, "s2", "app");
  // "/work/app" and "/work.app" share a project key: the session is already where it is looked for.
  EXPECT_TRUE(relocate_session(root, kApp, "/work.app", "s2"));
  EXPECT_EQ(read_bytes(transcript_path(root, kApp, "s2")), "app-transcript\n");
  // An id that would climb out of the project folder is refused, unlike an id that is merely not
  // stored.
  EXPECT_FALSE(relocate_session(root, kTree, kApp, "../escape"));
}

}  // namespace
}  // namespace tavik::session
