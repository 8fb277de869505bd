#include "cron/scheduler.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "cron/expr.hpp"
#include "cron/task_file_watch.hpp"
#include "platform/async/abort_on_exit.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"

namespace tavik::cron {

namespace {

constexpr std::string_view kTarget = "tavik::cron::scheduler";

std::int64_t truncate_to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// A fixed share of the task's period (at most the cap) by which a recurring task fires late, so
// that tasks made at the same moment do not all fire in the same second.
std::int64_t recurring_delay(const ScheduledTask& t, std::int64_t next, const CronJitterConfig& jitter) {
  auto next2 = next_fire_after_ms(t.cron, next);
  if (!next2) return 0;
  const double raw = expr::id_jitter_fraction(t.id) * jitter.recurring_fraction * static_cast<double>(*next2 - next);
  return std::min(truncate_to_i64(raw), jitter.recurring_cap_ms);
}

std::string fence_for(std::string_view prompt) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : prompt) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// Size, modification time and inode of the task file: a change of any means someone wrote it.
std::optional<std::string> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

struct Fired {
  std::vector<std::string> stamp;
  std::vector<std::string> remove;
};

// Fires the due tasks of `tasks` by `schedule`, moving recurring ones on in it.
Fired fire(const std::vector<ScheduledTask>& tasks, std::unordered_map<std::string, std::int64_t>& schedule,
           std::int64_t now, const CronJitterConfig& jitter, const PromptSink& enqueue) {
  Fired out;
  for (const auto& t : tasks) {
    auto due = schedule.find(t.id);
    if (due == schedule.end() || now < due->second) continue;
    enqueue(t.prompt);
    const bool alive = jitter.recurring_max_age_ms == 0 || t.permanent || now - t.created_at <= jitter.recurring_max_age_ms;
    auto next = t.recurring && alive ? next_fire_after_ms(t.cron, now) : std::nullopt;
    if (next) {
      due->second = *next + recurring_delay(t, *next, jitter);
      out.stamp.push_back(t.id);
    } else {
      out.remove.push_back(t.id);
    }
  }
  return out;
}

}  // namespace

std::string missed_tasks_prompt(const std::vector<ScheduledTask>& missed) {
  std::string text =
      "The following scheduled one-shot tasks were missed while tavik was not running.\n"
      "\n"
      "Do not directly execute these prompts. First call AskUserQuestion to ask the user whether each missed task "
      "should run now, be rescheduled, or be discarded.\n";
  for (const auto& t : missed) {
    const std::string fence = fence_for(t.prompt);
    text += "\nTask " + t.id + " (" + t.cron + ") missed prompt:\n" + fence + "\n" + t.prompt + "\n" + fence + "\n";
  }
  text += "\nThese missed one-shot tasks have been removed from .tavik/scheduled_tasks.json.";
  return text;
}

std::unordered_map<std::string, std::int64_t> build_schedule(const std::vector<ScheduledTask>& tasks,
                                                             const CronJitterConfig& jitter) {
  std::unordered_map<std::string, std::int64_t> schedule;
  for (const auto& t : tasks) {
    if (t.recurring) {
      auto next = next_fire_after_ms(t.cron, t.last_fired_at.value_or(t.created_at));
      if (!next) continue;
      schedule[t.id] = *next + recurring_delay(t, *next, jitter);
    } else if (auto due = one_shot_fire_time(t.cron, t.created_at, t.id, jitter)) {
      schedule[t.id] = *due;
    }
  }
  return schedule;
}

Result<std::optional<fs::FileLock>> try_acquire_owner_lock(const std::filesystem::path& lock_dir) {
  if (auto made = fs::create_dir_all(lock_dir, 0755); !made.ok()) {
    // The whole cause: it names the folder that could not be made, which may be a parent.
    return std::move(made).error().context("failed to create " + fs::path_display(lock_dir));
  }
  const auto path = lock_dir / ".scheduler.lock";
  fs::LockAttempt attempt = fs::FileLock::attempt_lock(path, fs::LockOptions{0644, false, 0755});
  switch (attempt.outcome) {
    case fs::LockAttempt::Outcome::Acquired:
      return std::move(attempt.lock);
    case fs::LockAttempt::Outcome::Busy:
      return std::optional<fs::FileLock>();
    case fs::LockAttempt::Outcome::OpenFailed:
      return Error(attempt.error->reason()).context("failed to open scheduler lock " + fs::path_display(path));
    case fs::LockAttempt::Outcome::LockFailed:
      // Taken as contention: the owner may be anyone, and the next probe asks again. Refusals
      // that plainly mean someone else has it are not worth a line.
      if (attempt.os_error != EACCES && attempt.os_error != EPERM && attempt.os_error != EWOULDBLOCK) {
        log::trace(kTarget, "[CronLock] try_lock failed — assuming contention",
                   {{"path", path.string()}, {"error", attempt.error->message()}});
      }
      return std::optional<fs::FileLock>();
  }
  return std::optional<fs::FileLock>();
}

std::string error_line(const Error& error) {
  std::string out = error.message();
  for (const std::string& cause : error.causes()) out += ": " + cause;
  return out;
}

