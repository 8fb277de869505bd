// Listing commands run as real child processes: how their output becomes batches, the path cap,
// the time limit and the failures.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/async/runtime.hpp"
#include "scan_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/tui_log_directives.hpp"
#include "tui/scan/scanner_command.hpp"

namespace tavik::tui::scan {
namespace {

using tavik::testing::TempDir;
using testing::batch_sizes;
using testing::drain;
using testing::script;

// What one run came back with: its own result, and the updates it had put on the channel by the
// time it ended.
struct Listed {
  ScanStepResult result;
  std::vector<FileScanUpdate> updates;
};

// Writes `body` as an executable at bin/lister under `dir`, runs it to its end on a runtime of its
// own, and only then collects the updates. The label "fake lister" is what the result names when
// the time limit is hit, so the timeout test relies on it.
Listed run_script(const TempDir& dir, const std::string& body, std::size_t limit, bool untracked = false,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const std::string program = script(dir.path() / "bin" / "lister", body);
  auto [tx, rx] = async::channel<FileScanUpdate>();
  async::Runtime rt;
  ScannerCommand cmd{program, {}, dir.path(), "fake lister", limit, untracked, timeout};
  ScanStepResult r = rt.block_on(run_scanner_command(std::move(cmd), tx));
  // `tx` is still open here. That does no harm because drain stops at the first empty try_recv and
  // does not wait for the channel to close.
  return Listed{std::move(r), drain(rx)};
}

// The text of a failed step. A listing gives a placeholder instead, so a test that expected a
// failure shows a readable mismatch rather than throwing on the wrong variant.
std::string failure(const ScanStepResult& r) {
  const auto* e = std::get_if<ScanStepError>(&r);
  if (!e) return "(a listing)";
  return describe(*e);
}

// 1025 is 2 * 512 + 1: two full batches go out as they fill and the one path left over follows as
// a batch of its own. The limit of 5000 is far off, so the cap plays no part, and passing
// `untracked` as true is what makes each batch an UntrackedFiles.
TEST(ScannerCommand, OutputBecomesBatchesOf512) {
  TempDir dir("scan-cmd");
  Listed run = run_script(dir, "i=0; while [ $i -lt 1025 ]; do echo \"f$i\"; i=$((i+1)); done", 5000, true);
  ASSERT_TRUE(std::holds_alternative<ScanListing>(run.result)) << failure(run.result);
  EXPECT_EQ(std::get<ScanListing>(run.result).emitted, 1025u);
  EXPECT_FALSE(std::get<ScanListing>(run.result).capped);
  EXPECT_EQ(batch_sizes(run.updates), (std::vector<std::size_t>{512, 512, 1}));
  for (const auto& u : run.updates) EXPECT_TRUE(std::holds_alternative<UntrackedFiles>(u));
}

TEST(ScannerCommand, CarriageReturnsAndBlankLinesAreDropped) {
  TempDir dir("scan-cmd");
  // The child prints five lines. The second holds only a carriage return and is empty once that is
  // stripped, the third is empty from the start, and "last" has no line feed but still counts. The
  // space inside "b c.txt" stays.
  Listed run = run_script(dir, "printf 'a.txt\\r\\n\\r\\n\\nb c.txt\\nlast'", 10);
  ASSERT_TRUE(std::holds_alternative<ScanListing>(run.result)) << failure(run.result);
  EXPECT_EQ(std::get<ScanListing>(run.result).emitted, 3u);
  EXPECT_EQ(testing::all_paths(run.updates), (std::vector<std::string>{"a.txt", "b c.txt", "last"}));
}

// The limit is 100 names, and the script prints a blank line after each name. If blank lines
// counted, the cap would fall after 50 names. Reaching the limit is not yet being capped: that
// takes a 101st non-empty line, which is itself neither sent nor counted in `emitted`. Below that
// point the exit status still decides, so 100 names with exit 3 is a failure, while 5000 names
// with exit 3 is a capped listing.
TEST(ScannerCommand, TheCapCountsNonEmptyLines) {
  struct Case {
    const char* name;
    int lines;
    int exit_code;
    bool capped;
    bool failed;
  };
  const Case cases[] = {
      {"exactly the limit, clean exit", 100, 0, false, false},
      {"exactly the limit, failing exit", 100, 3, false, true},
      {"one more than the limit", 101, 0, true, false},
      {"far more, then a failing exit that is never waited for", 5000, 3, true, false},
  };
  for (const Case& c : cases) {
    TempDir dir("scan-cmd");
    Listed run = run_script(dir,
                            "i=0; while [ $i -lt " + std::to_string(c.lines) +
                                " ]; do echo \"f$i\"; echo; i=$((i+1)); done; exit " + std::to_string(c.exit_code),
                            100);
    if (c.failed) {
      EXPECT_EQ(failure(run.result), "Failed(\"scanner command exited with exit status: 3\")") << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<ScanListing>(run.result)) << c.name << failure(run.result);
      EXPECT_EQ(std::get<ScanListing>(run.result).capped, c.capped) << c.name;
      EXPECT_EQ(std::get<ScanListing>(run.result).emitted, 100u) << c.name;
    }
    // Checked for the failing case too: its 100 paths were sent although the result is an error.
    EXPECT_EQ(testing::all_paths(run.updates).size(), 100u) << c.name;
  }
}

// A run cut at the cap says so in the log, also when the line past the cap is the last one and
// has no line feed.
TEST(ScannerCommand, ACappedRunIsLoggedWhereverTheCapFalls) {
  // The tail lands inside the printf format, so the child prints either "a\nb\nc\n" or "a\nb\nc".
  // With a limit of 2, "c" is the line past the cap both times.
  for (const char* tail : {"\\n", ""}) {
    SCOPED_TRACE(*tail ? "the line past the cap ends its line" : "the line past the cap is the last, unended");
    TempDir dir("scan-cmd");
    // Must be in place before the run and finished after it, or the line about the cap would not
    // be in the captured text.
    tavik::testing::LogCapture capture(tavik::testing::kTuiTestLogDirectives);
    ASSERT_TRUE(capture.installed());
    Listed run = run_script(dir, std::string("printf 'a\\nb\\nc") + tail + "'", 2);
    const std::string log = capture.finish();
    ASSERT_TRUE(std::holds_alternative<ScanListing>(run.result)) << failure(run.result);
    EXPECT_TRUE(std::get<ScanListing>(run.result).capped);
    EXPECT_EQ(testing::all_paths(run.updates), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(log.find("file scanner: command output capped path_limit=2 untracked=false"), std::string::npos) << log;
  }
}

// 600 names make one full batch of 512 and a rest of 88. The rest is sent even though the command
// then exits with 1, so whoever reads the channel may hold paths from a run that failed.
TEST(ScannerCommand, PathsPrintedBeforeAFailureStaySent) {
  TempDir dir("scan-cmd");
  Listed run = run_script(dir, "i=0; while [ $i -lt 600 ]; do echo \"f$i\"; i=$((i+1)); done; exit 1", 5000);
  EXPECT_EQ(failure(run.result), "Failed(\"scanner command exited with exit status: 1\")");
  EXPECT_EQ(batch_sizes(run.updates), (std::vector<std::size_t>{512, 88}));
}

// A child ended by a signal reads as a shell shows it: 128 + the signal number.
TEST(ScannerCommand, AFailingExitNamesItsStatusSignalsIncluded) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  };
  // SIGTERM is 15, giving 128 + 15 = 143, and SIGKILL is 9, giving 137. `$$` is the script's own
  // process id, so the signal ends the very child being waited for. The "a" printed beforehand
  // must still arrive in each case.
  const Case cases[] = {
      {"code 255", "echo a; exit 255", "Failed(\"scanner command exited with exit status: 255\")"},
      {"terminated", "echo a; kill -TERM $$", "Failed(\"scanner command exited with exit status: 143\")"},
      {"killed", "echo a; kill -KILL $$", "Failed(\"scanner command exited with exit status: 137\")"},
  };
  for (const Case& c : cases) {
    TempDir dir("scan-cmd");
    Listed run = run_script(dir, c.body, 10);
    EXPECT_EQ(failure(run.result), c.expected) << c.name;
    EXPECT_EQ(testing::all_paths(run.updates), (std::vector<std::string>{"a"})) << c.name;
  }
}

