// Lock files whose presence is the lock: one holder at a time, and a file left by a dead holder
// is broken only when every sign says its owner is gone.
#include "platform/fs/owned_lock_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace tavik::fs {
namespace {

namespace sfs = std::filesystem;

std::string host() {
  char buffer[256] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

// A process id that was in use a moment ago and is not now.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A child process that takes the lock, says so on a pipe and then waits to be killed.
pid_t hold_in_child(const sfs::path& path) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    auto lock = OwnedLockFile::acquire(path);
    const char byte = lock ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 'y');
  return child;
}

void kill_and_reap(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

void age(const sfs::path& path, std::chrono::seconds by) {
  sfs::last_write_time(path, sfs::file_time_type::clock::now() - by);
}

TEST(OwnedLockFile, OneHolderAtATimeAndReleaseRemovesTheFile) {
  testing::TempDir dir("tavik-owned-lock");
  const sfs::path path = dir.path() / "list" / ".lock";
  {
    auto first = OwnedLockFile::acquire(path);
    ASSERT_TRUE(first.ok()) << first.error().message();
    const std::string owner = testing::TempDir::read(path.string());
    EXPECT_NE(owner.find("pid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << owner;
    EXPECT_NE(owner.find("host=" + host() + "\n"), std::string::npos) << owner;
    // Our own live lock: a second taker gives up after its attempts and leaves the file.
    auto second = OwnedLockFile::acquire(path, {.retries = 2});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "failed to acquire lock " + path.string());
    EXPECT_TRUE(sfs::exists(path));
  }
  EXPECT_FALSE(sfs::exists(path));
  // No temporary file is left beside it.
  EXPECT_TRUE(sfs::is_empty(path.parent_path()));
}

TEST(OwnedLockFile, AStaleFileIsBrokenOnlyWhenEverySignSaysTheOwnerIsGone) {
  testing::TempDir dir("tavik-owned-lock");
  const std::string me = std::to_string(::getpid());
  const std::string gone = std::to_string(dead_pid());
  const struct {
    const char* label;
    std::string owner;
    std::chrono::seconds old;
    bool broken;
  } cases[] = {
      {"owner gone, old enough", "pid=" + gone + "\nhost=" + host() + "\nstarted=1\n", std::chrono::seconds(5), true},
      {"owner gone but the file is fresh", "pid=" + gone + "\nhost=" + host() + "\n", std::chrono::seconds(0), false},
      {"owner alive (this process)", "pid=" + me + "\nhost=" + host() + "\n", std::chrono::seconds(5), false},
      {"pid reused by a process that started later", "pid=" + me + "\nhost=" + host() + "\nstarted=1\n",
       std::chrono::seconds(5), true},
      {"another host's process", "pid=" + gone + "\nhost=elsewhere.example\n", std::chrono::seconds(5), false},
      {"no owner recorded", "", std::chrono::seconds(5), false},
      {"owner text garbled", "pid=12abc\nhost=" + host() + "\n", std::chrono::seconds(5), false},
      {"pid zero", "pid=0\nhost=" + host() + "\n", std::chrono::seconds(5), false},
      {"negative pid (every process)", "pid=-1\nhost=" + host() + "\n", std::chrono::seconds(5), false},
      {"host missing", "pid=" + gone + "\n", std::chrono::seconds(5), false},
  };
  for (const auto& c : cases) {
    const sfs::path path = dir.path() / ".lock";
    dir.write(".lock", c.owner);
    age(path, c.old);
    EXPECT_EQ(break_stale_lock(path, std::chrono::milliseconds(1000)), c.broken) << c.label;
    EXPECT_EQ(sfs::exists(path), !c.broken) << c.label;
    sfs::remove(path);
  }
}

TEST(OwnedLockFile, ALiveHolderInAnotherProcessIsNeverBroken) {
  testing::TempDir dir("tavik-owned-lock");
  const sfs::path path = dir.path() / ".lock";
  const pid_t holder = hold_in_child(path);
  age(path, std::chrono::seconds(60));
  EXPECT_FALSE(break_stale_lock(path, std::chrono::milliseconds(0)));
  auto blocked = OwnedLockFile::acquire(path, {.retries = 3});
  EXPECT_FALSE(blocked.ok());
  kill_and_reap(holder);
}

TEST(OwnedLockFile, AHolderKilledWithTheLockDoesNotBlockTheNextTaker) {
  testing::TempDir dir("tavik-owned-lock");
  const sfs::path path = dir.path() / ".lock";
  kill_and_reap(hold_in_child(path));
  ASSERT_TRUE(sfs::exists(path));
  const auto start = std::chrono::steady_clock::now();
  auto lock = OwnedLockFile::acquire(path);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  // Taken once the file was old enough, well inside the waiting time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2100));
  EXPECT_NE(testing::TempDir::read(path.string()).find("pid=" + std::to_string(::getpid())), std::string::npos);
}

}  // namespace
}  // namespace tavik::fs
