// The active-session lock between front ends of this process and of other processes.
#include "session/active_lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "session/paths.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace session = tavik::session;
using tavik::testing::TempDir;

// No test creates this directory. It only selects the project folder under the temporary root in
// which the lock files are placed.
constexpr std::string_view kCwd = "/work/project";

// Another process that holds the session's lock until told to let go (or killed).
class OtherHolder {
 public:
  // Returns only after the child has reported its attempt, so a test can probe the lock straight
  // away without racing against the child.
  OtherHolder(const std::filesystem::path& root, std::string_view id) {
    // The child answers through `up` and waits on `down`. Each side closes the ends it doesn't
    // use, so that the death of the other side shows as end of file and not as a read that blocks
    // for ever.
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      // The lock is taken after the fork, so it belongs to the child alone and the parent has no
      // share in it.
      auto outcome = session::acquire_active_lock(root, kCwd, id);
      const char said = outcome.acquired() ? 'y' : 'n';
      (void)!::write(up[1], &said, 1);
      // The read below blocks until finish sends a byte. If the parent goes away first, the read
      // ends with nothing, go stays 0 and the child exits without a release.
      char go = 0;
      (void)!::read(down[0], &go, 1);
      // The child leaves through _exit, which runs no destructors, so a release has to be made
      // explicitly here.
      if (go == 'r' && outcome.lock()) outcome.lock()->release();
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    tell_ = down[1];
    char said = 0;
    if (::read(up[0], &said, 1) != 1) throw std::runtime_error("holder died");
    ::close(up[0]);
    acquired_ = said == 'y';
  }
  ~OtherHolder() { finish(0); }

  bool acquired() const { return acquired_; }
  // 'r': release and exit; anything else: exit holding the lock (the system drops it).
  void finish(char how) {
    if (pid_ <= 0) return;
    (void)!::write(tell_, &how, 1);
    ::close(tell_);
    // Waiting for the child means that it has exited, and its descriptors are closed, by the time
    // finish returns; a probe right after it sees the final state.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Makes a second call return early, so the destructor does nothing after a test has already
    // finished the holder.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int tell_ = -1;
  bool acquired_ = false;
};

TEST(ActiveSessionLock, OneHolderPerSessionInThisProcess) {
  TempDir root("active-lock");
  auto first = session::acquire_active_lock(root.path(), kCwd, "sess-a");
  ASSERT_TRUE(first.acquired());
  const auto path = session::active_lock_path(root.path(), kCwd, "sess-a");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(session::acquire_active_lock(root.path(), kCwd, "sess-a").busy());
  EXPECT_TRUE(session::is_session_active(root.path(), kCwd, "sess-a"));
  // The lock on sess-b lives in a temporary and is dropped at the end of this statement.
  EXPECT_TRUE(session::acquire_active_lock(root.path(), kCwd, "sess-b").acquired()) << "another session is free";

  first.lock()->release();
  EXPECT_FALSE(std::filesystem::exists(path)) << "release deletes the lock file";
  first.lock()->release();  // a second release does nothing
  EXPECT_FALSE(session::is_session_active(root.path(), kCwd, "sess-a"));
  auto again = session::acquire_active_lock(root.path(), kCwd, "sess-a");
  EXPECT_TRUE(again.acquired());
}

TEST(ActiveSessionLock, DroppingTheLockReleasesIt) {
  TempDir root("active-lock");
  {
    auto held = session::acquire_active_lock(root.path(), kCwd, "sess-drop");
    ASSERT_TRUE(held.acquired());
    // The moved lock is destroyed before `held`, so the release must come from the new owner, and
    // the emptied one left in `held` must cope with being destroyed after it.
    session::ActiveSessionLock moved = std::move(*held.lock());
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(session::is_session_active(root.path(), kCwd, "sess-drop"));
  }
  EXPECT_FALSE(session::is_session_active(root.path(), kCwd, "sess-drop"));
  EXPECT_FALSE(std::filesystem::exists(session::active_lock_path(root.path(), kCwd, "sess-drop")));
}

TEST(ActiveSessionLock, AnotherProcessHoldingTheSessionMakesItBusy) {
  TempDir root("active-lock");
  for (char how : {'r', 'x'}) {  // released by the holder; holder exits still holding it
    OtherHolder other(root.path(), "sess-x");
    ASSERT_TRUE(other.acquired());
    EXPECT_TRUE(session::acquire_active_lock(root.path(), kCwd, "sess-x").busy());
    EXPECT_TRUE(session::is_session_active(root.path(), kCwd, "sess-x"));
    other.finish(how);
    EXPECT_FALSE(session::is_session_active(root.path(), kCwd, "sess-x")) << how;
    // The lock goes out of scope at the end of each round, which frees the same session id for the
    // next child.
    auto mine = session::acquire_active_lock(root.path(), kCwd, "sess-x");
    EXPECT_TRUE(mine.acquired()) << how;
  }
}

TEST(ActiveSessionLock, StaleFilesAndMissingFoldersAreNoObstacle) {
  TempDir root("active-lock");
  // A crashed holder's empty file.
  const auto stale = session::active_lock_path(root.path(), kCwd, "sess-stale");
  std::filesystem::create_directories(stale.parent_path());
  std::ofstream(stale).put('\n');
  EXPECT_FALSE(session::is_session_active(root.path(), kCwd, "sess-stale"));
  EXPECT_FALSE(std::filesystem::exists(stale)) << "the probe deletes the file it released";
  // The probe above removed the first stale file, so another is needed to check that acquiring
  // copes with one as well.
  std::ofstream(stale).put('\n');
  EXPECT_TRUE(session::acquire_active_lock(root.path(), kCwd, "sess-stale").acquired());

  // A working directory without a project folder yet: the probe makes the folder, takes the lock
  // and deletes the file again.
  const auto fresh = session::active_lock_path(root.path(), "/elsewhere", "sess-new");
  EXPECT_FALSE(session::is_session_active(root.path(), "/elsewhere", "sess-new"));
  EXPECT_TRUE(std::filesystem::is_directory(fresh.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_TRUE(session::acquire_active_lock(root.path(), "/elsewhere", "sess-new").acquired());
}

TEST(ActiveSessionLock, RefusesWhatCannotNameOrHoldALock) {
  TempDir root("active-lock");
  // The id becomes part of a file name, so an empty id, the two dot names and anything with either
  // kind of slash are refused before a lock is tried.
  for (std::string_view id : {"", ".", "..", "a/b", "a\\b"}) {
    auto outcome = session::acquire_active_lock(root.path(), kCwd, id);
    ASSERT_NE(outcome.error(), nullptr) << id;
    EXPECT_NE(outcome.error()->message().find("invalid session id"), std::string::npos) << id;
  }
  // A projects root that is a file: no folder can be made under it.
  const auto file_root = root.path() / "not-a-dir";
  std::ofstream(file_root).put('x');
  EXPECT_NE(session::acquire_active_lock(file_root, kCwd, "sess-1").error(), nullptr);
  // The probe has no way to report an error, so callers can't tell "not active" from "could not
  // find out".
  EXPECT_FALSE(session::is_session_active(file_root, kCwd, "sess-1")) << "a failed probe answers false";
}

}  // namespace
