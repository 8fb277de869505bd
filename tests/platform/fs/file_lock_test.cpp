#include "platform/fs/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "fs_test_support.hpp"
#include "platform/fs/files.hpp"

namespace {

namespace fs = tavik::fs;
using fs_test::Child;
using fs_test::TempDir;

ino_t inode_of_path(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

ino_t inode_of_fd(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Several processes increment a counter file with a plain read-modify-write under the lock: any
// moment of double holding loses an increment. With removal, every release deletes the lock
// file while others wait on it, which is where a missing inode re-check lets two holders in.
TEST(FileLock, ExcludesOtherProcesses) {
  for (const char* remove : {"0", "1"}) {
    SCOPED_TRACE(std::string("remove on unlock: ") + remove);
    TempDir dir;
    const int processes = 4, rounds = 150;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < processes; ++i) {
      children.push_back(std::make_unique<Child>(std::vector<std::string>{
          "increment", (dir / "state.lock").string(), (dir / "counter").string(), std::to_string(rounds), remove}));
      ASSERT_TRUE(children.back()->started());
    }
    for (auto& c : children) {
      std::string out = c->rest_of_output();
      EXPECT_TRUE(c->exited_ok()) << out;
    }
    EXPECT_EQ(fs::read_file(dir / "counter").value_or("?"), std::to_string(processes * rounds));
  }
}

TEST(FileLock, TryLockAndProbeSeeHoldersInThisAndOtherProcesses) {
  TempDir dir;
  const auto path = dir / "session.active.lock";
  auto probe = fs::is_locked(path);
  ASSERT_TRUE(probe.ok());
  EXPECT_FALSE(*probe);
  EXPECT_FALSE(fs::file_exists(path)) << "probing never creates the lock file";

  {
    auto mine = fs::FileLock::try_lock(path);
    ASSERT_TRUE(mine.ok());
    ASSERT_TRUE(mine->has_value());
    // A second open in the same process is refused like one from elsewhere.
    auto again = fs::FileLock::try_lock(path);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
    EXPECT_TRUE(fs::is_locked(path).value_or(false));
  }
  EXPECT_FALSE(fs::is_locked(path).value_or(true)) << "the guard unlocks on destruction";

  Child holder({"hold", path.string()});
  ASSERT_EQ(holder.read_line(), "locked");
  EXPECT_TRUE(fs::is_locked(path).value_or(false));
  auto busy = fs::FileLock::try_lock(path);
  ASSERT_TRUE(busy.ok());
  EXPECT_FALSE(busy->has_value());

  // A killed holder's lock goes with it.
  holder.kill(SIGKILL);
  holder.wait();
  EXPECT_FALSE(fs::is_locked(path).value_or(true));
  auto free_now = fs::FileLock::try_lock(path);
  ASSERT_TRUE(free_now.ok());
  ASSERT_TRUE(free_now->has_value());
  ASSERT_TRUE((*free_now)->unlock_and_remove().ok());
  EXPECT_FALSE(fs::file_exists(path));
  EXPECT_FALSE((*free_now)->held());
}

TEST(FileLock, LockForGivesUpAtTheDeadlineAndWaitsOtherwise) {
  TempDir dir;
  const auto path = dir / "roster.lock";
  Child holder({"hold", path.string()});
  ASSERT_EQ(holder.read_line(), "locked");

  auto start = std::chrono::steady_clock::now();
  auto timed_out = fs::FileLock::lock_for(path, std::chrono::milliseconds(150));
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(timed_out.ok());
  EXPECT_FALSE(timed_out->has_value());
  EXPECT_GE(waited, std::chrono::milliseconds(150));

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.send_line("go");
  });
  auto got = fs::FileLock::lock_for(path, std::chrono::seconds(20));
  release.join();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->has_value());
  EXPECT_TRUE(holder.exited_ok());
}

// A waiter blocked on a lock file that is then deleted and recreated (and locked anew by
// someone else) must not believe it holds the lock once the old file is released.
TEST(FileLock, WaiterNoticesTheLockFileWasReplaced) {
  TempDir dir;
  const auto path = dir / "cron.lock";
  Child holder({"hold-then-replace", path.string()});
  ASSERT_EQ(holder.read_line(), "locked");
  const ino_t old_inode = inode_of_path(path);

  std::atomic<bool> acquired{false};
  ino_t locked_inode = 0;
  std::thread waiter([&] {
    auto lock = fs::FileLock::lock(path);
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    locked_inode = inode_of_fd(lock->fd());
    acquired = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the waiter block in flock
  ASSERT_FALSE(acquired);

  holder.send_line("replace");
  ASSERT_EQ(holder.read_line(), "relocked");
  const ino_t new_inode = inode_of_path(path);
  ASSERT_NE(new_inode, old_inode);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(acquired) << "the waiter took the lock of a deleted file while the new one is held";

  holder.close_stdin();
  waiter.join();
  EXPECT_TRUE(holder.exited_ok());
  EXPECT_TRUE(acquired);
  EXPECT_EQ(locked_inode, inode_of_path(path));
}

TEST(FileLock, CreatesLockFileAndParentsWithExactModes) {
  TempDir dir;
  mode_t old = ::umask(0);
  auto lock = fs::FileLock::lock(dir / "daemon" / "roster.lock", {.create_parent_dirs = true});
  ::umask(old);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "daemon" / "roster.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir / "daemon").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  auto no_dir = fs::FileLock::try_lock(dir / "nowhere" / "x.lock");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().message(), "failed to create lock file " + (dir / "nowhere" / "x.lock").string() +
                                          ": No such file or directory (os error 2)");
}

// The attempt that names its failing step: a held lock is busy, a lock file that cannot be
// opened is an open failure with its errno, and try_lock still reports that one as an error.
TEST(FileLock, AttemptLockNamesTheStepThatFailed) {
  TempDir dir;
  const auto path = dir / "a.lock";
  fs::LockAttempt first = fs::FileLock::attempt_lock(path);
  ASSERT_EQ(first.outcome, fs::LockAttempt::Outcome::Acquired);
  ASSERT_TRUE(first.lock && first.lock->held());
  EXPECT_FALSE(first.error);
  fs::LockAttempt second = fs::FileLock::attempt_lock(path);
  EXPECT_EQ(second.outcome, fs::LockAttempt::Outcome::Busy);
  EXPECT_FALSE(second.lock);
  first.lock.reset();
  EXPECT_EQ(fs::FileLock::attempt_lock(path).outcome, fs::LockAttempt::Outcome::Acquired);

  std::filesystem::create_directories(dir / "d.lock");
  fs::LockAttempt open = fs::FileLock::attempt_lock(dir / "d.lock");
  EXPECT_EQ(open.outcome, fs::LockAttempt::Outcome::OpenFailed);
  EXPECT_EQ(open.os_error, EISDIR);
  ASSERT_TRUE(open.error);
  EXPECT_EQ(open.error->message(),
            "failed to open lock file " + (dir / "d.lock").string() + ": Is a directory (os error 21)");
  auto tried = fs::FileLock::try_lock(dir / "d.lock");
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error().message(), open.error->message());
}

}  // namespace
