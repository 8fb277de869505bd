// The event log: appends from many processes at once are all counted, tails are read from the
// end, and the one-line summaries.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

// Twenty children make 25 appends each against one job, so an update lost between two processes
// would show as an `event_count` below the number of lines in the log.
TEST(JobEvents, TwentyProcessesAppendingAtOnceAreEachCountedOnce) {
  testing::TempDir dir;
  const auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  constexpr int kProcs = 20;
  constexpr int kEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child has to leave through `_exit`; falling out of this block would carry it on through
    // the parent's loop and assertions.
    if (pid == 0) {
      bool ok = true;
      // The append stands to the left of `&& ok`, so the remaining appends still run after one has
      // failed; the other order would short-circuit and skip them.
      for (int i = 0; i < kEach; ++i)
        ok = append_job_event(dir.path(), job.job_id, "tick", json::Value{{"p", p}, {"i", i}}).ok() && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = fs::read_file(job_events_path(dir.path(), job.job_id)).value();
  const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // `create_job` has already logged one "created" event, so the total is 1 + 20 * 25 = 501.
  EXPECT_EQ(lines, 1u + kProcs * kEach);
  const auto state = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(state.event_count, lines);
  // Every line is a whole event.
  auto events = read_job_events(dir.path(), job.job_id, lines).value();
  // Lines that do not parse are skipped when events are read, so 501 events from 501 lines means
  // no two writes ran into each other.
  EXPECT_EQ(events.size(), lines);
}

// Writers appending batches of different sizes at once, beside a reader that reads the state
// the whole time: every event is counted once, each batch stays whole and in order, and the
// reader only ever sees complete records whose count never goes down.
TEST(JobEvents, BatchesFromTwentyProcessesAreCountedWholeWhileAReaderWatches) {
  testing::TempDir dir;
  const auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  constexpr int kProcs = 20;
  constexpr int kBatches = 12;
  // Sizes run from 1 to 7 and differ between neighbouring writers: p = 3, b = 5 gives 1 + 8 % 7 =
  // 2. None is 0, which the walk over the log below relies on.
  const auto batch_size = [](int p, int b) { return static_cast<std::size_t>(1 + (p + b) % 7); };
  // The pipe carries no data and serves only as an end signal. The reader sees end of file once
  // every copy of the write end is closed: its own at once, the writers' when they exit, the
  // parent's after it has waited for them all.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(pipe_fds[1]);
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    std::uint64_t last = 0;
    bool ok = true;
    // While a write end is open, the nonblocking read returns -1, which keeps the loop turning;
    // only end of file returns 0 and stops it.
    char c = 0;
    // Reads until the parent closes the pipe (every writer has ended).
    while (::read(pipe_fds[0], &c, 1) != 0) {
      auto seen = read_job_state(dir.path(), job.job_id);
      // One bad reading keeps `ok` false for good, and the count is only looked at when the state
      // could be read.
      ok = ok && seen.ok() && seen->event_count >= last;
      if (seen) last = seen->event_count;
    }
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[0]);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int b = 0; b < kBatches; ++b) {
        // Each event carries its writer, batch number, position and batch size, so the log can be
        // checked without knowing in which order the writers got their turns.
        std::vector<PendingJobEvent> batch;
        for (std::size_t i = 0; i < batch_size(p, b); ++i)
          batch.push_back({"tick", json::Value{{"b", b}, {"i", i}, {"n", batch_size(p, b)}, {"p", p}}});
        ok = append_job_events(dir.path(), job.job_id, batch).ok() && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // The parent works the total out from the same size function: p = 0 alone adds 1 to 7 and then 1
  // to 5, which is 43, and all twenty writers with "created" come to 964.
  std::size_t expected = 1;  // "created"
  for (int p = 0; p < kProcs; ++p)
    for (int b = 0; b < kBatches; ++b) expected += batch_size(p, b);
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw a broken or shrinking state";

  EXPECT_EQ(read_job_state(dir.path(), job.job_id)->event_count, expected);
  // Asking for one more than expected lets a surplus event show up in the size check instead of
  // being cut off by the limit.
  const auto events = read_job_events(dir.path(), job.job_id, expected + 1).value();
  ASSERT_EQ(events.size(), expected);
  // A batch's events are consecutive lines with one time stamp, in the order given.
  for (std::size_t at = 1; at < events.size();) {
    // The walk starts at 1, past "created", so `at` stands on the first event of a batch each time
    // round, and that event's `n` tells how far the batch must reach.
    const auto& first = events[at].data;
    const std::size_t n = first.at("n").get<std::size_t>();
    // This has to stop the test, since the loop below indexes up to `at + n - 1`.
    ASSERT_LE(at + n, events.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& e = events[at + i];
      EXPECT_EQ(e.data.at("p"), first.at("p"));
      EXPECT_EQ(e.data.at("b"), first.at("b"));
      // The position must match as well as the writer and batch: an event of another batch in
      // between, or two swapped ones, fails here.
      EXPECT_EQ(e.data.at("i").get<std::size_t>(), i);
      EXPECT_EQ(e.timestamp_ms, events[at].timestamp_ms);
    }
    at += n;
  }
}

