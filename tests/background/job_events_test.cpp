// The event log: appends from many processes at once are all counted, tails are read from the
// end, and the one-line summaries.
#include <gtest/gtest.h>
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

TEST(JobEvents, TwentyProcessesAppendingAtOnceAreEachCountedOnce) {
  testing::TempDir dir;
  const auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  constexpr int kProcs = 20;
  constexpr int kEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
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
  EXPECT_EQ(lines, 1u + kProcs * kEach);
  const auto state = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(state.event_count, lines);
  // Every line is a whole event.
  auto events = read_job_events(dir.path(), job.job_id, lines).value();
  EXPECT_EQ(events.size(), lines);
}

TEST(JobEvents, AppendsRaiseTheCountAndNeverLowerTheTimeAndTheSupervisorFolderTakesLinesOnly) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  const std::uint64_t future = now_unix_ms() + 3'600'000;
  mutate_job_state(dir.path(), job.job_id, [&](JobState s) -> Result<JobState> {
    s.updated_at_ms = future;
    s.event_count = UINT64_MAX - 1;
    return s;
  }).value();
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "a", json::Value::object()));
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "b", json::Value::object()));
  auto s = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(s.event_count, UINT64_MAX);
  EXPECT_EQ(s.updated_at_ms, future);
  EXPECT_TRUE(append_job_event(dir.path(), "supervisor", "started", json::Value{{"pid", 1}}));
  EXPECT_EQ(read_job_events(dir.path(), "supervisor", 5).value().size(), 1u);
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
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"a\nb\nc\n", 0, {}},
      {"a\nb\nc\n", 2, {"b", "c"}},
      {"a\nb\nc", 2, {"b", "c"}},
      {"a\r\nb\r\n", 5, {"a", "b"}},
      {"", 3, {}},
      {"only", 3, {"only"}},
      {"a\n\nb\n", 2, {"", "b"}},
      {big, 3, {"line 4997", "line 4998", "line 4999"}},
      {std::string(20000, 'x') + "\nend\n", 2, {std::string(20000, 'x'), "end"}},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.content;
    auto got = read_last_lines(path, c.limit);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.content.substr(0, 20) << " limit " << c.limit;
  }
  auto lines = read_last_lines(path, 2000).value();
  EXPECT_EQ(lines.size(), 2u);
  std::ofstream(path, std::ios::trunc) << "ok\n\xff\xfe\n";
  EXPECT_FALSE(read_last_lines(path, 2));
}

TEST(JobEvents, UnreadableLinesAreSkippedButCountAgainstTheLimit) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "count me please", "/r", {}, std::nullopt).value();
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "one", json::Value::object()));
  std::ofstream(job_events_path(dir.path(), job.job_id), std::ios::app) << "garbage\n";
  ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "two", json::Value::object()));
  auto events = read_job_events(dir.path(), job.job_id, 3).value();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "one");
  EXPECT_EQ(events[1].kind, "two");
}

TEST(JobEvents, SummaryLinesCutByCharacters) {
  EXPECT_EQ(truncate_chars(std::string(72, 'a'), 72), std::string(72, 'a'));
  EXPECT_EQ(truncate_chars(std::string(73, 'a'), 72), std::string(72, 'a') + "\u2026");
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(failure_summary_line(" \n \t"), "failed");
  EXPECT_EQ(failure_summary_line("  boom \n"), "failed: boom");
  EXPECT_EQ(failure_summary_line(std::string(100, 'e')), "failed: " + std::string(72, 'e') + "\u2026");
  EXPECT_EQ(completion_summary_line(""), "completed");
}

}  // namespace
}  // namespace tavik::background
