#include "platform/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

namespace {

constexpr size_t kSuffixDigits = 12;
constexpr std::string_view kTempMarker = ".tmp-";

std::string random_suffix() {
  unsigned char bytes[kSuffixDigits / 2];
  ssize_t got = ::getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    // O_EXCL still guarantees uniqueness; the randomness only avoids retries.
    static std::atomic<unsigned long long> counter{0};
    unsigned long long v = (static_cast<unsigned long long>(::getpid()) << 32) ^
                           static_cast<unsigned long long>(::time(nullptr)) ^ (counter++ * 0x9E3779B97F4A7C15ULL);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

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

}  // namespace

std::string temp_file_prefix(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  const size_t room = NAME_MAX - 1 - kTempMarker.size() - kSuffixDigits;
  if (name.size() > room) name.resize(room);
  return "." + name + std::string(kTempMarker);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options) {
  if (path.filename().empty()) return io_error("write", path, EISDIR);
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

  const std::string prefix = temp_file_prefix(target);
  std::filesystem::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    temp = dir / (prefix + random_suffix());
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, final_mode ? 0600 : 0666));
    if (!fd.valid() && errno != EEXIST) {
      return io_error("write", path, errno);
    }
  }
  if (!fd.valid()) return io_error("write", path, EEXIST);

  auto fail = [&](int err) -> Status {
    fd.reset();
    ::unlink(temp.c_str());
    return io_error("write", path, err);
  };

  if (final_mode && ::fchmod(fd.get(), *final_mode) != 0) return fail(errno);
  if (existing && ::geteuid() == 0 &&
      (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
    // Only a privileged writer can hand the file back to its owner; otherwise it becomes ours.
    (void)::fchown(fd.get(), existing->st_uid, existing->st_gid);
  }
  if (int err = detail::write_all(fd.get(), bytes); err != 0) return fail(err);
  if (options.durable && ::fsync(fd.get()) != 0) return fail(errno);
  if (int err = fd.close_checked(); err != 0) return fail(err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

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
    auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - mtime < min_age) continue;
    if (::unlink(entry.c_str()) == 0) ++removed;
  }
  if (ec) return io_error("list directory", dir, ec.value());
  return removed;
}

}  // namespace tavik::fs
