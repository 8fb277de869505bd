// The task file and the session store: what is written, what a broken file becomes, and that
// writers in several processes never lose each other's tasks.
#include "cron/tasks.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

#include "platform/json/json.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavik::cron {
namespace {

using testing::TempDir;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(CronTaskFile, WrittenWholeInByteOrderAndReadBack) {
  TempDir dir("cron-tasks");
  ASSERT_TRUE(update_durable_tasks(dir.path(), [](std::vector<ScheduledTask>&) { return true; }).ok());
  EXPECT_EQ(read(durable_tasks_path(dir.path())), "{\n  \"tasks\": []\n}\n");

  std::vector<ScheduledTask> tasks{{"0000abcd", "0 9 * * *", "check PRs", 1700000000000, std::nullopt, false, false},
                                   {"ffff0000", "*/5 * * * *", "ping", 5, 42, true, true}};
  EXPECT_EQ(serialize_tasks(tasks),
            "{\n  \"tasks\": [\n    {\n      \"createdAt\": 1700000000000,\n      \"cron\": \"0 9 * * *\",\n"
            "      \"id\": \"0000abcd\",\n      \"prompt\": \"check PRs\"\n    },\n    {\n      \"createdAt\": 5,\n"
            "      \"cron\": \"*/5 * * * *\",\n      \"id\": \"ffff0000\",\n      \"lastFiredAt\": 42,\n"
            "      \"permanent\": true,\n      \"prompt\": \"ping\",\n      \"recurring\": true\n    }\n  ]\n}\n");
  write(durable_tasks_path(dir.path()), serialize_tasks(tasks));
  EXPECT_EQ(load_durable_tasks(dir.path()), tasks);
}

// A file is read leniently: what cannot be used is skipped, the rest loads.
TEST(CronTaskFile, LenientReading) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<std::string> ids;
  } cases[] = {
      {"empty file", "", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"tasks\":[]}", {}},
      {"top level array", "[]", {}},
      {"tasks an object", R"({"tasks":{}})", {}},
      {"bad entries skipped",
       R"({"tasks":[1,{"id":"a","cron":"* * * * *","prompt":"p","createdAt":1.5},
          {"id":"b","cron":"* * * * *","prompt":"p","createdAt":"1"},
          {"id":"c","cron":"0 9 * * MON","prompt":"p","createdAt":1},
          {"id":"d","cron":"* * * * *","prompt":"p","createdAt":1,"lastFiredAt":"x","recurring":"true"},
          {"id":"d","cron":"* * * * *","prompt":"q","createdAt":2}]})",
       {"d", "d"}},
  };
  for (const auto& c : cases) {
    TempDir dir("cron-tasks");
    write(durable_tasks_path(dir.path()), c.text);
    std::vector<std::string> ids;
    for (const auto& t : load_durable_tasks(dir.path())) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids) << c.label;
  }
  TempDir dir("cron-tasks");
  write(durable_tasks_path(dir.path()),
        R"({"tasks":[{"id":"d","cron":"* * * * *","prompt":"p","createdAt":1,"lastFiredAt":"x","recurring":"true"}]})");
  const auto loaded = load_durable_tasks(dir.path());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_FALSE(loaded[0].last_fired_at);
  EXPECT_FALSE(loaded[0].recurring);
}

