/*
 * Maps a job id to its paths under the config folder and moves the job's record between
 * `state.json` and a JobState. Reading goes from path to bytes, UTF-8 check and parse; changing
 * runs that read, the caller's mutation and an atomic write while one lock is held. The path
 * builders join whatever id they get, so the functions that read, lock or look for a job check it
 * first. The one state shared within the process is the write watcher and its mutex.
 */
#include "background/job_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "background/job_events.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "session/paths.hpp"

namespace tavik::background {
namespace {

// With neither '/' nor '.' let through, an id is one folder name directly under `jobs/`: it can't
// be ".." or reach into another folder. Spelled-out ranges keep the answer the same in every
// locale.
bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// mkdir with the exact mode; an existing folder that others can enter is narrowed.
Status make_private_dir(const std::filesystem::path& dir) {
  // Trying mkdir first and sorting out EEXIST afterwards lets two processes make the same folder
  // at once and both succeed. The umask can take bits away from the mode mkdir is given, so the
  // chmod sets it again in full.
  if (::mkdir(dir.c_str(), kPrivateDirMode) == 0) {
    ::chmod(dir.c_str(), kPrivateDirMode);
    return ok_status();
  }
  if (errno != EEXIST) return fs::io_error("create directory", dir, errno);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test
  // below and is reported as ENOTDIR, even when it leads to a folder.
  if (::lstat(dir.c_str(), &st) != 0) return fs::io_error("inspect", dir, errno);
  if (!S_ISDIR(st.st_mode)) return fs::io_error("create directory", dir, ENOTDIR);
  // 0077 selects the group and other bits: 0755 & 0077 is 0055, so that folder is narrowed, while
  // 0700 gives 0 and needs no chmod.
  if ((st.st_mode & 0077) != 0 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), kPrivateDirMode);
  return ok_status();
}

// Built on first use, like the watcher below, so the start-up order of static objects does not
// matter. It guards the watcher while it is replaced and also while it runs.
std::mutex& watcher_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(const JobState&)>& write_watcher() {
  static std::function<void(const JobState&)> watcher;
  return watcher;
}

}  // namespace

void watch_job_state_writes(std::function<void(const JobState&)> watcher) {
  std::lock_guard guard(watcher_mutex());
  write_watcher() = std::move(watcher);
}

Status validate_job_id(std::string_view job_id) {
  // The loop does not run for an empty id, so the start value has to refuse it. One bad character
  // turns `ok` false for good.
  bool ok = !job_id.empty();
  for (char c : job_id) ok = ok && id_char(c);
  if (!ok) return Error("invalid background job id `" + text::escape_controls(job_id) + "`");
  return ok_status();
}

std::filesystem::path jobs_dir(const std::filesystem::path& config_dir) { return config_dir / "jobs"; }
std::filesystem::path job_dir(const std::filesystem::path& config_dir, std::string_view job_id) {
  return jobs_dir(config_dir) / std::string(job_id);
}
std::filesystem::path job_state_path(const std::filesystem::path& c, std::string_view id) {
  return job_dir(c, id) / "state.json";
}
std::filesystem::path job_events_path(const std::filesystem::path& c, std::string_view id) {
  return job_dir(c, id) / "events.jsonl";
}
std::filesystem::path job_log_path(const std::filesystem::path& c, std::string_view id) {
  return job_dir(c, id) / "log.jsonl";
}

Status ensure_job_dir(const std::filesystem::path& config_dir, std::string_view job_id) {
  // The id is checked before anything touches the disk, so a bad one creates no folder. After that
  // the folders are made from the outside in, each needing its parent.
  if (auto st = validate_job_id(job_id); !st) return st;
  if (auto st = fs::create_dir_all(config_dir, kPrivateDirMode); !st) return st;
  if (auto st = make_private_dir(jobs_dir(config_dir)); !st) return st;
  return make_private_dir(job_dir(config_dir, job_id));
}

