// The choice and opening of tavik.log. These tests change TAVIK_LOG_DIR and TMPDIR, so they run
// in this single-threaded test binary only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/log/log.hpp"

namespace tavik::log {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own and points TMPDIR at it, so that the default log
// location falls inside root_ and not in the real temporary directory.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Worked out before TMPDIR changes, because temp_directory_path reads that variable.
    root_ = fs::temp_directory_path() / ("tavik-log-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::unsetenv("TAVIK_LOG_DIR");
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVIK_LOG_DIR");
    ::unsetenv("TMPDIR");
    fs::remove_all(root_);
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat looks at the entry itself, so a link would not pass for the file it points to.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // The mask drops the file type and keeps the permission bits, including setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
  }
  // Must match the name open_log_file builds under TMPDIR, which uses the effective user id.
  fs::path user_dir() const { return root_ / ("tavik-" + std::to_string(::geteuid())); }
  fs::path root_;
};

TEST_F(LogFileTest, ExplicitDirectoryGetsPrivateFileAndKeepsOldLines) {
  // Neither a nor b exists yet, so opening the log has to create both levels.
  fs::path dir = root_ / "a" / "b";
  ::setenv("TAVIK_LOG_DIR", dir.c_str(), 1);
  auto r = open_log_file();
  ASSERT_TRUE(r.ok()) << r.error().debug_string();
  ASSERT_GE(r->fd, 0);
  EXPECT_EQ(r->path, (dir / "tavik.log").string());
  EXPECT_EQ(::write(r->fd, "one\n", 4), 4);
  ::close(r->fd);
  EXPECT_EQ(mode_of(dir / "tavik.log"), 0600);
  auto again = open_log_file();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(::write(again->fd, "two\n", 4), 4);
  ::close(again->fd);
  // Two writes of four bytes make eight: the second open appended and did not truncate.
  EXPECT_EQ(fs::file_size(dir / "tavik.log"), 8u);
}

TEST_F(LogFileTest, LinkedLogFileIsRefused) {
  fs::path dir = root_ / "d";
  fs::create_directories(dir);
  // The link dangles on purpose. An open that followed it with O_CREAT would create victim, which
  // the last check rules out.
  fs::create_symlink(root_ / "victim", dir / "tavik.log");
  ::setenv("TAVIK_LOG_DIR", dir.c_str(), 1);
  auto r = open_log_file();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to open tavik log file");
  EXPECT_FALSE(fs::exists(root_ / "victim"));
}

TEST_F(LogFileTest, PlantedFifoIsRefusedWithoutHanging) {
  fs::path dir = root_ / "f";
  fs::create_directories(dir);
  // Opening a FIFO for writing normally blocks until a reader appears, and here there is none, so
  // a plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "tavik.log").c_str(), 0600), 0);
  ::setenv("TAVIK_LOG_DIR", dir.c_str(), 1);
  auto r = open_log_file();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to open tavik log file");
}

// With TAVIK_LOG_DIR unset the log goes to TMPDIR/tavik-<uid>/logs, and both directories as well
// as the file must be closed to other users.
TEST_F(LogFileTest, DefaultIsPerUserPrivateDirectory) {
  auto r = open_log_file();
  ASSERT_TRUE(r.ok()) << r.error().debug_string();
  ASSERT_GE(r->fd, 0);
  ::close(r->fd);
  EXPECT_EQ(r->path, (user_dir() / "logs" / "tavik.log").string());
  EXPECT_EQ(mode_of(user_dir()), 0700);
  EXPECT_EQ(mode_of(user_dir() / "logs"), 0700);
  EXPECT_EQ(mode_of(user_dir() / "logs" / "tavik.log"), 0600);
}

TEST_F(LogFileTest, OpenPerUserDirectoryIsTightened) {
  // The directory exists beforehand and is then opened to everyone. As it belongs to the user, it
  // is brought back to 0700 and used, not refused.
  fs::create_directories(user_dir() / "logs");
  ::chmod(user_dir().c_str(), 0777);
  auto r = open_log_file();
  ASSERT_TRUE(r.ok());
  ASSERT_GE(r->fd, 0);
  ::close(r->fd);
  EXPECT_EQ(mode_of(user_dir()), 0700);
}

// A per-user directory planted as a link, or owned by someone else, is never used, and nothing
// is logged anywhere else instead: the error names the way out.
TEST_F(LogFileTest, PlantedLinkOrForeignOwnerIsRefusedNamingTheFix) {
  const std::string file = (user_dir() / "logs" / "tavik.log").string();
  const std::string fix = " (set TAVIK_LOG_DIR to a directory you own to keep the log there)";
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", user_dir());
  auto r = open_log_file();
  ASSERT_FALSE(r.ok());
  // debug_string puts the general message first and the cause below it, naming the log file, the
  // directory that was turned down and the way out.
  EXPECT_EQ(r.error().debug_string(), "failed to open tavik log file\n\nCaused by:\n    " + file + ": " +
                                          user_dir().string() + " is a symbolic link or not a directory" + fix);
  // The link is turned down before logs is created, so nothing appears behind it.
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "logs"));

  // Only root may give a directory to another user, so other users stop here with the link half
  // already checked.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a directory owned by someone else";
  // Removes the link itself, not the directory it points to, so that a real directory can take its
  // place.
  fs::remove(user_dir());
  fs::create_directories(user_dir());
  ASSERT_EQ(::chown(user_dir().c_str(), 65534, 65534), 0);
  auto foreign = open_log_file();
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().debug_string(), "failed to open tavik log file\n\nCaused by:\n    " + file + ": " +
                                                user_dir().string() + " belongs to another user" + fix);
}

}  // namespace
}  // namespace tavik::log
