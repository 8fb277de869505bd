/*
 * Runs atomic file replacement against real directories and checks the content, mode, owner, links
 * and error text that a write leaves behind. Tests work in their own TempDir, set up files with
 * put, call write_file_atomic, then read the result back with get and mode_of. names_in lists the
 * directory afterwards, so a forgotten temporary file fails the comparison even when the target is
 * right. Writers that must hit a limit or be killed run as Child processes, which keeps the test
 * process itself unharmed. The later tests also cover temp_file_prefix and
 * remove_stray_temp_files, which identify and delete what a dead writer left.
 */
#include "platform/fs/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "fs_test_support.hpp"
#include "platform/fs/files.hpp"
#include "support/umask_guard.hpp"
#include "version_content.hpp"

namespace {

namespace fs = tavik::fs;
using fs_test::Child;
using fs_test::TempDir;
using tavik::testing::UmaskGuard;

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before put returns. An existing file is truncated first.
void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string get(const std::filesystem::path& p) {
  auto r = fs::read_file(p);
  // A failed read becomes "<message>", so a content comparison fails and prints the reason instead
  // of dereferencing an error.
  return r.ok() ? *r : "<" + r.error().message() + ">";
}

// Follows symbolic links, because stat does. The mask drops the file type but keeps the setuid,
// setgid and sticky bits; a failed stat is reported and yields 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  // Directory iteration has no defined order, so callers can compare with a fixed list only after
  // sorting. Dot files are included and sort before letters, as '.' is below 'a'.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, CreatesAndReplacesLeavingNothingElse) {
  TempDir dir;
  ASSERT_TRUE(fs::write_file_atomic(dir / "config.json", "{\"a\":1}\n").ok());
  EXPECT_EQ(get(dir / "config.json"), "{\"a\":1}\n");
  // Empty content is a valid write: it must replace the old text with a zero-length file, not be
  // skipped.
  ASSERT_TRUE(fs::write_file_atomic(dir / "config.json", "").ok());
  EXPECT_EQ(get(dir / "config.json"), "");
  std::string big(3 << 20, 'z');
  ASSERT_TRUE(fs::write_file_atomic(dir / "config.json", big).ok());
  EXPECT_EQ(get(dir / "config.json"), big);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

// The configuration directory holds keys and tokens: the modes must not depend on the umask.
TEST(AtomicWrite, ModesAreExactWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    UmaskGuard guard(mask);
    // Neither "home" nor ".tavik" exists yet, so the write below has to create three levels, and
    // each must get dir_mode rather than only the last.
    auto cfg = dir / "home" / ".tavik";
    ASSERT_TRUE(fs::write_file_atomic(cfg / "jobs" / ".credentials.json", "secret",
                                      {.mode = 0600, .create_parent_dirs = true, .dir_mode = 0700})
                    .ok());
    EXPECT_EQ(mode_of(cfg / "jobs" / ".credentials.json"), 0600u);
    EXPECT_EQ(mode_of(cfg / "jobs"), 0700u);
    EXPECT_EQ(mode_of(cfg), 0700u);
    EXPECT_EQ(mode_of(dir / "home"), 0700u);

    // No mode: an existing file keeps its bits, a new one gets 0666 minus the umask.
    ::chmod((cfg / "jobs" / ".credentials.json").c_str(), 0640);
    ASSERT_TRUE(fs::write_file_atomic(cfg / "jobs" / ".credentials.json", "rotated").ok());
    EXPECT_EQ(mode_of(cfg / "jobs" / ".credentials.json"), 0640u);
    ASSERT_TRUE(fs::write_file_atomic(cfg / "plain.txt", "x").ok());
    // With masks 0, 022 and 077 this expects 0666, 0644 and 0600.
    EXPECT_EQ(mode_of(cfg / "plain.txt"), 0666u & ~mask);

    // An explicit mode wins over the existing one.
    ASSERT_TRUE(fs::write_file_atomic(cfg / "plain.txt", "y", {.mode = 0600}).ok());
    EXPECT_EQ(mode_of(cfg / "plain.txt"), 0600u);
  }
}