Result<fs::FileLock> lock_job_state(const std::filesystem::path& config_dir, std::string_view job_id) {
  // The lock file lives in the job's folder, so the folder is made if needed. Locking an id that
  // has no job leaves a folder without `state.json`, which require_job does not count as a job.
  if (auto st = ensure_job_dir(config_dir, job_id); !st) return std::move(st).error();
  fs::LockOptions options;
  options.mode = kPrivateFileMode;
  // The lock is on a file of its own because each write replaces `state.json` by a rename. A lock
  // on `state.json` would stay with the old file, and another process could lock the new one at
  // the same time.
  return fs::FileLock::lock(job_dir(config_dir, job_id) / "state.lock", options);
}

Status require_job(const std::filesystem::path& config_dir, std::string_view job_id) {
  if (auto st = validate_job_id(job_id); !st) return st;
  struct stat st {};
  // Any lstat failure counts as no job, not just a missing file.
  if (::lstat(job_state_path(config_dir, job_id).c_str(), &st) != 0) {
    return Error("no background job " + std::string(job_id));
  }
  return ok_status();
}

namespace {

// A record that cannot be used is named by its file, so the user knows which one to look at, and
// with the way out: a job whose record is gone can still be removed.
Error not_a_record(Error cause, const std::filesystem::path& config_dir, std::string_view job_id) {
  return std::move(cause).context(fs::path_display(job_state_path(config_dir, job_id)) +
                                  " is not a job record; `tavik rm " + std::string(job_id) + "` removes the job");
}

// The record's text, read whole as UTF-8: bytes that are not UTF-8 fail the read, not the parse.
Result<std::string> read_job_state_text(const std::filesystem::path& config_dir, std::string_view job_id) {
  auto text = fs::read_stored_file_required(job_state_path(config_dir, job_id), fs::kStoredFileLimit, "a job record");
  if (!text) {
    return std::move(text).error().context("failed to read background job state for " + std::string(job_id));
  }
  if (!text::is_valid_utf8(*text)) {
    return not_a_record(Error("stream did not contain valid UTF-8"), config_dir, job_id)
        .context("failed to read background job state for " + std::string(job_id));
  }
  return text;
}

}  // namespace

bool job_state_damaged(const std::filesystem::path& config_dir, std::string_view job_id) {
  // A bad id or an absent file is not damage; the answer is true just for a file that is there and
  // fails the same two steps read_job_state takes, reading and parsing.
  if (!validate_job_id(job_id)) return false;
  struct stat st {};
  if (::lstat(job_state_path(config_dir, job_id).c_str(), &st) != 0) return false;
  auto text = read_job_state_text(config_dir, job_id);
  return !text || !parse_job_state(*text);
}

Result<JobState> read_job_state(const std::filesystem::path& config_dir, std::string_view job_id) {
  if (auto st = validate_job_id(job_id); !st) return std::move(st).error();
  auto text = read_job_state_text(config_dir, job_id);
  if (!text) return std::move(text).error();
  auto state = parse_job_state(*text);
  // Bad encoding and a failed parse get the advice to remove the job. A file that could not be
  // read keeps its own error without it, as the record inside may be in order.
  if (!state) {
    return not_a_record(std::move(state).error(), config_dir, job_id)
        .context("failed to parse background job state for " + std::string(job_id));
  }
  return state;
}

Status write_job_state(const std::filesystem::path& config_dir, const JobState& state, bool durable) {
  fs::WriteOptions options;
  options.mode = kPrivateFileMode;
  options.durable = durable;
  // The folder comes from the record's own `job_id`, so a mutation has to leave that field alone:
  // changed, the record would be written to another job's path.
  const auto path = job_state_path(config_dir, state.job_id);
  fs::WriteTrace trace;
  options.trace = &trace;
  if (auto st = fs::write_file_atomic(path, serialize_job_state(state), options); !st) {
    // Only the move over state.json is a failed replacement of the record; a temporary file that
    // cannot be written (a full disk, a read-only or missing folder) is the system's error alone.
    if (!trace.renaming) return std::move(st).error();
    return std::move(st).error()
        .context("failed to atomically replace background job state at " + fs::path_display(path));
  }
  // Reached only once the new file is in place. The mutex is held during the call, so watchers run
  // one at a time, and a watcher must not write a record or install another watcher: it would lock
  // the same mutex again.
  std::lock_guard guard(watcher_mutex());
  if (write_watcher()) write_watcher()(state);
  return ok_status();
}

