#pragma once
// Whether a file or directory may have changed since it was last looked at, from its status
// alone: a poller that finds nothing new in a file need not read it again until it changes.
//
// A change shows as another inode (a file replaced through a rename), size, modification time or
// status change time (the kernel sets the latter at every write, rename, chmod or chown, and no
// one can set it back, so content rewritten in place with its size and time put back shows too);
// a directory's time moves when an entry is added, removed or renamed. A time taken within the
// last second is not trusted: the file system's clock ticks coarsely, so a change in the same
// tick as the look would leave every part of the status as it was. Such a path counts as changed
// until it has been quiet for a second.
//
//   fs::ChangeCheck inbox;
//   if (inbox.look(path)) { read it ... }   // unchanged since the last read: nothing to do
//
//   static fs::FileMemo<Parsed> memo;       // what a read gave, per path, until the file changes
//   Parsed parsed = memo.get(path, [](const std::filesystem::path& p) { return parse(p); });

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavik::fs {

struct PathStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool missing = false;  // nothing of that name: every other member is zero
  friend bool operator==(const PathStatus&, const PathStatus&) = default;
};

// The status of `path` (symbolic links followed); nullopt when it does not exist or cannot be
// looked at.
std::optional<PathStatus> path_status(const std::filesystem::path& path);

// The same, but a path that is certainly not there (no entry of that name, or a file where the
// path names a directory) gives a status marked missing; nullopt only when it could not be looked
// at (a directory on the way that cannot be searched, say).
std::optional<PathStatus> path_status_or_missing(const std::filesystem::path& path);

// Whether what was read of a file at `at`, when its status was `status`, still holds while the
// status stays the same: the file's last change, of its content or of its inode, was at least a
// tick of the file system's clock before, so any later change shows in the status. The tick is a
// second, or a tenth of one where the file's times carry parts of a second.
bool settled(const PathStatus& status, std::chrono::system_clock::time_point at);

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

// What reading a file gave, kept per path and served again while the file's status is the one it
// had before that read and the read was settled. A missing file's read is kept until the file
// appears (any creation shows in its status). A path whose status cannot be taken (a directory on
// the way that cannot be searched) is read every time and nothing is kept, so the reader alone
// decides what an unreadable file means, exactly as without the memo.
// The status is taken before the read: a change during the read shows at the next use. Safe to
// use from several threads; the reader runs without the lock held.
template <class T>
class FileMemo {
 public:
  template <class Read>
  T get(const std::filesystem::path& path, Read&& read) {
    const auto at = std::chrono::system_clock::now();
    const std::optional<PathStatus> status = path_status_or_missing(path);
    if (!status) return read(path);
    std::string key = path.string();
    {
      std::lock_guard lock(mutex_);
      if (auto it = kept_.find(key); it != kept_.end() && it->second.status == *status && it->second.settled) {
        return it->second.value;
      }
    }
    T value = read(path);
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(std::move(key), Kept{*status, status->missing || settled(*status, at), value});
    return value;
  }

 private:
  struct Kept {
    PathStatus status;
    bool settled = false;
    T value;
  };
  std::mutex mutex_;
  std::map<std::string, Kept> kept_;
};

}  // namespace tavik::fs
