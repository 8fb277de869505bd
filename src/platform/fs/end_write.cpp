/*
 * Reads the first and last bytes of a file or all of it, and replaces everything from a given
 * offset onwards while leaving the bytes before it alone. Both readers open through
 * open_stored_file, take the size from the open descriptor and read by position up to that size.
 * The writer puts the new bytes down first, then cuts off what remains of the old end, then syncs
 * and closes; a step that fails ends the call with its error.
 */
#include "platform/fs/end_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

namespace {

// A signal can interrupt the open, which is then tried again. After any other failure the caller
// gets -1 with errno still set for its error text.
int open_retrying(const std::filesystem::path& path, int flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Reads exactly `length` bytes at `offset` (fewer only when the file is shorter by then).
int read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    // pread takes its position from the arguments and not from the descriptor, so reads of head
    // and tail do not disturb each other.
    const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The file shrank after its size was taken: a short result, not an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return 0;
}

}  // namespace

Result<std::optional<FileEnds>> read_file_ends(const std::filesystem::path& path, std::size_t n,
                                               std::uint64_t limit, std::string_view what) {
  auto opened = open_stored_file(path, limit, what);
  if (!opened) return std::move(opened).error();
  if (!opened->has_value()) return std::optional<FileEnds>();
  const UniqueFd fd = std::move(**opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error("read", path, errno);
  FileEnds ends;
  ends.size = static_cast<std::uint64_t>(st.st_size);
  // With size 12 and n 8, head and tail overlap by 4 bytes; with size 5 both hold the whole file.
  // The cap also keeps size - length below from wrapping under zero.
  const std::size_t length = ends.size < n ? static_cast<std::size_t>(ends.size) : n;
  if (int err = read_at(fd.get(), 0, length, ends.head); err != 0) return io_error("read", path, err);
  if (int err = read_at(fd.get(), ends.size - length, length, ends.tail); err != 0) return io_error("read", path, err);
  return std::optional<FileEnds>(std::move(ends));
}

Result<std::optional<std::string>> read_file_as_opened(const std::filesystem::path& path, std::uint64_t limit,
                                                       std::string_view what) {
  auto opened = open_stored_file(path, limit, what);
  if (!opened) return std::move(opened).error();
  if (!opened->has_value()) return std::optional<std::string>();
  const UniqueFd fd = std::move(**opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error("read", path, errno);
  std::string bytes;
  if (int err = read_at(fd.get(), 0, static_cast<std::size_t>(st.st_size), bytes); err != 0) {
    return io_error("read", path, err);
  }
  return std::optional<std::string>(std::move(bytes));
}

Status write_over_end(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes) {
  // Never blocks on a FIFO that took the file's place, nor writes into a device.
  UniqueFd fd(open_retrying(path, O_WRONLY | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return io_error("write", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error("write", path, errno);
  if (!S_ISREG(st.st_mode)) return io_error("write", path, EINVAL);
  // An offset equal to the size appends; one past it would leave a gap of zero bytes.
  if (offset > static_cast<std::uint64_t>(st.st_size)) return io_error("write", path, EINVAL);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("write", path, errno);
    }
    // Trying again after zero bytes written could loop forever.
    if (n == 0) return io_error("write", path, EIO);
    done += static_cast<std::size_t>(n);
  }
  const auto end = static_cast<off_t>(offset + bytes.size());
  // Writing 3 bytes at offset 6 of a 10-byte file ends at 9, so one old byte is cut off. Empty
  // `bytes` cuts the file at offset.
  if (end < st.st_size) {
    while (::ftruncate(fd.get(), end) != 0) {
      if (errno != EINTR) return io_error("write", path, errno);
    }
  }
  // fdatasync carries the new size along with the data.
  while (::fdatasync(fd.get()) != 0) {
    if (errno != EINTR) return io_error("write", path, errno);
  }
  // Closed explicitly so that an error from the close still reaches the caller.
  if (int err = fd.close_checked(); err != 0) return io_error("write", path, err);
  return ok_status();
}

}  // namespace tavik::fs
