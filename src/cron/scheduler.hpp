#pragma once
// The cron scheduler of one front-end session: it fires the session's own tasks, and, while it
// holds the project's owner lock, the durable tasks of `.tavik/scheduled_tasks.json`. Firing a task
// hands its prompt to `enqueue`; the front end takes it into the conversation.
//
//   auto handle = cron::start_scheduler(config, enqueue, session_store);  // on the loop thread
//   ...                                                                    // handle dropped: stops
//
// One owner per folder: the owner lock is `.tavik/.scheduler.lock`, taken only while the folder has
// a task file (a project without durable tasks is left untouched), an flock on an open file, so
// it ends with the process however it ends, and a waiting scheduler takes it over at its next
// probe (every 5 seconds). The lock file is deleted only while it is held, and a locker checks
// that the file it locked is still the one the path names (fs::FileLock), so two processes never
// both own the folder and a durable prompt never fires twice. On gaining the lock the owner
// reports one-shot tasks that fell due while nobody ran (asking the model to ask the user) and
// removes them. Whoever changes the task file (a hand edit, another process's cron tool, the
// owner's own stamps), the owner reloads it 300 ms after the last change, told by the system's
// notifications on `.tavik` (cron/task_file_watch.hpp); where the system refuses a watcher, the
// file is checked by its size, time and inode on every tick instead. No tick reads the file.
//
// The durable tasks of a folder start only once `trusted` says the folder is trusted; until then
// only the session's own tasks fire. `CronScheduler` is the state machine the task drives, with an
// injectable clock, so tests step it without waiting for minutes to pass.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cron/tasks.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"
#include "platform/fs/file_lock.hpp"

namespace tavik::cron {

struct CronSchedulerConfig {
  std::filesystem::path project_dir;
  std::chrono::milliseconds tick{1000};
  std::chrono::milliseconds probe{5000};
  CronJitterConfig jitter;
  Clock clock = now_ms;
  // Whether the folder's own task file may be run; null: always.
  std::function<bool()> trusted;
  // False: run as where the system refuses file notifications (the task file is looked at on the
  // ticks instead).
  bool file_notifications = true;
};

using PromptSink = std::function<void(std::string)>;

// The text queued when the owner finds one-shot tasks that were due while nobody ran.
std::string missed_tasks_prompt(const std::vector<ScheduledTask>& missed);

// Due times of the tasks: recurring ones from their last firing (or creation) plus a delay fixed
// by their id, one-shots by one_shot_fire_time.
std::unordered_map<std::string, std::int64_t> build_schedule(const std::vector<ScheduledTask>& tasks,
                                                             const CronJitterConfig& jitter);

// One attempt at the owner lock `.scheduler.lock` in `lock_dir`, made with its missing parents:
// the lock, or none when it is busy. A lock the system refuses for any reason counts as busy, so
// the next probe tries again; only a folder that cannot be made or a lock file that cannot be
// opened is an error ("failed to create <dir>", "failed to open scheduler lock <file>", the
// system's reason as cause).
Result<std::optional<fs::FileLock>> try_acquire_owner_lock(const std::filesystem::path& lock_dir);

// An error with its causes on one line, as the scheduler's log lines show it.
std::string error_line(const Error& error);

class CronScheduler {
 public:
  CronScheduler(CronSchedulerConfig config, PromptSink enqueue, std::shared_ptr<SessionCronStore> session);
  ~CronScheduler();

  // False when scheduling is off.
  bool start();
  // One attempt at the owner lock, made only when the folder has a task file (blocks on file
  // operations).
  void probe();
  // Fires what is due at the clock's time (blocks on file operations when owner).
  void tick();
  // Reloads the task file when it changed since the last look (owner only).
  void reload_if_changed();
  // The watcher saw the task file change: the owner reloads it (or gives the lock up when the file
  // is gone); a scheduler without the lock makes an attempt at it at once.
  void reload();
  // Gives the lock up and deletes its file.
  void stop();

  bool owner() const { return lock_.has_value(); }

 private:
  void fire_session(std::int64_t now);
  void fire_durable(std::int64_t now);
  void load_cache();
  void release_with_task_file();

  CronSchedulerConfig config_;
  PromptSink enqueue_;
  std::shared_ptr<SessionCronStore> session_;
  std::optional<fs::FileLock> lock_;
  bool waiting_ = false;
  std::vector<ScheduledTask> cache_;
  std::unordered_map<std::string, std::int64_t> schedule_;
  std::optional<std::string> file_stamp_;
};

// Stops its scheduler when dropped.
class CronSchedulerHandle {
 public:
  CronSchedulerHandle() = default;
  CronSchedulerHandle(async::InterruptSignal stop, async::JoinHandle<void> task)
      : stop_(std::move(stop)), task_(std::move(task)) {}
  // A moved-from handle stops nothing.
  CronSchedulerHandle(CronSchedulerHandle&& other) noexcept
      : stop_(std::exchange(other.stop_, std::nullopt)), task_(std::exchange(other.task_, std::nullopt)) {}
  CronSchedulerHandle& operator=(CronSchedulerHandle&& other) noexcept {
    if (this != &other) {
      if (stop_) stop_->raise();
      stop_ = std::exchange(other.stop_, std::nullopt);
      task_ = std::exchange(other.task_, std::nullopt);
    }
    return *this;
  }
  ~CronSchedulerHandle() {
    if (stop_) stop_->raise();
  }

  // Stops the scheduler and waits until it has: once this returns the owner lock is given up and
  // its file deleted, so a caller about to judge or remove the folder sees it as the user left
  // it. Dropping the handle only asks, and the lock file goes some moments later. Loop thread;
  // a second call (or one on a moved-from handle) returns at once.
  async::Task<void> stop();

 private:
  std::optional<async::InterruptSignal> stop_;
  std::optional<async::JoinHandle<void>> task_;
};

// Spawns the scheduler's task on the calling thread's runtime.
CronSchedulerHandle start_scheduler(CronSchedulerConfig config, PromptSink enqueue,
                                    std::shared_ptr<SessionCronStore> session);

}  // namespace tavik::cron