// An entry the scheduler cannot run (a typo in its cron, a missing field, not an object) is
// written back unchanged and in its place by every rewrite, and the user is told which it is.
TEST(CronTaskFile, EntriesThatCannotBeReadSurviveEveryRewrite) {
  TempDir dir("cron-tasks");
  const auto path = durable_tasks_path(dir.path());
  write(path, R"({"tasks":[
    {"id":"bad1","cron":"not a cron","prompt":"typo","createdAt":1},
    {"id":"aaa11111","cron":"0 9 * * *","prompt":"first","createdAt":1},
    {"cron":"0 9 * * *","prompt":"no id","createdAt":1,"note":"mine"},
    {"id":"bbb22222","cron":"0 9 * * *","prompt":"second","createdAt":2},
    7,
    {"id":"ccc33333","cron":"0 9 * * *","createdAt":3}]})");
  EXPECT_EQ(unreadable_task_warnings(dir.path()),
            (std::vector<std::string>{
                "Scheduled task \"bad1\" in " + path.string() +
                    " could not be read (invalid cron expression \"not a cron\"); it stays in the file but will not "
                    "run until it is fixed.",
                "Scheduled task number 3 in " + path.string() +
                    " could not be read (missing or mistyped `id`); it stays in the file but will not run until it "
                    "is fixed.",
                "Scheduled task number 5 in " + path.string() +
                    " could not be read (it is not an object); it stays in the file but will not run until it is "
                    "fixed.",
                "Scheduled task \"ccc33333\" in " + path.string() +
                    " could not be read (missing or mistyped `prompt`); it stays in the file but will not run until "
                    "it is fixed.",
            }));

  ASSERT_TRUE(mark_durable_tasks_fired(dir.path(), {"bbb22222"}, 99).ok());
  auto removed = remove_durable_tasks(dir.path(), {"aaa11111"});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value(), 1u);
  ASSERT_TRUE(add_durable_task(dir.path(), "*/5 * * * *", "new", true, 4).ok());

  auto doc = json::parse(read(path));
  ASSERT_TRUE(doc.ok());
  const json::Value& list = doc.value()["tasks"];
  ASSERT_EQ(list.size(), 6u) << read(path);
  EXPECT_EQ(list[0], json::parse(R"({"id":"bad1","cron":"not a cron","prompt":"typo","createdAt":1})").value());
  EXPECT_EQ(list[1], json::parse(R"({"cron":"0 9 * * *","prompt":"no id","createdAt":1,"note":"mine"})").value());
  EXPECT_EQ(list[2]["id"], "bbb22222");
  EXPECT_EQ(list[2]["lastFiredAt"], 99);
  EXPECT_EQ(list[3], json::Value(7));
  EXPECT_EQ(list[4], json::parse(R"({"id":"ccc33333","cron":"0 9 * * *","createdAt":3})").value());
  EXPECT_EQ(list[5]["prompt"], "new");
  EXPECT_EQ(load_durable_tasks(dir.path()).size(), 2u);

  // A file of readable tasks gives no warning; one that cannot be parsed gives one.
  TempDir clean("cron-tasks");
  ASSERT_TRUE(add_durable_task(clean.path(), "0 9 * * *", "daily", true, 7).ok());
  EXPECT_TRUE(unreadable_task_warnings(clean.path()).empty());
  write(durable_tasks_path(clean.path()), "{ \"tasks\": [");
  ASSERT_EQ(unreadable_task_warnings(clean.path()).size(), 1u);
  EXPECT_NE(unreadable_task_warnings(clean.path())[0].find("will be moved aside"), std::string::npos);
}

// Each load names, at debug level, every entry it skips, and a file that is not text as one it
// could not read; the user learns of them from the start-up warning, not the log.
TEST(CronTaskFile, EveryLoadLogsTheEntriesItSkips) {
  tavik::testing::LogCapture capture("warn,tavik::cron=debug");
  ASSERT_TRUE(capture.installed());
  TempDir dir("cron-tasks");
  const auto path = durable_tasks_path(dir.path());
  write(path, R"({"tasks":[7,{"id":"m1","cron":"0 9 * * *"},{"id":"bad1","cron":"not a cron","prompt":"p","createdAt":1}]})");
  for (int reader = 0; reader < 2; ++reader) (void)load_durable_tasks(dir.path());
  write(path, R"({"tasks":[{"id":"bad2","cron":"61 * * * *","prompt":"p","createdAt":1}]})");
  (void)load_durable_tasks(dir.path());
  write(path, "{\"tasks\":[{\"id\":\"\xff\"}]}");
  (void)load_durable_tasks(dir.path());
  const std::string log = capture.finish();

  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(" DEBUG [Cron] skipping non-object task task=7\n"), 2u) << log;
  EXPECT_EQ(count(R"( DEBUG [Cron] skipping malformed task task="{\"cron\":\"0 9 * * *\",\"id\":\"m1\"}")" "\n"), 2u)
      << log;
  EXPECT_EQ(count(R"( DEBUG [Cron] skipping task with invalid cron task_id=bad1 cron="not a cron")" "\n"), 2u) << log;
  EXPECT_EQ(count(R"( DEBUG [Cron] skipping task with invalid cron task_id=bad2 cron="61 * * * *")" "\n"), 1u) << log;
  // Bytes that are not text are a file that cannot be read, not malformed JSON.
  EXPECT_EQ(count(" DEBUG [Cron] failed to read scheduled_tasks.json; treating as empty path="), 1u) << log;
  EXPECT_EQ(count("malformed JSON"), 0u) << log;
}

// A file that cannot be parsed is never saved over: it is moved aside whole, then the change is
// written. Removing ids that match nothing writes nothing.
TEST(CronTaskFile, AnUnreadableFileIsMovedAsideBeforeAChange) {
  TempDir dir("cron-tasks");
  const auto path = durable_tasks_path(dir.path());
  write(path, "{ \"tasks\": [ {\"id\": \"lost?\"");
  auto removed = remove_durable_tasks(dir.path(), {"nothing"});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value(), 0u);
  EXPECT_EQ(read(path), "{ \"tasks\": [ {\"id\": \"lost?\"");

  auto added = add_durable_task(dir.path(), "0 9 * * *", "daily", true, 7);
  ASSERT_TRUE(added.ok());
  ASSERT_EQ(load_durable_tasks(dir.path()).size(), 1u);
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / ".tavik")) {
    if (e.path().filename().string().starts_with("scheduled_tasks.json.unreadable-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), "{ \"tasks\": [ {\"id\": \"lost?\"");
}

// A save that cannot write its temporary file says so and names that file, and the task file
// keeps its tasks. The file size limit makes the write fail even for root; it is set in a child
// so that nothing else of the test process is held to it.
TEST(CronTaskFile, AFailedSaveNamesItsTemporaryFileAndKeepsTheTasks) {
  TempDir dir("cron-tasks");
  ASSERT_TRUE(add_durable_task(dir.path(), "0 9 * * *", "kept", true, 7).ok());
  const std::string before = read(durable_tasks_path(dir.path()));
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small{static_cast<rlim_t>(before.size() / 2), RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto added = add_durable_task(dir.path(), "0 10 * * *", "lost", false, 8);
    const std::string message = added.ok() ? "saved" : added.error().message();
    (void)!::write(out[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string temp_prefix = (dir.path() / ".tavik" / ".scheduled_tasks.json.tmp-").string();
  EXPECT_TRUE(message.starts_with("failed to write temp cron file " + temp_prefix)) << message;
  EXPECT_EQ(read(durable_tasks_path(dir.path())), before);
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / ".tavik")) {
    EXPECT_FALSE(e.path().string().starts_with(temp_prefix)) << "left behind: " << e.path();
  }
}

// A task file that is a link to a task-shaped file elsewhere: its tasks are not the project's,
// and a change replaces the link with a file of the project's own, leaving the target as it was.
TEST(CronTaskFile, ALinkedTaskFileIsNeitherReadNorWrittenThrough) {
  TempDir dir("cron-tasks");
  TempDir outside("cron-tasks-outside");
  const auto target = outside.path() / "tasks.json";
  const std::string theirs =
      serialize_tasks({{"00000000", "* * * * *", "not this project's", 1, std::nullopt, true, false}});
  write(target, theirs);
  const auto path = durable_tasks_path(dir.path());
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_symlink(target, path);

  EXPECT_TRUE(load_durable_tasks(dir.path()).empty());
  ASSERT_TRUE(add_durable_task(dir.path(), "0 9 * * *", "daily", true, 7).ok());
  EXPECT_EQ(read(target), theirs);
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  const auto tasks = load_durable_tasks(dir.path());
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].prompt, "daily");
  std::size_t links_aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    if (e.path().filename().string().starts_with("scheduled_tasks.json.unreadable-") && e.is_symlink()) ++links_aside;
  }
  EXPECT_EQ(links_aside, 1u);
}

