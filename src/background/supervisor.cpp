#include "background/supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "background/ipc.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/pull_requests.hpp"
#include "background/worker_process.hpp"
#include "config/config_dir.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/reader.hpp"

namespace tavik::background {

json::ReadStatus read_json(const json::Node& n, RosterJob& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundRosterJob");
  // The positional form lists the values in the written key order; an absent `sessionId` or
  // `pid` is null there, never left off.
  return json::Record(n, "struct BackgroundRosterJob")
      .required("jobId", out.job_id)
      .optional("sessionId", out.session_id)
      .required("cwd", out.cwd)
      .required("status", out.status)
      .optional("pid", out.pid)
      .required("updatedAtMs", out.updated_at_ms)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, Roster& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundRoster");
  return json::Record(n, "struct BackgroundRoster")
      .required("supervisorPid", out.supervisor_pid)
      .required("updatedAtMs", out.updated_at_ms)
      .required("jobs", out.jobs)
      .finish();
}

namespace {

struct Lease {
  std::string client_id;
  std::string kind;
  std::uint32_t pid = 0;
  std::uint64_t updated_at_ms = 0;
};

json::ReadStatus read_json(const json::Node& n, Lease& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundSupervisorClientLease");
  return json::Record(n, "struct BackgroundSupervisorClientLease")
      .required("clientId", out.client_id)
      .required("kind", out.kind)
      .required("pid", out.pid)
      .required("updatedAtMs", out.updated_at_ms)
      .finish();
}

std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Written through to disk like a job's state: after a crash the roster or a lease holds the old
// content or the new, never nothing (an empty roster would read as no supervisor at all).
Status write_private(const std::filesystem::path& path, const std::string& text, fs::WriteTrace* trace = nullptr) {
  fs::WriteOptions options;
  options.mode = kPrivateFileMode;
  options.create_parent_dirs = true;
  options.dir_mode = kPrivateDirMode;
  options.trace = trace;
  return fs::write_file_atomic(path, text, options);
}

// Counts the live leases and deletes the others.
Result<std::size_t> sweep_leases(const std::filesystem::path& config_dir, std::uint64_t now_ms) {
  const auto dir = daemon_dir(config_dir) / "clients";
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return std::size_t{0};
  std::size_t live = 0;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return fs::io_error("read directory", dir, ec.value());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fs::io_error("read directory", dir, ec.value());
    std::error_code t;
    if (!it->is_regular_file(t) || it->is_symlink(t)) continue;
    if (it->path().filename().string().starts_with(".")) continue;  // a write in progress
    auto text = fs::read_stored_file_required(it->path(), fs::kStoredFileLimit, "a supervisor lease");
    std::optional<Lease> lease;
    if (text) {
      auto parsed = json::read_text<Lease>(*text);
      if (parsed) lease = *parsed;
    }
    bool keep = false;
    if (lease) {
      const bool fresh = age(now_ms, lease->updated_at_ms) <= 15000;
      const Liveness alive = process_is_running(lease->pid);
      keep = fresh && alive != Liveness::NotRunning;
    }
    if (keep) {
      ++live;
    } else {
      std::filesystem::remove(it->path(), t);
    }
  }
  return live;
}

void start_worker(const std::filesystem::path& config_dir, JobState& job) {
  if (!validate_job_id(job.job_id) || !ensure_job_dir(config_dir, job.job_id)) return;
  // The job's lock is held from before the spawn until "spawned" is written: the worker waits for
  // it before its first event, so the history tells the spawn before anything the worker did.
  auto lock = lock_job_state(config_dir, job.job_id);
  if (!lock) return;
  auto spawned = spawn_detached({"__background-worker", "--job-id", job.job_id}, job_log_path(config_dir, job.job_id),
                                std::filesystem::path(job.cwd));
  const std::uint64_t now = now_unix_ms();
  if (spawned) {
    auto mark = [&](JobState s) -> Result<JobState> { return mark_spawned(std::move(s), *spawned, now); };
    job = mark(job).value();
    auto written = mutate_job_state_held(config_dir, job.job_id, mark);
    std::optional<std::uint64_t> stamped;
    if (written) {
      job = std::move(written).value();
      auto line = append_job_event_line(config_dir, job.job_id, "spawned", json::Value{{"pid", spawned->pid}});
      if (line) stamped = *line;
    }
    lock->unlock();
    if (stamped) (void)touch_job_state_for_event(config_dir, job.job_id, *stamped);
    return;
  }
  lock->unlock();
  // The record names why, not only that, the start failed: the system's words are the cause.
  std::string failure = spawned.error().message();
  for (const std::string& cause : spawned.error().causes()) failure += ": " + cause;
  auto fail = [&](JobState s) -> Result<JobState> {
    s.status = JobStatus::Failed;
    s.ipc_port.reset();
    s.ipc_token.reset();
    s.pending_permission.reset();
    s.error = failure;
    s.completed_at_ms = now;
    s.updated_at_ms = now;
    return s;
  };
  job = fail(job).value();
  auto written = mutate_job_state(config_dir, job.job_id, fail);
  if (written) {
    job = std::move(written).value();
    (void)append_job_event(config_dir, job.job_id, "spawn_failed", json::Value{{"error", failure}});
  }
}

bool has_queued_job(const std::filesystem::path& config_dir) {
  auto jobs = list_jobs(config_dir);
  return jobs && std::any_of(jobs->begin(), jobs->end(), [](const JobState& j) { return j.status == JobStatus::Queued; });
}

std::optional<std::int64_t> mtime_ms(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  if (ms < 0) return std::nullopt;
  return ms;
}

// A front end that has just queued a job nudges the supervisor through this socket, so the job's
// worker starts now rather than at the next tick. Behind a running supervisor, `tavik --bg` to the
// worker's start takes about 13 ms with the nudge (background_jobs_bench's
// BM_BgSubmitToWorkerStart/1: 12.4 ms) and about 380 ms without it (median of ten starts at spread
// points of the tick, 104 to 656 ms: whatever is left of the second between ticks, up to all of it).
// It lives in the private daemon folder: only this user can nudge, and a nudge does no more than
// bring a tick forward.
std::filesystem::path wake_socket_path(const std::filesystem::path& config_dir) {
  return daemon_dir(config_dir) / "wake.sock";
}

// False when the path does not fit a socket address; the supervisor then just ticks.
bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

class WakeSocket {
 public:
  explicit WakeSocket(std::filesystem::path path) : path_(std::move(path)) {}
  WakeSocket(const WakeSocket&) = delete;
  WakeSocket& operator=(const WakeSocket&) = delete;
  ~WakeSocket() { close(); }