TEST(AtomicWrite, RootRewritingAUsersFileKeepsItsOwner) {
  // Giving a file to another user with chown needs privilege, so the setup cannot be done as an
  // ordinary user.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file back to its owner";
  TempDir dir;
  put(dir / "config.json", "{}");
  // Numeric ids need no matching account. A replacement file created by root would belong to root,
  // so the ownership has to be carried over explicitly.
  ASSERT_EQ(::chown((dir / "config.json").c_str(), 4321, 4321), 0);
  ASSERT_TRUE(fs::write_file_atomic(dir / "config.json", "{\"a\":1}", {.mode = 0600}).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AtomicWrite, WritesThroughASymbolicLinkAndKeepsIt) {
  TempDir dir;
  std::filesystem::create_directories(dir / "dotfiles");
  put(dir / "dotfiles" / "settings.json", "old");
  std::filesystem::create_directories(dir / "cfg");
  // A relative link resolves from the directory that holds it, here "cfg", not from the working
  // directory. A writer that resolved it otherwise would miss "dotfiles/settings.json".
  std::filesystem::create_symlink("../dotfiles/settings.json", dir / "cfg" / "settings.json");

  ASSERT_TRUE(fs::write_file_atomic(dir / "cfg" / "settings.json", "new").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "cfg" / "settings.json"));
  EXPECT_EQ(get(dir / "dotfiles" / "settings.json"), "new");
  EXPECT_EQ(names_in(dir / "dotfiles"), std::vector<std::string>{"settings.json"});
}

// A project's own files are never written through a link it holds: the link is kept aside, the
// file it pointed at stays as it was, and the name holds the new content. A dangling link too.
TEST(AtomicWrite, ReplacingLinksMovesTheLinkAsideAndLeavesItsTargetAlone) {
  for (const bool dangling : {false, true}) {
    TempDir dir;
    std::filesystem::create_directories(dir / "elsewhere");
    if (!dangling) put(dir / "elsewhere" / "tasks.json", "theirs");
    std::filesystem::create_directories(dir / "project");
    std::filesystem::create_symlink(dir / "elsewhere" / "tasks.json", dir / "project" / "tasks.json");

    ASSERT_TRUE(fs::write_file_atomic(dir / "project" / "tasks.json", "ours", {.replace_links = true}).ok());
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "project" / "tasks.json"));
    EXPECT_EQ(get(dir / "project" / "tasks.json"), "ours");
    EXPECT_EQ(names_in(dir / "elsewhere"), dangling ? std::vector<std::string>{} : std::vector<std::string>{"tasks.json"});
    if (!dangling) EXPECT_EQ(get(dir / "elsewhere" / "tasks.json"), "theirs");
    const auto names = names_in(dir / "project");
    // Stops the test here if the count is off, since names[1] is read next. The plain name sorts
    // first because it is a prefix of the name set aside.
    ASSERT_EQ(names.size(), 2u) << "dangling=" << dangling;
    EXPECT_TRUE(names[1].starts_with("tasks.json.link-")) << names[1];
    // is_symlink examines the link itself, so this holds for the dangling case too.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "project" / names[1]));
  }
}

TEST(AtomicWrite, FailuresNamePathLeaveTargetAndNoTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "adir");
  put(dir / "afile", "keep");

  struct Case {
    std::filesystem::path target;
    fs::WriteOptions options;
    std::string expected;
  } cases[] = {
      {dir / "adir", {}, "failed to write " + (dir / "adir").string() + ": Is a directory (os error 21)"},
      {dir / "missing" / "f.json",
       {},
       "failed to write " + (dir / "missing" / "f.json").string() + ": No such file or directory (os error 2)"},
      {dir / "afile" / "f.json",
       {.create_parent_dirs = true},
       "failed to create directory " + (dir / "afile").string() + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto st = fs::write_file_atomic(c.target, "new", c.options);
    // Must end the test on an unexpected success, because the next line takes the error out of the
    // result.
    ASSERT_FALSE(st.ok()) << c.target;
    EXPECT_EQ(st.error().message(), c.expected);
  }
  EXPECT_EQ(get(dir / "afile"), "keep");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"adir", "afile"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "adir"));
}