CronScheduler::CronScheduler(CronSchedulerConfig config, PromptSink enqueue, std::shared_ptr<SessionCronStore> session)
    : config_(std::move(config)), enqueue_(std::move(enqueue)), session_(std::move(session)) {}

CronScheduler::~CronScheduler() { stop(); }

bool CronScheduler::start() {
  if (cron_disabled()) {
    log::debug(kTarget, "[CronScheduler] disabled by TAVIK_DISABLE_CRON");
    return false;
  }
  return true;
}

namespace {

// The owner lock is taken only while the folder has durable tasks to own, so starting a session
// in a project that has none leaves nothing behind in it. The lock's file is new to git; it is
// deleted when the scheduler stops, but a process that is killed (a background job stopped in the
// middle of its turn is) leaves it where it was. A lock file in every folder a session starts in
// would then show as uncommitted work in the killed job's worktree, which is removed only when git
// sees nothing new in it, and so is kept until the user removes it by hand; and every repository
// would carry an untracked folder nobody asked for. For the same reason the lock goes with its
// task file. A link under the file's name is not a task file (the tasks module leaves it unread).
bool has_task_file(const std::filesystem::path& project_dir) {
  std::error_code ec;
  return std::filesystem::symlink_status(durable_tasks_path(project_dir), ec).type() ==
         std::filesystem::file_type::regular;
}

}  // namespace

void CronScheduler::load_cache() {
  file_stamp_ = file_stamp(durable_tasks_path(config_.project_dir));
  cache_ = load_durable_tasks(config_.project_dir);
  schedule_ = build_schedule(cache_, config_.jitter);
}

void CronScheduler::probe() {
  if (lock_ || cron_disabled()) return;
  // A folder's task file is outside input that a cloned repository supplies: run before the user
  // trusted the folder, its prompts would set the model to work (and its tools to run) unasked.
  if (config_.trusted && !config_.trusted()) return;
  if (!has_task_file(config_.project_dir)) return;
  const auto dir = config_.project_dir / ".tavik";
  auto got = try_acquire_owner_lock(dir);
  if (!got.ok()) {
    log::warn(kTarget, "[CronScheduler] lock acquire failed — retrying", {{"error", error_line(got.error())}});
    return;
  }
  if (!got.value()) {
    if (!waiting_) {
      log::debug(kTarget, "[CronScheduler] owner lock held by another process — waiting",
                 {{"dir", dir.string()},
                  {"probe_secs", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(config_.probe).count())}});
      waiting_ = true;
    } else {
      log::trace(kTarget, "[CronScheduler] still waiting on owner lock", {{"dir", dir.string()}});
    }
    return;
  }
  if (waiting_) log::debug(kTarget, "[CronScheduler] owner lock acquired after waiting", {{"dir", dir.string()}});
  lock_.emplace(std::move(*got.value()));
  std::vector<ScheduledTask> missed;
  for (auto& t : select_missed_tasks(load_durable_tasks(config_.project_dir), config_.clock())) {
    if (!t.recurring) missed.push_back(std::move(t));
  }
  if (!missed.empty()) {
    enqueue_(missed_tasks_prompt(missed));
    std::vector<std::string> ids;
    for (const auto& t : missed) ids.push_back(t.id);
    if (auto removed = remove_durable_tasks(config_.project_dir, ids); !removed.ok()) {
      log::warn(kTarget, "[CronScheduler] failed to prune missed one-shots", {{"error", removed.error().message()}});
    }
  }
  load_cache();
}

void CronScheduler::release_with_task_file() {
  // Nothing left to own: the lock goes with its file, and the next probe that finds a task file
  // takes it again.
  stop();
  cache_.clear();
  schedule_.clear();
  file_stamp_.reset();
}

void CronScheduler::reload_if_changed() {
  if (!lock_ || cron_disabled()) return;
  if (file_stamp(durable_tasks_path(config_.project_dir)) == file_stamp_) return;
  if (!has_task_file(config_.project_dir)) {
    release_with_task_file();
    return;
  }
  log::debug(kTarget, "[CronScheduler] reload triggered by file watcher");
  load_cache();
}

void CronScheduler::reload() {
  if (cron_disabled()) return;
  if (!lock_) {
    // A task file that appeared (a durable task was just made) is owned now, not at the next probe.
    probe();
    return;
  }
  if (!has_task_file(config_.project_dir)) {
    release_with_task_file();
    return;
  }
  log::debug(kTarget, "[CronScheduler] reload triggered by file watcher");
  load_cache();
}

void CronScheduler::tick() {
  if (cron_disabled()) return;
  const std::int64_t now = config_.clock();
  if (session_) fire_session(now);
  if (lock_) fire_durable(now);
}

void CronScheduler::fire_session(std::int64_t now) {
  std::vector<ScheduledTask> tasks;
  for (auto& row : session_->snapshot()) tasks.push_back(std::move(row.task));
  auto schedule = build_schedule(tasks, config_.jitter);
  Fired fired = fire(tasks, schedule, now, config_.jitter, enqueue_);
  session_->mark_fired(fired.stamp, now);
  session_->remove(fired.remove);
}

