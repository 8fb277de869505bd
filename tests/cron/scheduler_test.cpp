// The scheduler stepped with a clock the test moves, and two real processes sharing one folder.
#include "cron/scheduler.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/async/runtime.hpp"
#include "support/temp_dir.hpp"

namespace tavik::cron {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kHour = 60 * kMinute;

struct Stepped {
  std::int64_t now = 1767261600000;  // 2026-01-01 10:00 UTC
  std::vector<std::string> fired;
  std::unique_ptr<CronScheduler> scheduler;

  Stepped(const std::filesystem::path& dir, std::shared_ptr<SessionCronStore> store, bool trusted = true) {
    CronSchedulerConfig config;
    config.project_dir = dir;
    config.clock = [this] { return now; };
    config.trusted = [trusted] { return trusted; };
    scheduler = std::make_unique<CronScheduler>(config, [this](std::string t) { fired.push_back(std::move(t)); },
                                                std::move(store));
    EXPECT_TRUE(scheduler->start());
  }
};

// A session-only "* * * * *" task fires once a minute (its id adds a fixed delay of at most six
// seconds), a session one-shot fires once and is gone.
TEST(CronScheduler, SessionTasksFireOnTheClockTheTestMoves) {
  TempDir dir("cron-sched");
  auto store = std::make_shared<SessionCronStore>();
  Stepped s(dir.path(), store);
  store->add("* * * * *", "every minute", true, s.now);
  store->add("5 10 * * *", "at 10:05", false, s.now);
  s.scheduler->tick();
  EXPECT_TRUE(s.fired.empty());
  s.now += kMinute + 6000;
  s.scheduler->tick();
  EXPECT_EQ(s.fired, std::vector<std::string>{"every minute"});
  s.scheduler->tick();  // stamped: not again in the same minute
  EXPECT_EQ(s.fired.size(), 1u);
  s.now += 4 * kMinute;
  s.scheduler->tick();
  EXPECT_EQ(s.fired, (std::vector<std::string>{"every minute", "every minute", "at 10:05"}));
  ASSERT_EQ(store->snapshot().size(), 1u);
  EXPECT_EQ(store->snapshot()[0].task.last_fired_at, std::optional<std::int64_t>(s.now));
}

// The owner fires a recurring task that missed three hours once (not three times), reports a
// one-shot that was due while nobody ran instead of running it, and removes it from the file.
TEST(CronScheduler, TheOwnerCatchesUpOnceAndReportsMissedOneShots) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  TempDir dir("cron-sched");
  Stepped s(dir.path(), nullptr);
  std::vector<ScheduledTask> tasks{
      {"00000000", "0 * * * *", "hourly", s.now - 10 * kHour, s.now - 3 * kHour, true, false},
      {"0000000a", "0 9 * * *", "say ``````hi", s.now - 2 * kHour, std::nullopt, false, false}};
  std::filesystem::create_directories(dir.path() / ".tavik");
  std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks(tasks);

  s.scheduler->probe();
  ASSERT_TRUE(s.scheduler->owner());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".tavik" / ".scheduler.lock"));
  ASSERT_EQ(s.fired.size(), 1u);
  EXPECT_EQ(s.fired[0],
            "The following scheduled one-shot tasks were missed while tavik was not running.\n\nDo not directly execute "
            "these prompts. First call AskUserQuestion to ask the user whether each missed task should run now, be "
            "rescheduled, or be discarded.\n\nTask 0000000a (0 9 * * *) missed prompt:\n```````\nsay ``````hi\n```````\n"
            "\nThese missed one-shot tasks have been removed from .tavik/scheduled_tasks.json.");
  s.scheduler->tick();
  s.scheduler->tick();
  ASSERT_EQ(s.fired.size(), 2u);
  EXPECT_EQ(s.fired[1], "hourly");
  const auto left = load_durable_tasks(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].last_fired_at, std::optional<std::int64_t>(s.now));

  // A hand edit is picked up at the next tick.
  tasks = left;
  tasks.push_back({"00000001", "* * * * *", "added by hand", s.now - kHour, s.now - 2 * kMinute, true, false});
  std::this_thread::sleep_for(20ms);  // a new modification time even on coarse clocks
  std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks(tasks);
  s.scheduler->reload_if_changed();
  s.scheduler->tick();
  EXPECT_EQ(s.fired.back(), "added by hand");

  s.scheduler->stop();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".tavik" / ".scheduler.lock"));
  ::unsetenv("TZ");
  ::tzset();
}

