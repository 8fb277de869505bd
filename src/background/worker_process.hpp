#pragma once
// Starting, recognising and ending the background processes (supervisor and workers).
//
// A pid read from a job's record is only a number: the process it named may have ended and the
// kernel may have handed the number to something else. Nothing here signals a pid unless the
// process behind it is still the one that was recorded: its start time (clock ticks after boot,
// recorded at spawn) must match, and for a worker its command line must name this job. Workers
// lead a process group and a session of their own, and are ended by group.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace tavik::background {

enum class Liveness : std::uint8_t { Running, NotRunning, Undetermined };

// When the process started, in clock ticks after boot; none when it does not exist.
std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid);

// Whether `pid` runs. With `start_ticks` a process that started at another time is a different
// process and answers not running; a zombie answers not running.
Liveness process_is_running(std::uint32_t pid, std::optional<std::uint64_t> start_ticks = std::nullopt);

// Whether `pid` is, right now, the worker process of `job_id` recorded with `start_ticks`.
bool is_verified_worker(std::uint32_t pid, std::optional<std::uint64_t> start_ticks, std::string_view job_id);

// The running worker processes of `job_id` that belong to this user, found by their command line:
// the one way to reach the worker of a job whose state no longer names it.
std::vector<std::uint32_t> find_job_workers(std::string_view job_id);

// Ends the worker of `job_id` and its process group with SIGKILL, only when it is verified as
// above and is not this process. Returns whether a signal was sent.
bool kill_verified_worker(std::uint32_t pid, std::optional<std::uint64_t> start_ticks, std::string_view job_id);

// Polls every 100 ms until `pid` (as recorded) no longer runs or `seconds` passed.
void wait_for_exit(std::uint32_t pid, std::optional<std::uint64_t> start_ticks, int seconds = 5);

struct Spawned {
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> start_ticks;
};

// Starts `args` of the running executable detached: a new session (so its own process group),
// standard input on /dev/null, output and errors appended to `log_path` (created 0600), working
// directory `cwd`. The process is not this process's child (it is never waited for).
Result<Spawned> spawn_detached(const std::vector<std::string>& args, const std::filesystem::path& log_path,
                               const std::optional<std::filesystem::path>& cwd);

// The running executable, or "tavik" when it cannot be told.
std::string current_executable();

}  // namespace tavik::background