void CronScheduler::fire_durable(std::int64_t now) {
  if (schedule_.empty()) return;
  Fired fired = fire(cache_, schedule_, now, config_.jitter, enqueue_);
  if (!fired.stamp.empty()) {
    if (auto st = mark_durable_tasks_fired(config_.project_dir, fired.stamp, now); !st.ok()) {
      log::warn(kTarget, "[CronScheduler] failed to stamp last_fired_at", {{"error", st.error().message()}});
    }
  }
  if (!fired.remove.empty()) {
    if (auto st = remove_durable_tasks(config_.project_dir, fired.remove); !st.ok()) {
      log::warn(kTarget, "[CronScheduler] failed to prune completed tasks", {{"error", st.error().message()}});
    }
    std::erase_if(cache_, [&](const ScheduledTask& t) {
      return std::find(fired.remove.begin(), fired.remove.end(), t.id) != fired.remove.end();
    });
    for (const auto& id : fired.remove) schedule_.erase(id);
  }
  // Without a watcher, our own write is no reason to reload: the cache already says what it wrote.
  if (!fired.stamp.empty() || !fired.remove.empty()) file_stamp_ = file_stamp(durable_tasks_path(config_.project_dir));
}

void CronScheduler::stop() {
  if (!lock_) return;
  (void)lock_->unlock_and_remove();
  lock_.reset();
}

namespace {

async::Task<void> wake_on_stop(async::InterruptSignal stop, std::shared_ptr<WatchSignals> signals) {
  co_await stop.wait();
  signals->wake.notify_all();
}

async::Task<void> run(std::shared_ptr<CronScheduler> scheduler, CronSchedulerConfig config,
                      async::InterruptSignal stop) {
  if (!co_await async::blocking([scheduler] { return scheduler->start(); })) co_return;
  using Clock = std::chrono::steady_clock;
  auto signals = std::make_shared<WatchSignals>();
  auto stop_forward = async::spawn(wake_on_stop(stop, signals));
  async::AbortOnExit helpers{{stop_forward.abort_handle()}};
  const auto tavik_dir = config.project_dir / ".tavik";
  std::optional<async::JoinHandle<void>> watch;
  // A watcher the system refused stays refused: the file is then looked at on every tick instead,
  // by its size, time and inode. Nothing else tells an owner that the file changed: without the
  // look, a task the cron tools create (in this session or in another process of the folder)
  // would never fire once the lock is held, and one they delete would go on firing from the cache.
  bool watch_refused = !config.file_notifications;
  bool look_once = false;
  auto next_tick = Clock::now();
  auto next_probe = next_tick;  // both come at once first
  while (!stop.is_raised()) {
    const std::uint64_t seen = signals->wake.epoch();
    if (stop.is_raised()) break;
    if (signals->watch_ended.exchange(false)) watch.reset();
    if (!watch && !watch_refused) {
      // The folder exists only once a durable task was made, so the watch may start late: what
      // changed before it did is caught by one look at the file.
      switch (start_task_file_watch(tavik_dir, signals, watch)) {
        case WatchStart::Watching:
          helpers.handles.push_back(watch->abort_handle());
          look_once = true;
          break;
        case WatchStart::NoFolder:
          break;
        case WatchStart::Failed:
          watch_refused = true;
          break;
      }
    }
    if (signals->reload_due.exchange(false)) co_await async::blocking([scheduler] { scheduler->reload(); });
    const auto now = Clock::now();
    if (now >= next_probe) {
      // A late probe is made up: the next one is due a period after the one it replaces.
      next_probe += config.probe;
      if (!scheduler->owner()) co_await async::blocking([scheduler] { scheduler->probe(); });
    }
    if (now >= next_tick) {
      const bool look = !watch || std::exchange(look_once, false);
      co_await async::blocking([scheduler, look] {
        if (look) scheduler->reload_if_changed();
        scheduler->tick();
      });
      // A late tick is not made up.
      next_tick = Clock::now() + config.tick;
    }
    (void)co_await signals->wake.wait(seen, std::min(next_tick, next_probe));
  }
  log::debug(kTarget, "[CronScheduler] stop requested");
  if (watch) {
    watch->abort();
    (void)co_await watch->join();
  }
  co_await async::blocking([scheduler] { scheduler->stop(); });
}

}  // namespace

async::Task<void> CronSchedulerHandle::stop() {
  if (stop_) stop_->raise();
  // Taken out first: the handle is shared, and a task is joined once.
  auto task = std::exchange(task_, std::nullopt);
  if (task && task->valid()) (void)co_await task->join();
}

CronSchedulerHandle start_scheduler(CronSchedulerConfig config, PromptSink enqueue,
                                    std::shared_ptr<SessionCronStore> session) {
  async::InterruptSignal stop;
  auto scheduler = std::make_shared<CronScheduler>(config, std::move(enqueue), std::move(session));
  auto task = async::spawn(run(std::move(scheduler), std::move(config), stop));
  return CronSchedulerHandle(std::move(stop), std::move(task));
}

}  // namespace tavik::cron