// git's quoted names are read back to the names on disk; a lister that does not quote keeps a
// name that merely starts with a quote.
TEST(ScannerCommand, GitQuotedLinesAreReadBackAndOthersPassAsWritten) {
  TempDir dir("scan-cmd");
  // Two layers of escaping: C++ halves the backslashes, then the shell's single quotes and
  // printf's %s pass the rest through untouched. The child therefore prints a backslash followed
  // by an n, not a line break, and that name stays on one line.
  const std::string body =
      "printf '%s\\n' plain.txt '\"a\\\\b.txt\"' '\"say \\\"hi\\\".txt\"' '\"line\\nbreak\\t\\001.txt\"' "
      "'\"caf\\303\\251.txt\"' '\"open quote.txt' '\"odd\\q\"' '\"trailing\"x'";
  const std::string program = script(dir.path() / "bin" / "lister", body);
  // The same script is read both ways, so only the `git_quoted` flag can account for the
  // difference.
  for (bool git_quoted : {true, false}) {
    auto [tx, rx] = async::channel<FileScanUpdate>();
    async::Runtime rt;
    ScannerCommand cmd{program, {}, dir.path(), "lister", 100, false, std::chrono::seconds(10), git_quoted};
    ScanStepResult r = rt.block_on(run_scanner_command(std::move(cmd), tx));
    ASSERT_TRUE(std::holds_alternative<ScanListing>(r)) << failure(r);
    const std::vector<std::string> as_written = {"plain.txt",
                                                 "\"a\\\\b.txt\"",
                                                 "\"say \\\"hi\\\".txt\"",
                                                 "\"line\\nbreak\\t\\001.txt\"",
                                                 "\"caf\\303\\251.txt\"",
                                                 "\"open quote.txt",
                                                 "\"odd\\q\"",
                                                 "\"trailing\"x"};
    // Octal \303\251 is the byte pair C3 A9, which is é in UTF-8. The last three names stay as
    // printed because they are not well-formed quoted names: one has no closing quote, one has the
    // unknown escape \q, and one has text after the closing quote.
    const std::vector<std::string> read_back = {
        "plain.txt",     "a\\b.txt",         "say \"hi\".txt", "line\nbreak\t\001.txt",
        "caf\u00e9.txt", "\"open quote.txt", "\"odd\\q\"",     "\"trailing\"x"};
    EXPECT_EQ(testing::all_paths(drain(rx)), git_quoted ? read_back : as_written) << git_quoted;
  }
}

