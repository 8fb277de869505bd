#pragma once
// Notice of changes to a project's task file `.tavik/scheduled_tasks.json`, through the system's
// file notifications on the `.tavik` folder (only that folder, not below it):
//
//   auto signals = std::make_shared<WatchSignals>();
//   std::optional<async::JoinHandle<void>> watch;
//   start_task_file_watch(project_dir / ".tavik", signals, watch);   // loop thread
//   ... signals->wake tells the scheduler's loop to look at `reload_due` ...
//
// A burst of changes becomes one reload, 300 ms after the last of them: every change bumps a
// generation and starts a short wait, and only the wait that still sees its own generation at its
// end asks for the reload. Whoever writes the file counts, the scheduler's own stamps and prunes
// included (the atomic writer's rename is a change of the name). Changes to other files of the
// folder (the owner lock, a temporary file before its rename) count for nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/async/condition.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::cron {

// Shared by the scheduler's loop, the watch and its debounce waits; the flags are set before
// `wake` is notified.
struct WatchSignals {
  async::Condition wake;
  std::atomic<bool> reload_due{false};
  // Set when the watch has ended by itself (its folder went away); a later one may be started.
  std::atomic<bool> watch_ended{false};
  std::atomic<std::uint64_t> generation{0};
};

inline constexpr std::chrono::milliseconds kReloadDebounce{300};

enum class WatchStart {
  Watching,
  // The folder does not exist (yet): nothing to watch, nothing logged.
  NoFolder,
  // The system refused the watcher or the watch (logged at warn level).
  Failed,
};

// Starts watching `tavik_dir`; on `Watching`, `task` holds the watch, which ends when aborted.
// Loop thread.
WatchStart start_task_file_watch(const std::filesystem::path& tavik_dir, std::shared_ptr<WatchSignals> signals,
                                 std::optional<async::JoinHandle<void>>& task);

}  // namespace tavik::cron
