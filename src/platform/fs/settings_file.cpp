#include "platform/fs/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

namespace {

std::string_view file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

Error read_refused(const std::filesystem::path& path, std::string_view why) {
  return Error("failed to read " + path_display(path) + ": " + std::string(why), std::string(why));
}

Error not_regular(const std::filesystem::path& path, mode_t mode) {
  return read_refused(path, "it is " + std::string(file_kind(mode)) + ", not a regular file");
}

constexpr std::string_view kSettingsWhat = "a file tavik reads its settings from";

// `size` 0: it grew past the limit while it was read.
Error too_large(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit, std::string_view what) {
  const std::string held = size > 0 ? std::to_string(size) + " bytes" : "more than " + std::to_string(limit) + " bytes";
  return read_refused(path, "it holds " + held + ", over the limit of " + std::to_string(limit) + " bytes for " +
                                std::string(what));
}

// The link on the way to `path` (the path itself or a folder above it) whose target is missing,
// when that is why nothing is found there: the nearest part of the path that exists is a link
// that leads nowhere.
std::optional<std::filesystem::path> dangling_link(const std::filesystem::path& path) {
  for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      struct stat target {};
      if (S_ISLNK(st.st_mode) && ::stat(at.c_str(), &target) != 0 && errno == ENOENT) return at;
      return std::nullopt;
    }
    if (errno != ENOENT || at == at.parent_path()) return std::nullopt;
  }
  return std::nullopt;
}

Error dangling(const std::filesystem::path& path, const std::filesystem::path& link) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  std::string why = link == path ? std::string("it") : path_display(link);
  why += " is a link to ";
  why += ec ? std::string("a file") : path_display(target);
  why += ", which does not exist";
  return read_refused(path, why);
}

}  // namespace

Result<std::optional<UniqueFd>> open_stored_file(const std::filesystem::path& path, std::uint64_t limit,
                                                 std::string_view what) {
  // Judged before anything is opened: opening a FIFO blocks until a writer comes, and opening a
  // device may itself do something.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err != ENOENT) return io_error("read", path, err);
    if (auto link = dangling_link(path)) return dangling(path, *link);
    return std::optional<UniqueFd>();
  }
  if (!S_ISREG(st.st_mode)) return not_regular(path, st.st_mode);
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return too_large(path, static_cast<std::uint64_t>(st.st_size), limit, what);
  }
  // Whatever took the path's place since must not block the open either, nor become the
  // process's terminal.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ENOENT) return std::optional<UniqueFd>();  // removed since
    return io_error("read", path, err);
  }
  if (::fstat(fd.get(), &st) != 0) return io_error("read", path, errno);
  if (!S_ISREG(st.st_mode)) return not_regular(path, st.st_mode);
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return too_large(path, static_cast<std::uint64_t>(st.st_size), limit, what);
  }
  return std::optional<UniqueFd>(std::move(fd));
}

Result<std::optional<std::string>> read_stored_file(const std::filesystem::path& path, std::uint64_t limit,
                                                    std::string_view what) {
  auto opened = open_stored_file(path, limit, what);
  if (!opened) return std::move(opened).error();
  if (!opened->has_value()) return std::optional<std::string>();
  const UniqueFd fd = std::move(**opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error("read", path, errno);
  std::string out;
  // One byte past the limit shows a file that grew over it while it was read.
  const std::uint64_t most = limit + 1;
  std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, most));
  for (;;) {
    const std::size_t old = out.size();
    if (old >= most) return too_large(path, 0, limit, what);
    chunk = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(chunk, 512), most - old));
    out.resize(old + chunk);
    const ssize_t n = ::read(fd.get(), out.data() + old, chunk);
    if (n < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return io_error("read", path, errno);
    }
    out.resize(old + static_cast<std::size_t>(n));
    if (n == 0) return std::optional<std::string>(std::move(out));
    chunk = 64 * 1024;
  }
}

Result<std::string> read_stored_file_required(const std::filesystem::path& path, std::uint64_t limit,
                                              std::string_view what) {
  auto text = read_stored_file(path, limit, what);
  if (!text) return std::move(text).error();
  if (!text->has_value()) return io_error("read", path, ENOENT);
  return std::move(**text);
}

Result<std::optional<std::string>> read_settings_file(const std::filesystem::path& path, std::uint64_t limit) {
  return read_stored_file(path, limit, kSettingsWhat);
}

}  // namespace tavik::fs