  // Only while this process holds the supervisor lock: the path is then its own to replace.
  void open() {
    close();
    sockaddr_un addr{};
    if (!socket_address(path_, addr)) return;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path_.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path_.c_str(), 0600) != 0) {
      ::close(fd);
      ::unlink(path_.c_str());
      return;
    }
    fd_ = fd;
  }

  // Before the lock goes: a later supervisor binds its own socket at the same path.
  void close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

  // Until a nudge comes or `limit` passes; a nudge sent while the tick ran wakes it at once.
  void wait(std::chrono::milliseconds limit) {
    if (fd_ < 0) {
      std::this_thread::sleep_for(limit);
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return;
    char drain[64];
    while (::recv(fd_, drain, sizeof drain, 0) > 0) {
    }
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Best effort: a supervisor that misses the nudge still finds the job on its next tick.
void nudge_supervisor(const std::filesystem::path& config_dir) {
  const auto path = wake_socket_path(config_dir);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return;
  sockaddr_un addr{};
  if (!socket_address(path, addr)) return;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const char byte = 1;
  (void)::sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

}  // namespace

std::filesystem::path daemon_dir(const std::filesystem::path& config_dir) { return config_dir / "daemon"; }

// Directly in the configuration folder, not in the daemon folder: the supervisor is started with
// its standard streams appended here, and the status command shows this same path.
std::filesystem::path supervisor_log_path(const std::filesystem::path& config_dir) {
  return config_dir / "daemon.log";
}

Result<Roster> read_roster(const std::filesystem::path& config_dir) {
  auto text = fs::read_stored_file_required(daemon_dir(config_dir) / "roster.json", fs::kStoredFileLimit,
                                            "the supervisor roster");
  if (!text) return std::move(text).error().context("failed to read supervisor roster");
  auto roster = json::read_text<Roster>(*text);
  if (!roster) return std::move(roster).error().context("failed to parse supervisor roster");
  return roster;
}

Status write_roster(const std::filesystem::path& config_dir, const Roster& roster) {
  json::OrderedValue o = json::OrderedValue::object();
  o["supervisorPid"] = roster.supervisor_pid;
  o["updatedAtMs"] = roster.updated_at_ms;
  json::OrderedValue rows = json::OrderedValue::array();
  for (const auto& j : roster.jobs) {
    json::OrderedValue r = json::OrderedValue::object();
    r["jobId"] = j.job_id;
    r["sessionId"] = j.session_id ? json::OrderedValue(*j.session_id) : json::OrderedValue();
    r["cwd"] = j.cwd;
    r["status"] = std::string(job_status_name(j.status));
    r["pid"] = j.pid ? json::OrderedValue(*j.pid) : json::OrderedValue();
    r["updatedAtMs"] = j.updated_at_ms;
    rows.push_back(std::move(r));
  }
  o["jobs"] = std::move(rows);
  fs::LockOptions lock_options;
  lock_options.create_parent_dirs = true;
  lock_options.dir_mode = kPrivateDirMode;
  auto lock = fs::FileLock::lock(daemon_dir(config_dir) / "roster.lock", lock_options);
  if (!lock) return std::move(lock).error();
  const auto path = daemon_dir(config_dir) / "roster.json";
  fs::WriteTrace trace;
  if (auto st = write_private(path, json::dump_pretty(o) + "\n", &trace); !st) {
    // Only the move over the roster names it; a temporary file that cannot be written is the
    // system's error alone.
    if (!trace.renaming) return std::move(st).error();
    return std::move(st).error().context("failed to atomically replace roster at " + fs::path_display(path));
  }
  return ok_status();
}

Result<std::string> write_client_lease(const std::filesystem::path& config_dir) {
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  const std::string id = "agent-view-" + std::to_string(pid);
  json::OrderedValue o = json::OrderedValue::object();
  o["clientId"] = id;
  o["kind"] = "agent-view";
  o["pid"] = pid;
  o["updatedAtMs"] = now_unix_ms();
  if (auto st = write_private(daemon_dir(config_dir) / "clients" / (id + ".json"), json::dump_pretty(o) + "\n"); !st) {
    return std::move(st).error();
  }
  return id;
}

Result<bool> supervisor_tick(const std::filesystem::path& config_dir, std::uint64_t now_ms) {
  auto live_leases = sweep_leases(config_dir, now_ms);
  if (!live_leases) return std::move(live_leases).error();
  auto listed = list_jobs(config_dir);
  if (!listed) return std::move(listed).error();
  std::vector<JobState> jobs = std::move(listed).value();
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  for (auto& job : jobs) {
    if (!job.pid) continue;
    if (job.status != JobStatus::Idle && !is_finished(job.status)) continue;
    const Liveness alive = process_is_running(*job.pid, job.pid_start_ticks);
    if (alive == Liveness::NotRunning) {
      if (auto st = clear_job_worker(config_dir, job, "terminal_process_exited", now_ms); !st) return std::move(st).error();
      continue;
    }
    if (job.status == JobStatus::Stopped) continue;
    const std::uint64_t reference = job.completed_at_ms.value_or(job.updated_at_ms);
    if (age(now_ms, reference) < kIdleLimitMs) continue;
    if (job.ipc_port && job.ipc_token) (void)send_ipc_request(job, *job.ipc_port, *job.ipc_token, IpcRequest::cancel());
    // Only a process verified as this job's worker is ever signalled: a detached session's
    // terminal process, or whatever reuses a recorded pid, is left alone.
    if (*job.pid != self && kill_verified_worker(*job.pid, job.pid_start_ticks, job.job_id)) {
      wait_for_exit(*job.pid, job.pid_start_ticks);
    }
    if (auto st = clear_job_worker(config_dir, job, "idle_process_stopped", now_ms); !st) return std::move(st).error();
  }
  for (auto& job : jobs) {
    if (job.status == JobStatus::Queued) start_worker(config_dir, job);
  }
  // Pull-request status only while somebody watches: nobody looking, no `gh`.
  if (*live_leases > 0) {
    auto refreshed = refresh_pull_request_status(config_dir, jobs, now_ms);
    if (!refreshed) {
      (void)append_supervisor_log_line(config_dir, "pr status refresh failed: " + refreshed.error().message());
    } else if (*refreshed) {
      auto again = list_jobs(config_dir);
      if (!again) return std::move(again).error();
      jobs = std::move(again).value();
    }
  }
  Roster roster;
  roster.supervisor_pid = self;
  roster.updated_at_ms = now_unix_ms();
  bool active = *live_leases > 0;
  for (const auto& j : jobs) {
    roster.jobs.push_back({j.job_id, j.session_id, j.cwd, j.status, j.pid, j.updated_at_ms});
    active = active || is_active(j.status);
  }
  if (auto st = write_roster(config_dir, roster); !st) return std::move(st).error();
  return active;
}

Status run_background_supervisor() {
  const auto config_dir = config::resolve_config_dir();
  if (auto st = fs::create_dir_all(daemon_dir(config_dir), kPrivateDirMode); !st) return st;
  fs::LockOptions options;
  auto lock = fs::FileLock::try_lock(daemon_dir(config_dir) / "supervisor.lock", options);
  if (!lock) return std::move(lock).error();
  if (!*lock) return ok_status();  // another supervisor runs
  WakeSocket wake(wake_socket_path(config_dir));
  wake.open();
  (void)append_supervisor_log_line(config_dir, "started");
  (void)append_job_event(config_dir, "supervisor", "started", json::Value{{"pid", ::getpid()}});
  const std::string exe = current_executable();
  const auto started_mtime = mtime_ms(exe);
  bool replace = false;
  for (;;) {
    if (started_mtime) {
      const auto now_mtime = mtime_ms(exe);
      if (now_mtime && *now_mtime > *started_mtime) {
        replace = true;
        break;
      }
    }
    auto keep = supervisor_tick(config_dir, now_unix_ms());
    if (!keep) return std::move(keep).error();
    if (!*keep) {
      // Leaving. A front end that queued a job after this tick's look but read the roster while
      // this process still lived would leave the job waiting for nobody. So the roster stops
      // vouching for this process first (a front end reading it from now on starts a supervisor,
      // which finds the lock free), the lock goes, and one more look finds such a job.
      if (auto roster = read_roster(config_dir)) {
        roster->updated_at_ms = 0;
        (void)write_roster(config_dir, *roster);
      }
      wake.close();
      (*lock)->unlock();
      if (!has_queued_job(config_dir)) return ok_status();
      lock = fs::FileLock::try_lock(daemon_dir(config_dir) / "supervisor.lock", options);
      if (!lock) return std::move(lock).error();
      if (!*lock) return ok_status();  // a supervisor started meanwhile has taken over
      wake.open();
      continue;
    }
    // A second between ticks, cut short when a front end nudges: a job it just queued starts at
    // once rather than up to a second later.
    wake.wait(std::chrono::seconds(1));
  }
  if (replace) (void)append_job_event(config_dir, "supervisor", "binary_changed_restarting", json::Value{{"path", exe}});
  wake.close();
  (*lock)->unlock();
  if (replace) return spawn_supervisor_process(config_dir);
  return ok_status();
}

Status spawn_supervisor_process(const std::filesystem::path& config_dir) {
  if (auto st = fs::create_dir_all(daemon_dir(config_dir), kPrivateDirMode); !st) return st;
  // A log that cannot be opened is told apart from a start that failed.
  const std::filesystem::path log = supervisor_log_path(config_dir);
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) return fs::io_error("open", log, errno).context("failed to open background supervisor log");
  ::close(log_fd);
  auto spawned = spawn_detached({"__background-supervisor"}, log, std::nullopt);
  if (!spawned) return std::move(spawned).error().context("failed to start background supervisor");
  return ok_status();
}

bool supervisor_is_running(const std::filesystem::path& config_dir) {
  auto roster = read_roster(config_dir);
  return roster && process_is_running(roster->supervisor_pid) == Liveness::Running &&
         age(now_unix_ms(), roster->updated_at_ms) <= 59999;
}

bool queued_jobs_stalled(const std::filesystem::path& config_dir) {
  return has_queued_job(config_dir) && !supervisor_is_running(config_dir);
}

Status ensure_supervisor_running(const std::filesystem::path& config_dir) {
  if (auto st = fs::create_dir_all(daemon_dir(config_dir), kPrivateDirMode); !st) return st;
  if (supervisor_is_running(config_dir)) {
    nudge_supervisor(config_dir);
    return ok_status();
  }
  return spawn_supervisor_process(config_dir);
}

void ensure_supervisor_for_client() {
  const auto config_dir = config::resolve_config_dir();
  (void)write_client_lease(config_dir);
  (void)ensure_supervisor_running(config_dir);
}

void refresh_agent_view_lease() {
  // One clock for the whole process: the interface's start and every Agent View share it. It is
  // moved before the work, so a refresh that failed waits its turn like one that worked.
  static std::atomic<std::uint64_t> last_refresh_ms{0};
  const std::uint64_t now = now_unix_ms();
  if (age(now, last_refresh_ms.load()) < 2000) return;
  last_refresh_ms.store(now);
  ensure_supervisor_for_client();
}

JobState mark_spawned(JobState s, const Spawned& spawned, std::uint64_t now) {
  // A fast worker may have claimed the job already: its endpoint is the live one, and clearing it
  // would leave the job with no way to reach its worker.
  const bool claimed = s.pid == spawned.pid && s.pid_start_ticks == spawned.start_ticks;
  s.pid = spawned.pid;
  s.pid_start_ticks = spawned.start_ticks;
  if (!claimed) {
    s.ipc_port.reset();
    s.ipc_token.reset();
    s.pending_permission.reset();
  }
  s.error.reset();
  s.status = JobStatus::Running;
  if (!s.started_at_ms) s.started_at_ms = now;
  s.updated_at_ms = now;
  return s;
}

}  // namespace tavik::background
