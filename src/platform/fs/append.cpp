/*
 * Checks a batch of lines, opens or creates the file, locks it if asked, looks at its last byte
 * and writes the batch from one buffer. The single-line call is a batch of one, so both follow the
 * same path. The last byte has to be read after the lock is taken, since another appender may
 * change the end of the file while this one waits.
 */
#include "platform/fs/append.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

namespace {

Error failed(AppendStep step, std::string_view action, const std::filesystem::path& path, int errnum,
             const AppendOptions& options) {
  if (options.failure != nullptr) *options.failure = AppendFailure{step, errnum};
  return io_error(action, path, errnum);
}

// Opens for appending (and reading, for the last-byte check; write-only when the file may not
// be read); a file created here gets exactly `mode` when one is given.
Result<UniqueFd> open_for_append(const std::filesystem::path& path, const AppendOptions& options) {
  // Goes round again after an interrupted open, or when another process creates the file between
  // the two opens: O_EXCL then gives EEXIST and the next pass opens that file.
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES) fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.valid()) return fd;
    if (errno == EINTR) continue;
    if (errno != ENOENT) return failed(AppendStep::Open, "open", path, errno, options);
    // O_EXCL proves that this call made the file, so the fchmod below never alters an existing
    // one. With mode 0640 the file starts as 0600 and is then widened.
    fd.reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, options.mode ? 0600 : 0666));
    if (fd.valid()) {
      if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) return failed(AppendStep::Open, "open", path, errno, options);
      return fd;
    }
    if (errno != EEXIST && errno != EINTR) return failed(AppendStep::Open, "open", path, errno, options);
  }
}

// Whether the file is non-empty and its last byte is not a line feed.
Result<bool> needs_line_break(int fd, const std::filesystem::path& path, const AppendOptions& options) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(AppendStep::Write, "append to", path, errno, options);
  if (st.st_size == 0) return false;
  // Stays a line feed if pread returns 0 because the file shrank after fstat, so no break is
  // added.
  char last = '\n';
  for (;;) {
    ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EBADF) return false;  // opened write-only: cannot look, assume a clean end
    return failed(AppendStep::Write, "append to", path, errno, options);
  }
  return last != '\n';
}

}  // namespace

Status append_line(const std::filesystem::path& path, std::string_view line, const AppendOptions& options) {
  const std::string one(line);
  return append_lines(path, std::span<const std::string>(&one, 1), options);
}

Status append_lines(const std::filesystem::path& path, std::span<const std::string> lines,
                    const AppendOptions& options) {
  std::size_t total = 0;
  for (const auto& line : lines) {
    // The whole batch is checked before anything is created or opened, so a refusal leaves the
    // disk untouched.
    if (line.find('\n') != std::string::npos) {
      return Error("refusing to append to " + path_display(path) + ": the line contains a line feed");
    }
    total += line.size() + 1;
  }
  if (lines.empty()) return ok_status();
  if (options.create_parent_dirs && !path.parent_path().empty()) {
    if (auto st = create_dir_all(path.parent_path(), options.dir_mode); !st) return st;
  }
  auto fd = open_for_append(path, options);
  if (!fd) return std::move(fd).error();
  if (options.lock) {
    while (::flock(fd->get(), LOCK_EX) != 0) {
      if (errno != EINTR) return failed(AppendStep::Lock, "lock", path, errno, options);
    }
  }
  auto broken = needs_line_break(fd->get(), path, options);
  if (!broken) return std::move(broken).error();

  std::string buffer;
  // The extra byte is for a leading line feed: "ab" and "c" give a total of 5, and at most 6 bytes
  // are written.
  buffer.reserve(total + 1);
  if (*broken) buffer += '\n';
  for (const auto& line : lines) {
    buffer += line;
    buffer += '\n';
  }
  if (int err = detail::write_all(fd->get(), buffer); err != 0) return failed(AppendStep::Write, "append to", path, err, options);
  // The lock goes with the descriptor.
  if (int err = fd->close_checked(); err != 0) return failed(AppendStep::Write, "append to", path, err, options);
  return ok_status();
}

}  // namespace tavik::fs
