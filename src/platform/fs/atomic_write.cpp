#include "platform/fs/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

namespace {

constexpr size_t kSuffixDigits = 12;
constexpr std::string_view kTempMarker = ".tmp-";

constexpr size_t kPidDigits = 8;
// A temporary file older than this is stray whoever named it (its writer's pid may have been
// reused by another process since).
constexpr std::chrono::hours kAbandonedAge{1};

// The writer's pid in 8 hex digits, then 4 random ones: a later writer can tell whether the
// process that named a leftover file is still alive.
std::string temp_suffix() {
  unsigned char bytes[2];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // O_EXCL still guarantees uniqueness; the randomness only avoids retries.
    static std::atomic<unsigned> counter{0};
    const unsigned v = counter++ * 2654435761u ^ static_cast<unsigned>(::time(nullptr));
    bytes[0] = static_cast<unsigned char>(v);
    bytes[1] = static_cast<unsigned char>(v >> 8);
  }
  char out[kSuffixDigits + 1];
  std::snprintf(out, sizeof out, "%08x%02x%02x", static_cast<unsigned>(::getpid()), bytes[0], bytes[1]);
  return out;
}

bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Follows a chain of symbolic links at `path` (not in its directories) to the file it names.
Result<std::filesystem::path> resolve_final_link(const std::filesystem::path& path) {
  std::filesystem::path cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(cur, ec);
    if (ec) return io_error("write", path, ec.value());
    cur = next.is_absolute() ? next : cur.parent_path() / next;
  }
  return io_error("write", path, ELOOP);
}

bool is_stray_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixDigits || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Removes the temporary files of `target` whose writer has died (or that are too old to belong
// to a live writer), so a killed write never leaves a copy of secret content behind for good.
void remove_dead_writers_files(const std::filesystem::path& dir, const std::filesystem::path& target) {
  const std::string prefix = temp_file_prefix(target);
  std::error_code ec;
  const auto now = std::chrono::system_clock::now();
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!is_stray_name(name, prefix)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtoul(name.substr(prefix.size(), kPidDigits).c_str(), nullptr, 16));
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (pid == ::getpid() || (process_alive(pid) && now - modified(st) < kAbandonedAge)) continue;
    ::unlink(it->path().c_str());
  }
}

// Gives the anonymous file `fd` (opened with O_TMPFILE) the name `temp`.
bool link_anonymous(int fd, const std::filesystem::path& temp, int& err) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  err = errno;
  if (err == EEXIST) return false;
  if (::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) err = EEXIST;
  return false;
}

}  // namespace

std::string temp_file_prefix(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  const size_t room = NAME_MAX - 1 - kTempMarker.size() - kSuffixDigits;
  if (name.size() > room) name.resize(room);
  return "." + name + std::string(kTempMarker);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options) {
  WriteTrace unused;
  WriteTrace& trace = options.trace ? *options.trace : unused;
  trace = WriteTrace{};
  if (options.trace) {  // a failure before the temporary file is made names the one it would have been
    const std::filesystem::path parent = path.parent_path();
    trace.temp = (parent.empty() ? std::filesystem::path(".") : parent) / (temp_file_prefix(path) + temp_suffix());
  }
  if (path.filename().empty()) return io_error("write", path, EISDIR);
  if (options.replace_links) {
    struct stat link_st {};
    if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      std::filesystem::path aside = path;
      aside += ".link-" + std::to_string(ms);
      if (::rename(path.c_str(), aside.c_str()) != 0) return io_error("move the link aside at", path, errno);
    }
  }
  auto resolved = resolve_final_link(path);
  if (!resolved) return std::move(resolved).error();
  const std::filesystem::path target = std::move(*resolved);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  if (options.create_parent_dirs) {
    if (auto st = create_dir_all(dir, options.dir_mode); !st) return st;
  }

  std::optional<mode_t> final_mode = options.mode;
  std::optional<struct stat> existing;
  {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return io_error("write", path, EISDIR);
      existing = st;
      if (!final_mode) final_mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return io_error("write", path, errno);
    }
  }

  remove_dead_writers_files(dir, target);
  const std::string prefix = temp_file_prefix(target);
  const mode_t create_mode = final_mode ? 0600 : options.owner_write_only ? 0644 : 0666;

  // Prepares an open file: final mode, owner, content, flushed. 0 or the errno.
  auto fill = [&](int fd) -> int {
    if (final_mode && ::fchmod(fd, *final_mode) != 0) return errno;
    if (existing && ::geteuid() == 0 && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
      // Only a privileged writer can hand the file back to its owner; otherwise it becomes ours.
      (void)::fchown(fd, existing->st_uid, existing->st_gid);
    }
    if (int err = detail::write_all(fd, bytes); err != 0) return err;
    if (options.durable && ::fsync(fd) != 0) return errno;
    return 0;
  };

  std::filesystem::path temp;
  bool named = false;
  // First choice: the content is written to an anonymous file that gets a name only once it is
  // complete, just before the rename, so a writer killed while writing leaves nothing behind.
  if (UniqueFd anon(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode)); anon.valid()) {
    trace.temp = dir / (prefix + temp_suffix());
    if (int err = fill(anon.get()); err != 0) return io_error("write", path, err);
    for (int attempt = 0; attempt < 16 && !named; ++attempt) {
      temp = attempt == 0 ? trace.temp : dir / (prefix + temp_suffix());
      trace.temp = temp;
      int err = 0;
      named = link_anonymous(anon.get(), temp, err);
      if (!named && err != EEXIST) break;  // no way to name it here: write a named file instead
    }
    if (named) {
      if (int err = anon.close_checked(); err != 0) {
        ::unlink(temp.c_str());
        return io_error("write", path, err);
      }
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOTSUP) {
    return io_error("write", path, errno);
  }

  if (!named) {
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
      temp = dir / (prefix + temp_suffix());
      trace.temp = temp;
      fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode));
      if (!fd.valid() && errno != EEXIST) return io_error("write", path, errno);
    }
    if (!fd.valid()) return io_error("write", path, EEXIST);
    int err = fill(fd.get());
    if (err == 0) err = fd.close_checked();
    if (err != 0) {
      fd.reset();
      ::unlink(temp.c_str());
      return io_error("write", path, err);
    }
  }
  trace.renaming = true;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return io_error("write", path, err);
  }

  if (options.durable) {
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd.valid()) return io_error("sync directory", dir, errno);
    // Some file systems cannot sync a directory at all; that is not a failure of this write.
    if (::fsync(dfd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
      return io_error("sync directory", dir, errno);
    }
  }
  return ok_status();
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes, WriteTrace* trace) {
  return write_file_atomic(
      path, bytes,
      {.mode = kPrivateFileMode, .create_parent_dirs = true, .dir_mode = kPrivateDirMode, .trace = trace});
}

Status create_private_dirs(const std::filesystem::path& dir) { return create_dir_all(dir, kPrivateDirMode); }

Result<size_t> remove_stray_temp_files(const std::filesystem::path& path, std::chrono::seconds min_age) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = temp_file_prefix(path);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec.value() == ENOENT) return size_t{0};
    return io_error("list directory", dir, ec.value());
  }
  const auto now = std::chrono::system_clock::now();
  size_t removed = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& entry = it->path();
    if (!is_stray_name(entry.filename().native(), prefix)) continue;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - modified(st) < min_age) continue;
    if (::unlink(entry.c_str()) == 0) ++removed;
  }
  if (ec) return io_error("list directory", dir, ec.value());
  return removed;
}

}  // namespace tavik::fs