TEST(ScannerCommand, AHungCommandTimesOutAndItsUnsentBatchIsLost) {
  TempDir dir("scan-cmd");
  const auto started = std::chrono::steady_clock::now();
  // 100 names are fewer than the 512 of a full batch, so nothing has been sent when the 400 ms run
  // out. `exec` turns the script's own process into the sleep, so no grandchild is left holding
  // the output open.
  Listed run = run_script(dir, "i=0; while [ $i -lt 100 ]; do echo \"f$i\"; i=$((i+1)); done; exec sleep 30", 5000,
                          false, std::chrono::milliseconds(400));
  // Well under the 30 seconds of the sleep, which shows that the run did not wait for the command
  // to end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(failure(run.result), "TimedOut(\"fake lister\")");
  EXPECT_TRUE(run.updates.empty());
}

TEST(ScannerCommand, BadOutputAndMissingProgramsFail) {
  TempDir dir("scan-cmd");
  // Octal \377 is the byte FF, which never occurs in UTF-8. The good name "ok" before it is not
  // sent either: unlike a failing exit, unreadable output drops the batch still being filled.
  Listed bad = run_script(dir, "echo ok; printf 'bad\\377name\\n'; echo more", 5000);
  EXPECT_NE(failure(bad.result).find("UTF-8"), std::string::npos) << failure(bad.result);
  EXPECT_TRUE(bad.updates.empty());

  // A program that cannot be started comes back as an error value of the same kind, not as an
  // exception. Only the start of its text is compared.
  auto [tx, rx] = async::channel<FileScanUpdate>();
  async::Runtime rt;
  ScannerCommand cmd{
      (dir.path() / "no-such-program").string(), {}, dir.path(), "x", 10, false, std::chrono::seconds(5)};
  ScanStepResult r = rt.block_on(run_scanner_command(std::move(cmd), tx));
  EXPECT_NE(failure(r).find("Failed("), std::string::npos);
}

// With SIGCHLD ignored the kernel reaps the child: its exit is lost, and the run fails with the
// wait's own error, word for word, rather than passing the listing for complete.
TEST(ScannerCommand, AnExitNobodyCouldReadFailsWithTheWaitsError) {
  TempDir dir("scan-cmd");
  // The setting belongs to the whole process, so it goes in before the child starts and is put
  // back right after the run, ahead of the check, to keep it from reaching later tests.
  auto* previous = std::signal(SIGCHLD, SIG_IGN);
  Listed run = run_script(dir, "echo a; echo b", 5000);
  std::signal(SIGCHLD, previous);
  EXPECT_EQ(failure(run.result), "Failed(\"No child processes\")");
}

