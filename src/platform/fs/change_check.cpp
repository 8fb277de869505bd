#include "platform/fs/change_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace tavik::fs {

namespace {

constexpr std::chrono::seconds kClockTick{1};

std::chrono::system_clock::time_point time_of(std::int64_t ns) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

std::optional<PathStatus> path_status(const std::filesystem::path& path) {
  auto status = path_status_or_missing(path);
  if (status && status->missing) return std::nullopt;
  return status;
}

std::optional<PathStatus> path_status_or_missing(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathStatus{.missing = true};
    return std::nullopt;
  }
  PathStatus status;
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  status.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return status;
}

bool settled(const PathStatus& status, std::chrono::system_clock::time_point at) {
  // A file system that keeps its times to the second ticks once a second. One whose times carry
  // parts of a second takes them from the kernel's coarse clock, which moves at every timer tick
  // (10 ms at the slowest): a tenth of a second is well past it, so a file at rest serves its read
  // a tenth of a second after its change rather than a whole second.
  constexpr std::int64_t kSecond = 1'000'000'000;
  constexpr std::chrono::milliseconds kFineClockTick{100};
  const bool fine = status.ctime_ns % kSecond != 0 && status.mtime_ns % kSecond != 0;
  // A modification time may be set ahead of the status change time; whichever is later counts.
  const auto changed = time_of(std::max(status.mtime_ns, status.ctime_ns));
  return at >= changed + (fine ? std::chrono::duration_cast<std::chrono::system_clock::duration>(kFineClockTick)
                               : std::chrono::duration_cast<std::chrono::system_clock::duration>(kClockTick));
}

bool ChangeCheck::look(const std::filesystem::path& path) {
  // The clock first: a status trusted below was taken at least a tick after its change.
  const auto at = std::chrono::system_clock::now();
  const auto now = path_status(path);
  if (seen_ && now == seen_->status) {
    // Missing then and now; or seen a tick after its last change, so a later one would show.
    if (!now || seen_->at >= time_of(now->mtime_ns) + kClockTick) return false;
  }
  seen_ = Seen{now, at};
  return true;
}

}  // namespace tavik::fs
