#include "platform/fs/owned_lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/fs/files.hpp"

namespace tavik::fs {

namespace {

struct Owner {
  long long pid = 0;
  std::string host;
  std::string started;  // the process's start time in clock ticks since boot, as /proc gives it
};

std::string host_name() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

// Field 22 of /proc/<pid>/stat; empty when the process is gone or /proc is unreadable.
std::string process_start_time(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  // The command name (field 2) may hold blanks and parentheses: count fields after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && (rest >> field); ++index) {
    if (index == 22) return field;
  }
  return {};
}

std::optional<Owner> parse_owner(std::string_view text) {
  Owner owner;
  bool have_pid = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "pid") {
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), owner.pid);
      have_pid = ec == std::errc() && ptr == value.data() + value.size() && owner.pid > 0;
    } else if (key == "host") {
      owner.host = std::string(value);
    } else if (key == "started") {
      owner.started = std::string(value);
    }
  }
  if (!have_pid || owner.host.empty()) return std::nullopt;
  return owner;
}

bool owner_is_gone(const Owner& owner) {
  if (owner.host != host_name()) return false;  // another machine's process: cannot tell
  if (::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH) return true;
  // The id is in use; it is still the owner unless the process started at another time.
  if (owner.started.empty()) return false;
  const std::string now = process_start_time(owner.pid);
  return !now.empty() && now != owner.started;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[512];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
    if (out.size() > 4096) break;
  }
  return out;
}

std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  char text[64];
  std::snprintf(text, sizeof text, ".%08x%04x%06llx.tmp", static_cast<unsigned>(::getpid()), counter++ & 0xffff,
                static_cast<unsigned long long>(random() & 0xffffff));
  return text;
}

enum class Attempt { Created, Exists, Failed };

// Writes the owner under a temporary name, locks it, then links it to the lock name (which fails
// when the lock exists): the lock file is never seen empty or unlocked.
Attempt try_create(const std::filesystem::path& path, UniqueFd& out, int& err) {
  const std::filesystem::path temp = path.parent_path() / (path.filename().string() + temp_suffix());
  UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    err = errno;
    return Attempt::Failed;
  }
  const std::string owner = lock_owner_text();
  bool written = ::write(fd.get(), owner.data(), owner.size()) == static_cast<ssize_t>(owner.size());
  if (!written || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    err = written ? errno : EIO;
    ::unlink(temp.c_str());
    return Attempt::Failed;
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_err = errno;
  ::unlink(temp.c_str());
  if (linked == 0) {
    out = std::move(fd);
    return Attempt::Created;
  }
  if (link_err == EEXIST) return Attempt::Exists;
  if (link_err != EPERM && link_err != ENOTSUP && link_err != ENOSYS) {
    err = link_err;
    return Attempt::Failed;
  }
  // A file system without hard links: plain exclusive creation, owner written just after.
  UniqueFd direct(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!direct.valid()) {
    err = errno;
    return errno == EEXIST ? Attempt::Exists : Attempt::Failed;
  }
  (void)::flock(direct.get(), LOCK_EX | LOCK_NB);
  (void)!::write(direct.get(), owner.data(), owner.size());
  out = std::move(direct);
  return Attempt::Created;
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string lock_owner_text() {
  const long long pid = ::getpid();
  return "pid=" + std::to_string(pid) + "\nhost=" + host_name() + "\nstarted=" + process_start_time(pid) + "\n";
}

bool break_stale_lock(const std::filesystem::path& path, std::chrono::milliseconds stale_after) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a live holder
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0) return false;
  if (held.st_nlink == 0 || !same_file(fd.get(), path)) return true;  // already broken or released
  const auto modified = std::chrono::seconds(held.st_mtim.tv_sec) + std::chrono::nanoseconds(held.st_mtim.tv_nsec);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (now - modified < stale_after) return false;
  const auto owner = parse_owner(read_all(fd.get()));
  if (!owner || !owner_is_gone(*owner)) return false;
  // Still holding the flock, so nobody else can be judging this same file right now.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

Result<OwnedLockFile> OwnedLockFile::acquire(const std::filesystem::path& path, const OwnedLockOptions& options) {
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    if (Status made = create_dir_all(dir, 0700); !made) {
      return std::move(made).error().context("failed to create lock dir " + dir.string());
    }
  }
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd;
    int err = 0;
    switch (try_create(path, fd, err)) {
      case Attempt::Created:
        return OwnedLockFile(std::move(fd), path);
      case Attempt::Failed:
        return io_error("create lock file", path, err).context("failed to acquire lock " + path.string());
      case Attempt::Exists:
        break;
    }
    if (break_stale_lock(path, options.stale_after)) continue;
    if (attempt >= options.retries) return Error("failed to acquire lock " + path.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * attempt, 95) + 5));
  }
}

OwnedLockFile& OwnedLockFile::operator=(OwnedLockFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void OwnedLockFile::release() {
  if (!fd_.valid()) return;
  // Delete only our own file: a lock broken by mistake and taken by another must stay theirs.
  if (same_file(fd_.get(), path_)) ::unlink(path_.c_str());
  fd_.reset();
}

}  // namespace tavik::fs