// Silence with exit 0 is a success, and no empty batch is sent for it.
TEST(ScannerCommand, ACommandThatPrintsNothingIsAnEmptyListing) {
  TempDir dir("scan-cmd");
  Listed run = run_script(dir, "exit 0", 10);
  ASSERT_TRUE(std::holds_alternative<ScanListing>(run.result));
  EXPECT_EQ(std::get<ScanListing>(run.result).emitted, 0u);
  EXPECT_TRUE(run.updates.empty());
}

// The git the listings run: the first "git.cmd" on the search path that is a regular file (as
// its full path, found through a link too), else the bare name.
TEST(ScannerCommand, GitIsTheFirstGitCmdOnTheSearchPathElseTheBareName) {
  TempDir dir("scan-git-cmd");
  const auto d = [&](const char* name) { return (dir.path() / name).string(); };
  // A plain "git" in the first directory must not end the search: only the name "git.cmd" is
  // looked for.
  script(dir.path() / "first" / "git", "exit 0");
  script(dir.path() / "third" / "git.cmd", "exit 0");
  std::filesystem::create_directories(dir.path() / "dir-named" / "git.cmd");
  std::filesystem::create_directories(dir.path() / "linked");
  std::filesystem::create_symlink(dir.path() / "third" / "git.cmd", dir.path() / "linked" / "git.cmd");
  std::filesystem::create_directories(dir.path() / "dangling");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling" / "git.cmd");
  std::filesystem::create_directories(dir.path() / "empty");
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::string program;
  };
  // The relative entry really leads to the third directory, where a git.cmd exists, so the answer
  // "git" shows that the entry was skipped and not merely searched in vain.
  const Case cases[] = {
      {"git.cmd in the third directory, git in the first", d("first") + ":" + d("empty") + ":" + d("third"),
       d("third") + "/git.cmd"},
      {"a directory named git.cmd does not count", d("dir-named") + ":" + d("third"), d("third") + "/git.cmd"},
      {"a link to a file counts, as the link's path", d("first") + ":" + d("linked") + ":" + d("third"),
       d("linked") + "/git.cmd"},
      {"a dangling link does not count", d("dangling"), "git"},
      {"no git.cmd anywhere", d("first") + ":" + d("empty"), "git"},
      {"PATH unset", std::nullopt, "git"},
      // An empty or relative entry names the project's own folders: a git.cmd there never runs.
      {"a relative entry is never searched",
       std::filesystem::relative(dir.path() / "third", std::filesystem::current_path()).string(), "git"},
      {"an empty entry is never searched", std::string(":") + d("empty"), "git"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resolve_git_program(c.path), c.program);
  }
}

TEST(ScannerCommand, SearchPathsSplitByEachPlatformsRules) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view value;
    SearchPathRules rules;
    V dirs;
  };
  // Empty entries are kept in both rule sets: "/a::/b:" gives four directories, and an empty value
  // gives one empty entry, not none. Under the Posix rules only the colon separates, while
  // semicolons, backslashes and quotes belong to the name. Under the Windows rules the semicolon
  // separates, except inside double quotes, which are themselves removed, and a colon is an
  // ordinary character.
  const Case cases[] = {
      {"/usr/bin:/bin", SearchPathRules::Posix, V{"/usr/bin", "/bin"}},
      {"/a::/b:", SearchPathRules::Posix, V{"/a", "", "/b", ""}},
      {"/a;b\\c:\"q\"", SearchPathRules::Posix, V{"/a;b\\c", "\"q\""}},
      {"", SearchPathRules::Posix, V{""}},
      {"C:\\Windows;C:\\bin", SearchPathRules::Windows, V{"C:\\Windows", "C:\\bin"}},
      {"\"C:\\Program Files\\Git\\cmd\";D:\\x", SearchPathRules::Windows,
       V{"C:\\Program Files\\Git\\cmd", "D:\\x"}},
      {"\"C:\\odd;name\";C:\\y", SearchPathRules::Windows, V{"C:\\odd;name", "C:\\y"}},
      {"C:\\a:b;", SearchPathRules::Windows, V{"C:\\a:b", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value));
    EXPECT_EQ(split_search_path(c.value, c.rules), c.dirs);
  }
}

}  // namespace
}  // namespace tavik::tui::scan