TEST(CronScheduler, AnUntrustedFolderRunsOnlyTheSessionsOwnTasks) {
  TempDir dir("cron-sched");
  auto store = std::make_shared<SessionCronStore>();
  Stepped s(dir.path(), store, /*trusted=*/false);
  std::vector<ScheduledTask> tasks{{"00000000", "* * * * *", "from the folder", s.now - kHour, s.now - kHour, true, false}};
  std::filesystem::create_directories(dir.path() / ".tavik");
  std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks(tasks);
  store->add("* * * * *", "mine", true, s.now - kHour);
  s.scheduler->probe();
  EXPECT_FALSE(s.scheduler->owner());
  s.scheduler->tick();
  EXPECT_EQ(s.fired, std::vector<std::string>{"mine"});
}

// Starting in a project without durable tasks leaves nothing in it; the lock is taken once a task
// file appears (a durable task was created), and given up with its file once the file is gone.
TEST(CronScheduler, TheOwnerLockIsHeldOnlyWhileTheFolderHasATaskFile) {
  TempDir dir("cron-lazy");
  Stepped s(dir.path(), std::make_shared<SessionCronStore>());
  s.scheduler->probe();
  s.scheduler->reload_if_changed();
  s.scheduler->tick();
  EXPECT_FALSE(s.scheduler->owner());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".tavik"));

  std::filesystem::create_directories(dir.path() / ".tavik");
  std::vector<ScheduledTask> tasks{{"00000000", "* * * * *", "durable", s.now - kHour, s.now - kHour, true, false}};
  std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks(tasks);
  s.scheduler->probe();
  ASSERT_TRUE(s.scheduler->owner());
  s.scheduler->tick();
  EXPECT_EQ(s.fired, std::vector<std::string>{"durable"});

  std::filesystem::remove(durable_tasks_path(dir.path()));
  s.scheduler->reload_if_changed();
  EXPECT_FALSE(s.scheduler->owner());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".tavik" / ".scheduler.lock"));
  s.now += 2 * kMinute;
  s.scheduler->tick();
  EXPECT_EQ(s.fired.size(), 1u) << "a task of the removed file fired";

  // A link under the task file's name is nothing to own.
  TempDir outside("cron-lazy-outside");
  std::ofstream(outside.path() / "tasks.json") << serialize_tasks(tasks);
  std::filesystem::create_symlink(outside.path() / "tasks.json", durable_tasks_path(dir.path()));
  s.scheduler->probe();
  EXPECT_FALSE(s.scheduler->owner());
}

// The owner lock's attempt: acquired, busy while another open file holds it, and the two errors
// that name what could not be made or opened.
TEST(CronScheduler, OwnerLockAttemptsSayWhatFailed) {
  TempDir dir("cron-lock");
  const auto lock_dir = dir.path() / "a" / ".tavik";
  auto first = try_acquire_owner_lock(lock_dir);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(first.value());
  EXPECT_TRUE(std::filesystem::exists(lock_dir / ".scheduler.lock"));
  auto second = try_acquire_owner_lock(lock_dir);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_FALSE(second.value()) << "a held lock is busy, not taken twice";
  first.value().reset();
  auto again = try_acquire_owner_lock(lock_dir);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value()) << "a released lock is free again";

  // A file where the folder should be.
  std::ofstream(dir.path() / "file") << "x";
  auto no_dir = try_acquire_owner_lock(dir.path() / "file" / ".tavik");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().message(), "failed to create " + (dir.path() / "file" / ".tavik").string());
  EXPECT_EQ(error_line(no_dir.error()), "failed to create " + (dir.path() / "file" / ".tavik").string() +
                                            ": failed to create directory " + (dir.path() / "file" / ".tavik").string() +
                                            ": Not a directory (os error 20)");

  // A folder where the lock file should be.
  const auto blocked = dir.path() / "b" / ".tavik";
  std::filesystem::create_directories(blocked / ".scheduler.lock");
  auto no_file = try_acquire_owner_lock(blocked);
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(error_line(no_file.error()), "failed to open scheduler lock " + (blocked / ".scheduler.lock").string() +
                                             ": Is a directory (os error 21)");
}

