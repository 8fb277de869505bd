#include "platform/log/log.hpp"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/log/format.hpp"

namespace tavik::log {
namespace {

// The standard error stream's lock: every line written to fd 2 by this module goes through it.
std::mutex g_stderr_mutex;

struct State {
  Filter filter;
  int fd = 2;
  bool colour = false;
  std::mutex file_mutex;
  std::mutex& mutex() { return fd == 2 ? g_stderr_mutex : file_mutex; }
};

// Installed once and kept for the life of the process.
std::atomic<State*> g_state{nullptr};
std::atomic<bool> g_write_failure_reported{false};

std::string errno_text(int err) { return std::strerror(err); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void write_line(State& state, const std::string& line) {
  bool ok;
  int err = 0;
  {
    std::lock_guard lock(state.mutex());
    ok = write_all(state.fd, line);
    if (!ok) err = errno;
  }
  // Told once per process: the file is the destination while a full-screen interface owns the
  // terminal, and a notice per lost line (a full disk loses every one) would cover the screen.
  if (!ok && state.fd != 2 && !g_write_failure_reported.exchange(true)) {
    std::string notice = "tavik: a log line could not be written: " + errno_text(err) + "\n";
    std::lock_guard lock(g_stderr_mutex);
    write_all(2, notice);
  }
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Records of libraries that log through spdlog become events of ours.
class BridgeSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Level level;
    switch (msg.level) {
      case spdlog::level::trace:
        level = Level::Trace;
        break;
      case spdlog::level::debug:
        level = Level::Debug;
        break;
      case spdlog::level::info:
        level = Level::Info;
        break;
      case spdlog::level::warn:
        level = Level::Warn;
        break;
      case spdlog::level::err:
      case spdlog::level::critical:
        level = Level::Error;
        break;
      default:
        return;
    }
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (target.empty()) target = "spdlog";
    event(level, target, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

void install_bridge(const Filter& filter) {
  auto logger = std::make_shared<spdlog::logger>("spdlog", std::make_shared<BridgeSink>());
  spdlog::level::level_enum ceiling = spdlog::level::off;
  if (auto most = filter.most_verbose()) {
    static constexpr spdlog::level::level_enum map[] = {spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                                                        spdlog::level::warn, spdlog::level::err};
    ceiling = map[static_cast<int>(*most)];
  }
  logger->set_level(ceiling);
  spdlog::set_default_logger(std::move(logger));
}

// Creates each missing component of `dir` owner-only; failures are left to the file open.
void create_directories_private(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0700);
  }
}

// Owner-only permissions on a file or directory we own; never widens anything.
void tighten(int fd, mode_t wanted) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    ::fchmod(fd, wanted);
  }
}

// Opens (creating it 0700) a directory of ours below `parent_fd`, refusing links and directories
// that belong to someone else. Returns the descriptor or a reason.
Result<int> open_private_dir(int parent_fd, const std::string& name, const std::string& shown) {
  if (::mkdirat(parent_fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error("cannot create " + shown + ": " + errno_text(errno));
  }
  int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return Error(shown + " is a symbolic link or not a directory");
    return Error("cannot open " + shown + ": " + errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error(shown + " is not a directory");
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return Error(shown + " belongs to another user");
  }
  tighten(fd, 0700);
  return fd;
}

// Why the log cannot be opened, with the way out: a log directory of the user's own choosing.
Error open_failed(const std::string& path, const std::string& reason) {
  return Error(path + ": " + reason + " (set TAVIK_LOG_DIR to a directory you own to keep the log there)")
      .context("failed to open tavik log file");
}

// O_NONBLOCK: a FIFO planted under the log's name must not hang start-up (it is refused below).
constexpr int kFileFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The log must be a regular file of ours; then writes block as usual.
Status check_log_file(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return open_failed(path, "not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  tighten(fd, 0600);
  return ok_status();
}

}  // namespace

Result<LogFileChoice> open_log_file() {
  const char* env_dir = std::getenv("TAVIK_LOG_DIR");
  if (env_dir != nullptr && valid_utf8(env_dir)) {
    std::string dir = env_dir;
    if (!dir.empty()) create_directories_private(dir);
    std::string path = dir.empty() ? std::string("tavik.log") : dir + "/tavik.log";
    int fd = ::open(path.c_str(), kFileFlags, 0600);
    if (fd < 0) {
      return open_failed(path, errno_text(errno));
    }
    if (auto st = check_log_file(fd, path); !st) {
      ::close(fd);
      return std::move(st).error();
    }
    return LogFileChoice{fd, path};
  }

  // The shared temporary directory is writable by everyone: keep the log in a directory of our
  // own there, and never follow a link someone else may have planted.
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  std::string base_name = "tavik-" + std::to_string(::geteuid());
  std::string base_shown = (tmp / base_name).string();
  std::string logs_shown = (tmp / base_name / "logs").string();
  std::string path = logs_shown + "/tavik.log";

  // A directory that cannot be used stops start-up like a file that cannot be opened: falling back
  // to standard error would draw log lines over the full-screen interface.
  int tmp_fd = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmp_fd < 0) return open_failed(path, "cannot open " + tmp.string() + ": " + errno_text(errno));
  auto base = open_private_dir(tmp_fd, base_name, base_shown);
  ::close(tmp_fd);
  if (!base) return open_failed(path, base.error().message());
  auto logs = open_private_dir(*base, "logs", logs_shown);
  ::close(*base);
  if (!logs) return open_failed(path, logs.error().message());
  int fd = ::openat(*logs, "tavik.log", kFileFlags, 0600);
  int err = errno;
  ::close(*logs);
  if (fd < 0) {
    return open_failed(path, errno_text(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return open_failed(path, "belongs to another user");
  }
  if (auto checked = check_log_file(fd, path); !checked) {
    ::close(fd);
    return std::move(checked).error();
  }
  return LogFileChoice{fd, path};
}

Status init_logging(bool to_file) {
  if (g_state.load(std::memory_order_acquire) != nullptr) return ok_status();
  auto state = std::make_unique<State>();
  state->filter = Filter::from_variable(std::getenv("TAVIK_LOG"));
  if (to_file) {
    auto choice = open_log_file();
    if (!choice) return std::move(choice).error();
    state->fd = choice->fd;
  }
  if (state->fd == 2) {
    const char* no_colour = std::getenv("NO_COLOR");
    state->colour = no_colour == nullptr || no_colour[0] == '\0';
  }
  State* expected = nullptr;
  State* raw = state.get();
  if (!g_state.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) {
    if (raw->fd != 2) ::close(raw->fd);
    return ok_status();
  }
  state.release();  // lives until the process ends
  install_bridge(raw->filter);
  return ok_status();
}

bool enabled(Level level, std::string_view target) {
  State* state = g_state.load(std::memory_order_acquire);
  if (state == nullptr) return false;
  if (!state->filter.has_span_directives()) return state->filter.enabled(level, target);
  return state->filter.enabled(level, target, current_spans());
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  State* state = g_state.load(std::memory_order_acquire);
  if (state == nullptr) return;
  const std::vector<SpanRef>& spans = current_spans();
  bool pass = state->filter.has_span_directives() ? state->filter.enabled(level, target, spans)
                                                  : state->filter.enabled(level, target);
  if (!pass) return;
  write_line(*state, format_line(Clock::now(), level, spans, message, fields, state->colour));
}

}  // namespace tavik::log