// Writers killed with SIGKILL at arbitrary moments of their appends leave a state that reads,
// a count no higher than the lines that made it, a log whose whole lines all parse, and a job
// that later appends count on from.
TEST(JobEvents, WritersKilledMidAppendLeaveAReadableJobThatCountsOn) {
  testing::TempDir dir;
  const auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  std::vector<pid_t> children;
  for (int p = 0; p < 8; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Filler runs from 300 to 979 characters and batches from one to five events, so the kills
      // land in appends of different lengths.
      const std::string filler(300 + 97 * p, 'x');
      // The loop has no exit, so the child cannot reach the parent's code below; only the signal
      // ends it.
      for (int b = 0;; ++b) {
        std::vector<PendingJobEvent> batch(1 + b % 5, PendingJobEvent{"tick", json::Value{{"text", filler}}});
        (void)append_job_events(dir.path(), job.job_id, batch);
      }
    }
    children.push_back(pid);
  }
  // Let them run into one another a while, then kill them one by one mid-stream.
  const auto events_file = job_events_path(dir.path(), job.job_id);
  for (std::size_t k = 0; k < children.size(); ++k) {
    const pid_t c = children[k];
    // The log has to grow by about 60,000 bytes before each further kill: the first comes at
    // 60,000, the last at 480,000. After 2000 sleeps of a millisecond the kill comes anyway, so a
    // log that stopped growing cannot hang the test.
    for (int i = 0; i < 2000 && std::filesystem::file_size(events_file) < 60'000 * (k + 1); ++i) ::usleep(1000);
    ::kill(c, SIGKILL);
    ::waitpid(c, nullptr, 0);
  }
  const auto state = read_job_state(dir.path(), job.job_id);
  ASSERT_TRUE(state) << state.error().message();
  const std::string text = fs::read_file(events_file).value();
  std::size_t whole = 0;
  // Only text closed by a newline is looked at, so a half-written end of the file is left out of
  // `whole`.
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto line = json::parse(std::string_view(text).substr(start, nl - start));
    if (line && line->is_object() && line->contains("kind")) ++whole;
  }
  EXPECT_GT(whole, 1u);
  // The count may lag behind the lines a killed writer got into the file, but a higher one would
  // claim events that are not there.
  EXPECT_LE(state->event_count, whole);

  ASSERT_TRUE(append_job_events(dir.path(), job.job_id, {{"after", json::Value::object()}, {"after", json::Value::object()}}));
  // The new count is the stored one plus two, not a fresh count of the lines, so any lag left by
  // the kills stays.
  EXPECT_EQ(read_job_state(dir.path(), job.job_id)->event_count, state->event_count + 2);
  // Had the first new event been joined to a half line left by a kill, it would not parse and the
  // tail would hold one event instead of two.
  const auto tail = read_job_events(dir.path(), job.job_id, 2).value();
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].kind, "after");
  EXPECT_EQ(tail[1].kind, "after");
}

TEST(JobEvents, AppendsRaiseTheCountAndNeverLowerTheTimeAndTheSupervisorFolderTakesLinesOnly) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  // An hour ahead of the clock, so an append that simply stamped the present time would move
  // `updated_at_ms` backwards.
  const std::uint64_t future = now_unix_ms() + 3'600'000;
  mutate_job_state(dir.path(), job.job_id, [&](JobState s) -> Result<JobState> {
    s.updated_at_ms = future;
    // One below the maximum: the first append reaches it, and the second has to stay there instead
    // of wrapping round to 0.
    s.event_count = UINT64_MAX - 1;
    return s;
  }).value();
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "a", json::Value::object()));
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "b", json::Value::object()));
  auto s = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(s.event_count, UINT64_MAX);
  EXPECT_EQ(s.updated_at_ms, future);
  // No job was created under this name, yet the append works and its line can be read back.
  EXPECT_TRUE(append_job_event(dir.path(), "supervisor", "started", json::Value{{"pid", 1}}));
  EXPECT_EQ(read_job_events(dir.path(), "supervisor", 5).value().size(), 1u);
  // An id that would lead out of the jobs folder is refused.
  EXPECT_FALSE(append_job_event(dir.path(), "../x", "a", json::Value::object()));
}