// The scheduler's task, as a session runs it: once its stop has been awaited, the owner lock's
// file is gone, so a caller judging the folder right after (a job's worktree that is removed
// only when git sees nothing new in it) never finds the lock there.
TEST(CronScheduler, AnAwaitedStopLeavesNoLockFileBehind) {
  TempDir dir("cron-stop");
  const auto lock = dir.path() / ".tavik" / ".scheduler.lock";
  std::filesystem::create_directories(dir.path() / ".tavik");
  std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks({});
  for (int round = 0; round < 20; ++round) {
    async::Runtime rt;
    const bool held = rt.block_on([&]() -> async::Task<bool> {
      CronSchedulerConfig config;
      config.project_dir = dir.path();
      auto handle = start_scheduler(config, [](std::string) {}, nullptr);
      // The first tick probes at once; a loaded machine may take a while to get there.
      for (int i = 0; i < 600 && !std::filesystem::exists(lock); ++i) co_await async::sleep(50ms);
      const bool got = std::filesystem::exists(lock);
      co_await handle.stop();
      co_return got;
    }());
    ASSERT_TRUE(held) << "round " << round << ": the scheduler never took the owner lock";
    ASSERT_FALSE(std::filesystem::exists(lock)) << "round " << round;
  }
}

// One process of a folder owns it. Run as a child: the same loop the scheduler's task runs, on
// the real clock, each fired prompt written as one line to `out`, and "waiting" after each probe
// that left it without the lock.
[[noreturn]] void run_owner_candidate(const std::filesystem::path& dir, int out, std::chrono::milliseconds probe) {
  CronSchedulerConfig config;
  config.project_dir = dir;
  const auto line = [out](const std::string& t) { (void)!::write(out, (t + "\n").data(), t.size() + 1); };
  CronScheduler s(config, line, nullptr);
  if (!s.start()) ::_exit(2);
  auto last_probe = std::chrono::steady_clock::now() - probe;
  for (;;) {
    if (std::chrono::steady_clock::now() - last_probe >= probe) {
      if (!s.owner()) {
        s.probe();
        if (!s.owner()) line("waiting");
      }
      last_probe = std::chrono::steady_clock::now();
    }
    s.reload_if_changed();
    s.tick();
    std::this_thread::sleep_for(100ms);
  }
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// An every-minute prompt rightly fires again at the next minute boundary: a test that counts its
// firings starts just after one, with `needed` to spare before the next.
void start_clear_of_a_minute_boundary(std::chrono::seconds needed) {
  const auto now = std::chrono::system_clock::now();
  const auto into = now - std::chrono::floor<std::chrono::minutes>(now);
  if (into + needed < std::chrono::minutes(1)) return;
  std::this_thread::sleep_for(std::chrono::minutes(1) - into + std::chrono::seconds(1));
}

// Two processes in one folder: the durable prompt fires in exactly one; when the owner is killed
// the other takes over at its next probe (every 5 s) and fires what is due. Each step waits for
// what the children report, not for a time, so a loaded machine only makes it slower.
TEST(CronScheduler, TwoProcessesFireADurablePromptOnceAndTheSurvivorTakesOver) {
  start_clear_of_a_minute_boundary(std::chrono::seconds(20));
  TempDir dir("cron-owner");
  const std::int64_t now = now_ms();
  std::vector<ScheduledTask> tasks{{"00000000", "* * * * *", "first prompt", now - kHour, now - 2 * kMinute, true, false}};
  std::filesystem::create_directories(dir.path() / ".tavik");
  std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks(tasks);

  // The children loop until killed, whichever way the test ends.
  struct Children {
    pid_t pid[2] = {-1, -1};
    ~Children() {
      for (pid_t p : pid) {
        if (p > 0 && ::kill(p, SIGKILL) == 0) ::waitpid(p, nullptr, 0);
      }
    }
  } children;
  pid_t* pids = children.pid;
  int fds[2] = {-1, -1};
  std::string out[2];
  // Reads child `i` until `done` holds for what it wrote, for 30 s at the most.
  const auto read_until = [&](int i, const std::function<bool(const std::string&)>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done(out[i]) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
      out[i] += drain(fds[i]);
    }
    return done(out[i]);
  };
  for (int i = 0; i < 2; ++i) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      ::close(pipe_fds[0]);
      run_owner_candidate(dir.path(), pipe_fds[1], 5000ms);
    }
    ::close(pipe_fds[1]);
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    fds[i] = pipe_fds[0];
    // The first owns the folder and fires the prompt before the second starts; the second's first
    // probe finds the folder owned.
    const std::string awaited = i == 0 ? "first prompt" : "waiting";
    ASSERT_TRUE(read_until(i, [&](const std::string& o) { return count(o, awaited) > 0; })) << i << ": " << out[i];
  }
  // The owner stamps the firing into the file just after it; killed before that, it would leave
  // the survivor a prompt that rightly fires again.
  const auto stamped = [&] {
    const auto left = load_durable_tasks(dir.path());
    return !left.empty() && left[0].last_fired_at && *left[0].last_fired_at > now - 2 * kMinute;
  };
  for (int i = 0; i < 600 && !stamped(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(stamped()) << serialize_tasks(load_durable_tasks(dir.path()));
  out[0] += drain(fds[0]);
  EXPECT_EQ(count(out[0], "first prompt"), 1u) << out[0];
  EXPECT_EQ(count(out[0], "waiting"), 0u) << out[0];
  EXPECT_EQ(count(out[1], "first prompt"), 0u) << out[1];

  ::kill(pids[0], SIGKILL);
  ::waitpid(pids[0], nullptr, 0);
  pids[0] = -1;
  out[1] = drain(fds[1]);
  tasks = load_durable_tasks(dir.path());
  tasks.push_back({"00000001", "* * * * *", "second prompt", now - kHour, now - 2 * kMinute, true, false});
  ASSERT_TRUE(update_durable_tasks(dir.path(), [&](std::vector<ScheduledTask>& t) {
                t = tasks;
                return true;
              }).ok());
  ASSERT_TRUE(read_until(1, [](const std::string& o) { return count(o, "second prompt") > 0; })) << out[1];
  const std::string survivor = out[1] + drain(fds[1]);
  EXPECT_EQ(count(survivor, "second prompt"), 1u) << survivor;
  EXPECT_EQ(count(survivor, "first prompt"), 0u) << survivor;
  // Its next probe took the lock: at most one probe that began while the owner lived still said
  // "waiting" after the kill.
  EXPECT_LE(count(survivor.substr(0, survivor.find("second prompt")), "waiting"), 1u) << survivor;
  ::close(fds[0]);
  ::close(fds[1]);
}

// The owner, as a session runs it, learns of a change to the task file from the system's
// notifications: three saves within 100 ms (two atomic replacements and one write in place) are one
// reload, 300 ms after the last of them, never sooner, though the scheduler ticks every 20 ms; the
// owner's own stamp is a change too, yet the fired task is not fired again; and once the file is
// removed the owner gives the lock up as soon as it is told.
TEST(CronScheduler, TheOwnerReloadsTheTaskFileShortlyAfterItsLastChange) {
  start_clear_of_a_minute_boundary(std::chrono::seconds(15));
  TempDir dir("cron-watch");
  const auto lock = dir.path() / ".tavik" / ".scheduler.lock";
  std::filesystem::create_directories(dir.path() / ".tavik");
  std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks({});
  struct Fired {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> prompts;
  };
  auto fired = std::make_shared<Fired>();
  const auto fired_count = [fired] {
    std::lock_guard guard(fired->mutex);
    return fired->prompts.size();
  };
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    CronSchedulerConfig config;
    config.project_dir = dir.path();
    config.tick = 20ms;
    auto handle = start_scheduler(
        config,
        [fired](std::string text) {
          std::lock_guard guard(fired->mutex);
          fired->prompts.emplace_back(std::move(text), std::chrono::steady_clock::now());
        },
        nullptr);
    for (int i = 0; i < 600 && !std::filesystem::exists(lock); ++i) co_await async::sleep(50ms);
    EXPECT_TRUE(std::filesystem::exists(lock)) << "the scheduler never took the owner lock";
    co_await async::sleep(100ms);  // its watch is up by now

    const std::int64_t now = now_ms();
    const std::vector<ScheduledTask> due{{"00000000", "* * * * *", "due at once", now - kHour, now - 2 * kMinute, true, false}};
    const auto replace = [&] {
      EXPECT_TRUE(update_durable_tasks(dir.path(), [&](std::vector<ScheduledTask>& t) {
                    t = due;
                    return true;
                  }).ok());
    };
    replace();
    co_await async::sleep(50ms);
    replace();
    co_await async::sleep(50ms);
    std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks(due);
    const auto last_change = std::chrono::steady_clock::now();
    for (int i = 0; i < 250 && fired_count() == 0; ++i) co_await async::sleep(20ms);
    {
      std::lock_guard guard(fired->mutex);
      EXPECT_EQ(fired->prompts.size(), 1u);
      if (!fired->prompts.empty()) {
        EXPECT_EQ(fired->prompts[0].first, "due at once");
        const auto after = fired->prompts[0].second - last_change;
        EXPECT_GE(after, 280ms) << "reloaded before the changes had settled";
        EXPECT_LE(after, 4000ms) << "reloaded long after the last change";
      }
    }
    co_await async::sleep(600ms);  // the stamp's own reload has come and gone
    EXPECT_EQ(fired_count(), 1u) << "the stamped task fired again";
    const auto left = load_durable_tasks(dir.path());
    EXPECT_EQ(left.size(), 1u);
    EXPECT_TRUE(!left.empty() && left[0].last_fired_at && *left[0].last_fired_at >= now);

    std::filesystem::remove(durable_tasks_path(dir.path()));
    const auto removed_at = std::chrono::steady_clock::now();
    for (int i = 0; i < 150 && std::filesystem::exists(lock); ++i) co_await async::sleep(20ms);
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock outlived its task file";
    EXPECT_GE(std::chrono::steady_clock::now() - removed_at, 280ms);
    co_await handle.stop();
  }());
}

