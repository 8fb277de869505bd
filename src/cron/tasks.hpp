#pragma once
// Scheduled tasks: the durable ones in the project's `.tavik/scheduled_tasks.json`, shared by every
// process working in that folder, and the session-only ones held in memory by a SessionCronStore.
//
// The task file is changed only under an exclusive lock of its own (`.tavik/.scheduled_tasks.lock`,
// beside it), read whole, changed and written whole through a temporary file and a rename: two
// processes (or a cron tool beside the scheduler) never lose each other's changes. A file that
// exists but cannot be read or parsed is never saved over: the change first moves it aside as
// `scheduled_tasks.json.unreadable-<ms>` (logged) so whatever it held can still be recovered. A
// symbolic link under the file's name counts as such a file: never read, never written through.
// Reading is lenient: a broken file lists no tasks, a malformed entry is skipped.
//
// Every operation on the file blocks the calling thread (it waits for the lock): call it from the
// blocking pool, never from the event loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "tool/tool_context.hpp"

namespace tavik::cron {

struct ScheduledTask {
  std::string id;
  std::string cron;
  std::string prompt;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_fired_at;
  bool recurring = false;
  bool permanent = false;

  friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;
};

// A row of either store, as the cron tools list them.
struct CronTask {
  ScheduledTask task;
  std::optional<std::string> agent_id;
  bool durable = false;
};

struct CronJitterConfig {
  double recurring_fraction = 0.1;
  std::int64_t recurring_cap_ms = 900000;
  std::int64_t one_shot_max_early_ms = 90000;
  std::int64_t one_shot_min_early_ms = 0;
  std::int64_t recurring_max_age_ms = 604800000;
  std::uint32_t one_shot_minute_modulus = 30;
};

// Milliseconds since the epoch; the scheduler and the tools take one so tests can move time.
using Clock = std::function<std::int64_t()>;
std::int64_t now_ms();

// TAVIK_DISABLE_CRON set to exactly 1, true, TRUE, yes or YES; read afresh on every call.
bool cron_disabled();

// A new id: 8 lowercase hexadecimal digits from the system's random source.
std::string new_task_id();

// ---- The session's own tasks -------------------------------------------------------------------

class SessionCronStore final : public tool::SessionCronStore {
 public:
  std::string add(std::string cron, std::string prompt, bool recurring, std::int64_t created_at,
                  std::optional<std::string> agent_id = std::nullopt);
  std::vector<CronTask> snapshot() const;
  std::size_t remove(const std::vector<std::string>& ids);
  void mark_fired(const std::vector<std::string>& ids, std::int64_t at);

 private:
  mutable std::mutex mutex_;
  std::vector<CronTask> tasks_;
};

// ---- The task file ----------------------------------------------------------------------------

std::filesystem::path durable_tasks_path(const std::filesystem::path& project_dir);
std::filesystem::path durable_tasks_lock_path(const std::filesystem::path& project_dir);

// The tasks in the file, in file order; a missing or broken file gives none.
std::vector<ScheduledTask> load_durable_tasks(const std::filesystem::path& project_dir);

// The file's text for these tasks: pretty-printed, keys in byte order, a final line feed.
std::string serialize_tasks(const std::vector<ScheduledTask>& tasks);

// One line for the user per entry of the file that cannot be run (each is kept as it is on every
// rewrite), and one when the file itself cannot be read. None when all is well.
std::vector<std::string> unreadable_task_warnings(const std::filesystem::path& project_dir);

// Locks the file, loads it, lets `change` edit the list, and saves it when `change` says so.
// A file that was there but unusable is moved aside before the save; entries that could not be
// read are written back unchanged.
Status update_durable_tasks(const std::filesystem::path& project_dir,
                            const std::function<bool(std::vector<ScheduledTask>&)>& change);

Result<std::string> add_durable_task(const std::filesystem::path& project_dir, std::string cron, std::string prompt,
                                     bool recurring, std::int64_t created_at);
Result<std::size_t> remove_durable_tasks(const std::filesystem::path& project_dir, const std::vector<std::string>& ids);
Status mark_durable_tasks_fired(const std::filesystem::path& project_dir, const std::vector<std::string>& ids,
                                std::int64_t at);

// ---- Times ------------------------------------------------------------------------------------

// The first match of `cron` strictly after `after_ms`; none for an expression that does not
// parse or never matches.
std::optional<std::int64_t> next_fire_after_ms(std::string_view cron, std::int64_t after_ms);

// When a one-shot is due: its next match, moved up to a fixed share of a minute and a half
// earlier (by its id) when that match falls on the hour or half hour, never before its creation.
std::optional<std::int64_t> one_shot_fire_time(std::string_view cron, std::int64_t created_at, std::string_view id,
                                               const CronJitterConfig& jitter);

// Tasks whose first match after their creation lies before `now`.
std::vector<ScheduledTask> select_missed_tasks(const std::vector<ScheduledTask>& tasks, std::int64_t now);

}  // namespace tavik::cron