Result<JobState> mutate_job_state(const std::filesystem::path& config_dir, std::string_view job_id,
                                  const JobMutation& mutation) {
  // Held until this function returns, so no other change fits between the read and the write.
  // Without it, two processes that both read an `event_count` of 5 would both write 6, and one
  // event would go uncounted.
  auto lock = lock_job_state(config_dir, job_id);
  if (!lock) return std::move(lock).error();
  return mutate_job_state_held(config_dir, job_id, mutation);
}

Result<JobState> mutate_job_state_held(const std::filesystem::path& config_dir, std::string_view job_id,
                                       const JobMutation& mutation) {
  // Read afresh under the lock, since a copy the caller has may be older than the file.
  auto current = read_job_state(config_dir, job_id);
  if (!current) return current;
  auto next = mutation(std::move(current).value());
  if (!next) return next;
  if (auto st = write_job_state(config_dir, *next); !st) return std::move(st).error();
  return next;
}

Status clear_job_worker(const std::filesystem::path& config_dir, JobState& job, std::string_view kind,
                        std::uint64_t now_ms) {
  // Taken before `job` is replaced below, because the written record has no pid any more.
  const std::optional<std::uint32_t> pid = job.pid;
  // The mutation works on the record just read, not on the caller's `job`, so what others changed
  // since the caller's copy was made is kept.
  auto written = mutate_job_state(config_dir, job.job_id, [now_ms](JobState s) -> Result<JobState> {
    s.pid.reset();
    s.pid_start_ticks.reset();
    s.ipc_port.reset();
    s.ipc_token.reset();
    s.pending_permission.reset();
    s.updated_at_ms = now_ms;
    return s;
  });
  if (!written) return std::move(written).error();
  // Up to here a failure leaves `job` as it was. If the append at the end fails, the error is
  // returned although the record and `job` are already cleared.
  job = std::move(written).value();
  json::Value data = json::Value::object();
  data["pid"] = pid ? json::Value(*pid) : json::Value();
  return append_job_event(config_dir, job.job_id, kind, data);
}

std::optional<std::filesystem::path> resolved_job_cwd(const JobState& job) {
  if (!job.worktree_path) return std::nullopt;
  std::error_code ec;
  // The error_code form does not throw for a failed check; a path that cannot be inspected counts
  // as gone.
  if (!std::filesystem::exists(*job.worktree_path, ec)) return std::nullopt;
  return std::filesystem::path(*job.worktree_path);
}

namespace {

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string job_session_cwd(const std::filesystem::path& config_dir, const JobState& job) {
  const std::filesystem::path projects = config_dir / "projects";
  const auto tree = resolved_job_cwd(job);
  const std::string base = tree ? text::to_valid_utf8(tree->string()) : job.cwd;
  if (!job.session_id || !session::is_valid_id(*job.session_id)) return base;
  // With worktree /w and `cwd` /c, a transcript under /w gives /w, one only under /c gives /c, and
  // none at all gives /w. Without a worktree `base` is `cwd` already, and the second look is
  // skipped.
  if (regular_file(session::transcript_path(projects, base, *job.session_id))) return base;
  if (job.cwd != base && regular_file(session::transcript_path(projects, job.cwd, *job.session_id))) return job.cwd;
  return base;
}

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Cast as it is, -1 would become 18446744073709551615, later than any real time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tavik::background
