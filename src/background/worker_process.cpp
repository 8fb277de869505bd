#include "background/worker_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/fs/files.hpp"

extern char** environ;

namespace tavik::background {
namespace {

// Field 3 (state) and field 22 (starttime) of /proc/<pid>/stat; the command name (field 2) may
// hold spaces and parentheses, so fields are counted after its last ')'.
struct StatFields {
  char state = '?';
  std::uint64_t start_ticks = 0;
};

std::optional<StatFields> read_stat(std::uint32_t pid) {
  auto text = fs::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const std::size_t close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  StatFields out;
  std::size_t field = 3;
  std::size_t i = close + 2;
  out.state = (*text)[i];
  while (i < text->size() && field < 22) {
    if ((*text)[i] == ' ') ++field;
    ++i;
  }
  if (field != 22) return std::nullopt;
  out.start_ticks = std::strtoull(text->c_str() + i, nullptr, 10);
  return out;
}

std::vector<std::string> read_cmdline(std::uint32_t pid) {
  std::vector<std::string> out;
  auto text = fs::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text) return out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\0') {
      out.emplace_back(text->substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text->size()) out.emplace_back(text->substr(start));
  return out;
}

// The main thread of a killed process shows as a zombie while its other threads are still
// ending; until the last of them has gone the process's files stay open, a session's lock among
// them, so a caller that opens that session next would find it still held.
bool threads_remain(std::uint32_t pid, std::optional<std::uint64_t> start_ticks) {
  auto stat = read_stat(pid);
  if (!stat || (start_ticks && *start_ticks != stat->start_ticks)) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec);
  std::size_t threads = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++threads;
  return threads > 1;
}

}  // namespace

std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid) {
  auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_ticks;
}

Liveness process_is_running(std::uint32_t pid, std::optional<std::uint64_t> start_ticks) {
  if (pid == 0) return Liveness::NotRunning;
  auto stat = read_stat(pid);
  if (!stat) {
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return Liveness::Undetermined;
    return Liveness::NotRunning;
  }
  if (stat->state == 'Z' || stat->state == 'X') return Liveness::NotRunning;
  if (start_ticks && *start_ticks != stat->start_ticks) return Liveness::NotRunning;
  return Liveness::Running;
}

bool is_verified_worker(std::uint32_t pid, std::optional<std::uint64_t> start_ticks, std::string_view job_id) {
  if (pid == 0 || !start_ticks) return false;
  if (process_is_running(pid, start_ticks) != Liveness::Running) return false;
  const auto args = read_cmdline(pid);
  for (std::size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] == "__background-worker" && args[i + 1] == "--job-id" && args[i + 2] == job_id) return true;
  }
  return false;
}

std::vector<std::uint32_t> find_job_workers(std::string_view job_id) {
  std::vector<std::uint32_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (is_verified_worker(pid, process_start_ticks(pid), job_id)) found.push_back(pid);
  }
  return found;
}

bool kill_verified_worker(std::uint32_t pid, std::optional<std::uint64_t> start_ticks, std::string_view job_id) {
  if (pid == static_cast<std::uint32_t>(::getpid())) return false;
  // Hold the process by a pidfd while checking it, so the signal reaches the process checked.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) return false;
  bool sent = false;
  if (is_verified_worker(pid, start_ticks, job_id)) {
    if (::getpgid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    sent = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0 || sent;
    sent = true;
  }
  ::close(pidfd);
  return sent;
}

void wait_for_exit(std::uint32_t pid, std::optional<std::uint64_t> start_ticks, int seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    if (process_is_running(pid, start_ticks) != Liveness::Running && !threads_remain(pid, start_ticks)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return "tavik";
  return p.string();
}

Result<Spawned> spawn_detached(const std::vector<std::string>& args, const std::filesystem::path& log_path,
                               const std::optional<std::filesystem::path>& cwd) {
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) return fs::io_error("open", log_path, errno);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];
  if (null_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(log_fd);
    if (null_fd >= 0) ::close(null_fd);
    return Error(fs::os_error_text(e)).context("failed to start background process");
  }
  const std::string program = current_executable();
  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = cwd ? cwd->string() : std::string();

  // Fork twice: the middle child starts the real one in a new session and exits at once, so the
  // process ends up a child of init (never a zombie of ours) and no terminal signal reaches it.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    ::close(log_fd);
    ::close(null_fd);
    ::close(report[0]);
    ::close(report[1]);
    return Error(fs::os_error_text(e)).context("failed to start background process");
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child != 0) {
      // Tell the parent the pid (or the failure to fork), then leave.
      std::int64_t value = child;
      (void)!::write(report[1], &value, sizeof value);
      ::_exit(0);
    }
    // A group of its own, led by the worker itself, so that ending a verified worker ends
    // everything of its group with it.
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      std::int64_t value = -static_cast<std::int64_t>(errno) - 1000000;
      (void)!::write(report[1], &value, sizeof value);
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), environ);
    std::int64_t value = -static_cast<std::int64_t>(errno) - 1000000;
    (void)!::write(report[1], &value, sizeof value);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(log_fd);
  ::close(null_fd);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The first value is the pid; a second one (written by the child before exec failed) is its
  // error. exec closes the pipe (close-on-exec), so reading to the end waits for exec or failure.
  std::int64_t values[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof values) {
    const ssize_t r = ::read(report[0], reinterpret_cast<char*>(values) + got, sizeof values - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(report[0]);
  if (got < sizeof(std::int64_t) || values[0] <= 0) {
    return Error("the process could not be forked").context("failed to start background process");
  }
  if (got >= sizeof values && values[1] <= -1000000) {
    const int e = static_cast<int>(-(values[1] + 1000000));
    return Error(fs::os_error_text(e)).context("failed to start background process");
  }
  Spawned out;
  out.pid = static_cast<std::uint32_t>(values[0]);
  out.start_ticks = process_start_ticks(out.pid);
  return out;
}

}  // namespace tavik::background