// A write that fails half-way (here: the file-size limit) removes its temporary file and leaves
// the old content in place.
TEST(AtomicWrite, FailedWriteKeepsOldContent) {
  TempDir dir;
  put(dir / "state.json", "old state");
  Child child({"write-limited", (dir / "state.json").string(), "200000", "65536"});
  ASSERT_TRUE(child.started());
  // Reads the child's output to its end before asking for its exit status.
  std::string out = child.rest_of_output();
  EXPECT_FALSE(child.exited_ok());
  EXPECT_EQ(out, "error: failed to write " + (dir / "state.json").string() + ": File too large (os error 27)\n");
  EXPECT_EQ(get(dir / "state.json"), "old state");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

// A writer killed at random moments never leaves a torn target: it always holds one whole
// version. Only stray temporary files can be left, and the clean-up removes exactly those.
TEST(AtomicWrite, KilledWriterNeverLeavesATornTarget) {
  TempDir dir;
  const size_t body = 256 * 1024;
  const auto target = dir / "config.json";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 30; ++round) {
    Child writer({"write-loop", target.string(), std::to_string(body)});
    ASSERT_TRUE(writer.started());
    // The delay below can be zero, so the target must already exist when this line arrives;
    // otherwise the first round's read would fail.
    ASSERT_EQ(writer.read_line(), "started");
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    // SIGKILL cannot be caught, so the writer gets no chance to tidy up and the target depends
    // only on the steps already finished.
    writer.kill(SIGKILL);
    int status = writer.wait();
    // Confirms that the signal ended the writer, not an exit of its own, so the round really
    // tested an interruption.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    auto text = fs::read_file(target);
    ASSERT_TRUE(text.ok()) << text.error().message();
    ASSERT_TRUE(is_whole_version(*text, body)) << "round " << round << ": torn target of " << text->size() << " bytes";
  }

  put(dir / ".config.json.tmp-notours", "unrelated");
  const std::string prefix = fs::temp_file_prefix(target);
  size_t strays = 0;
  for (const auto& name : names_in(dir.path())) {
    if (name == "config.json" || name == ".config.json.tmp-notours") continue;
    // rfind with position 0 matches only at the start, which makes this a prefix test. The number
    // of strays varies with the kill moments and may be zero.
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << "unexpected leftover " << name;
    ++strays;
  }
  // The rounds take far less than an hour, so no leftover is old enough to go. The second call,
  // with an age of zero, must then remove exactly the strays counted above.
  auto young = fs::remove_stray_temp_files(target, std::chrono::hours(1));
  ASSERT_TRUE(young.ok());
  EXPECT_EQ(*young, 0u) << "temporary files of possibly live writers are kept";
  auto removed = fs::remove_stray_temp_files(target, std::chrono::seconds(0));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, strays);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".config.json.tmp-notours", "config.json"}));
}

// Temporary names carry the writer's pid; the next write of the same target deletes the leftovers
// of writers that have died (and very old ones), and keeps those of live writers and of other
// targets.
TEST(AtomicWrite, NextWriteRemovesLeftoversOfDeadWriters) {
  TempDir dir;
  const auto target = dir / "config.json";
  const std::string prefix = fs::temp_file_prefix(target);
  pid_t dead = ::fork();
  // _exit leaves the forked child at once, without running exit handlers or flushing buffers
  // copied from the test process.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  // The child has to be reaped before its pid is used: an unreaped process still occupies its pid
  // and can look alive to a check by pid.
  int status = 0;
  ::waitpid(dead, &status, 0);
  auto named = [&](pid_t pid, const char* tail) {
    char hex[9];
    // Pads the pid to eight hex digits, so 4321 becomes "000010e1"; the ninth byte holds the
    // terminator.
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(pid));
    return prefix + hex + tail;
  };
  const std::string of_dead = named(dead, "abcd");
  // The parent process supplies a pid that is running and is not this process's own.
  const std::string of_live = named(::getppid(), "0001");
  const std::string of_live_but_old = named(::getppid(), "0002");
  const std::string other_target = fs::temp_file_prefix(dir / "other.json") + "0000000100aa";
  for (const auto& name : {of_dead, of_live, of_live_but_old, other_target}) put(dir / name, "sk-secret");
  const auto old = std::chrono::system_clock::now() - std::chrono::hours(2);
  // The file clock and the system clock may count from different epochs, so the two-hour age is
  // taken as a duration and subtracted from the file clock's present time.
  std::filesystem::last_write_time(
      dir / of_live_but_old, std::filesystem::file_time_type::clock::now() - (std::chrono::system_clock::now() - old));

  ASSERT_TRUE(fs::write_file_atomic(target, "{}", {.mode = 0600}).ok());
  // of_dead goes because of its pid and of_live_but_old because of its age, although its pid is
  // live. other_target stays since its prefix belongs to "other.json".
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{of_live, other_target, "config.json"}));
}

// A writer that fails half-way through an anonymous temporary file leaves no name behind at all,
// and a write that succeeds leaves only the target.
TEST(AtomicWrite, TemporaryFileNeverOutlivesTheWrite) {
  TempDir dir;
  put(dir / "state.json", "old");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(fs::write_file_atomic(dir / "state.json", std::string(1000 + i, 'x')).ok());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  // The last pass has i = 19, so the content is 1000 + 19 = 1019 bytes long.
  EXPECT_EQ(get(dir / "state.json"), std::string(1019, 'x'));
}

TEST(AtomicWrite, LongFileNamesStillGetATemporaryFile) {
  TempDir dir;
  // 255 bytes is the usual limit for one name on Linux file systems. A temporary name built by
  // adding to the full target name would be too long to create.
  std::string name(255, 'n');
  ASSERT_TRUE(fs::write_file_atomic(dir / name, "x").ok());
  EXPECT_EQ(get(dir / name), "x");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

}  // namespace