// Four processes add 25 tasks each at the same time: every one of the 100 is in the file.
TEST(CronTaskFile, WritersInSeveralProcessesLoseNothing) {
  TempDir dir("cron-tasks");
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < 25; ++i) {
        if (!add_durable_task(dir.path(), "* * * * *", "p" + std::to_string(p) + "-" + std::to_string(i), true, 1).ok())
          ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> prompts;
  for (const auto& t : load_durable_tasks(dir.path())) prompts.insert(t.prompt);
  EXPECT_EQ(prompts.size(), 100u);
}

TEST(CronSessionStore, AddsMarksAndRemovesEveryTaskOfAnId) {
  SessionCronStore store;
  const std::string a = store.add("* * * * *", "a", true, 1);
  store.add("0 9 * * *", "b", false, 2);
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  store.mark_fired({a}, 99);
  auto rows = store.snapshot();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].task.last_fired_at, std::optional<std::int64_t>(99));
  EXPECT_FALSE(rows[0].durable);
  EXPECT_EQ(store.remove({a, "nope"}), 1u);
  EXPECT_EQ(store.snapshot().size(), 1u);
}

TEST(CronTimes, OneShotsOnTheHourMoveUpByTheirIdAndMissedOnesAreFound) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::int64_t ten = 1767261600000;  // 2026-01-01 10:00 UTC
  const CronJitterConfig jitter;
  // Due at 10:30: the id decides how much earlier, at most 90 s, never before creation.
  EXPECT_EQ(one_shot_fire_time("30 10 * * *", ten, "00000000", jitter), ten + 1800000);
  EXPECT_EQ(one_shot_fire_time("30 10 * * *", ten, "80000000", jitter), ten + 1800000 - 45000);
  EXPECT_EQ(one_shot_fire_time("30 10 * * *", ten + 1785000, "ffffffff", jitter), ten + 1785000);
  EXPECT_EQ(one_shot_fire_time("15 10 * * *", ten, "ffffffff", jitter), ten + 900000);

  std::vector<ScheduledTask> tasks{{"a", "0 11 * * *", "past", ten, std::nullopt, false, false},
                                   {"b", "0 13 * * *", "future", ten, std::nullopt, false, false}};
  auto missed = select_missed_tasks(tasks, ten + 2 * 3600000);
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(missed[0].id, "a");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace tavik::cron