// Where the system refuses file notifications, the owner still learns of the tasks the cron
// tools create and delete (they only write the file): a created task fires, a deleted one stops.
TEST(CronScheduler, WithoutFileNotificationsCreatedAndDeletedTasksStillReachTheOwner) {
  TempDir dir("cron-nowatch");
  const auto lock = dir.path() / ".tavik" / ".scheduler.lock";
  std::filesystem::create_directories(dir.path() / ".tavik");
  std::ofstream(durable_tasks_path(dir.path())) << serialize_tasks({});
  auto clock = std::make_shared<std::atomic<std::int64_t>>(1767261600000);  // 2026-01-01 10:00 UTC
  struct Fired {
    std::mutex mutex;
    std::vector<std::string> prompts;
  };
  auto fired = std::make_shared<Fired>();
  const auto fired_now = [fired] {
    std::lock_guard guard(fired->mutex);
    return fired->prompts;
  };
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    CronSchedulerConfig config;
    config.project_dir = dir.path();
    config.tick = 20ms;
    config.clock = [clock] { return clock->load(); };
    config.file_notifications = false;
    auto handle = start_scheduler(
        config,
        [fired](std::string text) {
          std::lock_guard guard(fired->mutex);
          fired->prompts.push_back(std::move(text));
        },
        nullptr);
    for (int i = 0; i < 600 && !std::filesystem::exists(lock); ++i) co_await async::sleep(50ms);
    EXPECT_TRUE(std::filesystem::exists(lock)) << "the scheduler never took the owner lock";

    auto id = add_durable_task(dir.path(), "* * * * *", "created", true, clock->load());
    EXPECT_TRUE(id.ok());
    clock->fetch_add(2 * kMinute);
    for (int i = 0; i < 250 && fired_now().empty(); ++i) co_await async::sleep(20ms);
    EXPECT_EQ(fired_now(), std::vector<std::string>{"created"}) << "a created task never fired";

    if (id.ok()) {
      auto removed = remove_durable_tasks(dir.path(), {id.value()});
      EXPECT_TRUE(removed.ok() && removed.value() == 1u);
    }
    clock->fetch_add(2 * kMinute);
    co_await async::sleep(500ms);  // many ticks past its next minute
    EXPECT_EQ(fired_now(), std::vector<std::string>{"created"}) << "a deleted task fired again";
    co_await handle.stop();
  }());
}

}  // namespace
}  // namespace tavik::cron
