#pragma once
// Whether a file or directory may have changed since it was last looked at, from its status
// alone: a poller that finds nothing new in a file need not read it again until it changes.
//
// A change shows as another inode (a file replaced through a rename), size or modification time;
// a directory's time moves when an entry is added, removed or renamed. A time taken within the
// last second is not trusted: the file system's clock ticks coarsely, so a change in the same
// tick as the look would leave every part of the status as it was. Such a path counts as changed
// until it has been quiet for a second.
//
//   fs::ChangeCheck inbox;
//   if (inbox.look(path)) { read it ... }   // unchanged since the last read: nothing to do

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavik::fs {

struct PathStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const PathStatus&, const PathStatus&) = default;
};

// The status of `path` (symbolic links followed); nullopt when it does not exist or cannot be
// looked at.
std::optional<PathStatus> path_status(const std::filesystem::path& path);

class ChangeCheck {
 public:
  // True when the path may have changed since the last look that answered true (the first look
  // always does). A true answer records the path's status as it is now, before the caller reads
  // it, so whatever changes during or after the read shows at the next look.
  bool look(const std::filesystem::path& path);
  // Forgets what was seen: the next look answers true.
  void forget() { seen_.reset(); }

 private:
  struct Seen {
    std::optional<PathStatus> status;
    std::chrono::system_clock::time_point at;
  };
  std::optional<Seen> seen_;
};

}  // namespace tavik::fs