TEST(JobEvents, TailsAreTheLastLinesOldestFirstWhateverTheFileLength) {
  testing::TempDir dir;
  const auto path = dir.path() / "f";
  EXPECT_TRUE(read_last_lines(path, 3).value().empty());  // missing
  struct Case {
    std::string content;
    std::size_t limit;
    std::vector<std::string> want;
  };
  // About 49 kB of short lines; together with the 20,000 character line below, it covers tails of
  // long files as well as single long lines.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  // A final newline does not open another, empty line, and a last line without one still counts;
  // an empty line in the middle is a line of its own and uses up the limit.
  const Case cases[] = {
      {"a\nb\nc\n", 0, {}},
      {"a\nb\nc\n", 2, {"b", "c"}},
      {"a\nb\nc", 2, {"b", "c"}},
      {"a\r\nb\r\n", 5, {"a", "b"}},
      {"a\r\ntail\r", 5, {"a", "tail\r"}},  // a carriage return ends a line only before its feed
      {"", 3, {}},
      {"only", 3, {"only"}},
      {"a\n\nb\n", 2, {"", "b"}},
      {big, 3, {"line 4997", "line 4998", "line 4999"}},
      {std::string(20000, 'x') + "\nend\n", 2, {std::string(20000, 'x'), "end"}},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read.
    std::ofstream(path, std::ios::trunc) << c.content;
    auto got = read_last_lines(path, c.limit);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.content.substr(0, 20) << " limit " << c.limit;
  }
  // The file still holds the last case, whose two lines are all there is to return for a limit of
  // 2000.
  auto lines = read_last_lines(path, 2000).value();
  EXPECT_EQ(lines.size(), 2u);
  // These bytes are not valid UTF-8, and here the whole read fails, unlike `read_job_events`,
  // which passes over such a line.
  std::ofstream(path, std::ios::trunc) << "ok\n\xff\xfe\n";
  EXPECT_FALSE(read_last_lines(path, 2));
}

TEST(JobEvents, UnreadableLinesAreSkippedButCountAgainstTheLimit) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "one", json::Value::object()));
  std::ofstream(job_events_path(dir.path(), job.job_id), std::ios::app) << "garbage\n";
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "two", json::Value::object()));
  // The log holds created, one, garbage, two. The last three lines are taken first and then
  // parsed, so garbage uses up a place and "created" does not move up to fill it.
  auto events = read_job_events(dir.path(), job.job_id, 3).value();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "one");
  EXPECT_EQ(events[1].kind, "two");

  // A line cut inside a character is one more line that does not parse, not a log gone unreadable.
  std::ofstream(job_events_path(dir.path(), job.job_id), std::ios::app) << "{\"kind\":\"caf\xc3\n";
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "three", json::Value::object()));
  events = read_job_events(dir.path(), job.job_id, 3).value();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "two");
  EXPECT_EQ(events[1].kind, "three");
}

// Which hand-written lines read as events: `data` may be left out (null), `kind` may not, and a
// line holds one value (trailing blanks allowed).
TEST(JobEvents, LinesReadAsEventsOnlyWhenWhole) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  const auto path = job_events_path(dir.path(), job.job_id);
  struct Case {
    std::string line;
    std::optional<std::string> kind;  // none: skipped
  } cases[] = {
      {"{\"kind\":\"x\",\"timestampMs\":5}", "x"},
      {"{\"timestampMs\":5,\"data\":{}}", std::nullopt},
      {"{\"timestampMs\":5,\"kind\":\"y\",\"data\":{}}   ", "y"},
      {"{\"timestampMs\":5,\"kind\":\"z\",\"data\":{}}{\"timestampMs\":6,\"kind\":\"z\"}", std::nullopt},
      {"{\"timestampMs\":5,\"kind\":\"w\",\"data\":{}} tail", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Truncating also removes the "created" line, so the one line under test is the whole log.
    std::ofstream(path, std::ios::trunc) << c.line << "\n";
    const auto events = read_job_events(dir.path(), job.job_id, 5).value();
    if (!c.kind) {
      EXPECT_TRUE(events.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.line;
    EXPECT_EQ(events[0].kind, *c.kind);
    EXPECT_EQ(events[0].timestamp_ms, 5u);
    if (*c.kind == "x") EXPECT_TRUE(events[0].data.is_null());
  }
}

TEST(JobEvents, SummaryLinesCutByCharacters) {
  EXPECT_EQ(truncate_chars(std::string(72, 'a'), 72), std::string(72, 'a'));
  EXPECT_EQ(truncate_chars(std::string(73, 'a'), 72), std::string(72, 'a') + "\u2026");
  // The limit counts characters, not bytes: each of these takes two bytes in UTF-8, so four bytes
  // are kept before the ellipsis.
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(failure_summary_line(" \n \t"), "failed");
  EXPECT_EQ(failure_summary_line("  boom \n"), "failed: boom");
  // The limit of 72 applies to the message alone; the prefix and the ellipsis come on top of it.
  EXPECT_EQ(failure_summary_line(std::string(100, 'e')), "failed: " + std::string(72, 'e') + "\u2026");
  EXPECT_EQ(completion_summary_line(""), "completed");
}

}  // namespace
}  // namespace tavik::background
