#include "cron/task_file_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"

namespace tavik::cron {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "tavik::cron::scheduler";

// Creation, change and removal of the name, a rename onto it or away from it included; reads and
// closes are no change.
constexpr std::uint32_t kChangeMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

async::Task<void> debounced_reload_signal(std::shared_ptr<WatchSignals> signals, std::uint64_t generation) {
  co_await async::sleep(kReloadDebounce);
  if (signals->generation.load() != generation) co_return;
  signals->reload_due.store(true);
  signals->wake.notify_all();
}

// The notification descriptor belongs to the watch's task, which may be dropped before it ever
// runs; the stream only borrows it.
struct OwnedFd {
  int fd;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { ::close(fd); }
};

struct BorrowedStream {
  asio::posix::stream_descriptor stream;
  BorrowedStream(asio::any_io_executor ex, int fd) : stream(ex, fd) {}
  ~BorrowedStream() {
    if (stream.is_open()) (void)stream.release();
  }
};

async::Task<void> watch_task_file(std::shared_ptr<OwnedFd> owned, std::shared_ptr<WatchSignals> signals) {
  const int fd = owned->fd;
  BorrowedStream borrowed(co_await asio::this_coro::executor, fd);
  auto& stream = borrowed.stream;
  const std::string_view file_name = "scheduled_tasks.json";
  alignas(inotify_event) char buffer[8192];
  bool ended = false;
  while (!ended) {
    auto [ec] = co_await stream.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    bool changed = false;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ended = true;
        break;
      }
      for (ssize_t at = 0; at < n;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof(inotify_event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        // The folder itself went away (or its file system): the watch is over, and the file with it.
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          ended = true;
          changed = true;
          continue;
        }
        if (event.mask & IN_Q_OVERFLOW) {
          changed = true;  // changes were lost; one of them may have been ours
          continue;
        }
        if ((event.mask & kChangeMask) && event.len > 0 && std::string_view(name) == file_name) changed = true;
      }
    }
    if (changed) {
      const std::uint64_t generation = ++signals->generation;
      (void)async::spawn(debounced_reload_signal(signals, generation));
    }
  }
  signals->watch_ended.store(true);
  signals->wake.notify_all();
}

}  // namespace

WatchStart start_task_file_watch(const std::filesystem::path& tavik_dir, std::shared_ptr<WatchSignals> signals,
                                 std::optional<async::JoinHandle<void>>& task) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(tavik_dir, ec))) return WatchStart::NoFolder;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    log::warn(kTarget, "[CronScheduler] file watcher init failed — external writes won't hot-reload",
              {{"error", fs::os_error_text(errno)}});
    return WatchStart::Failed;
  }
  if (::inotify_add_watch(fd, tavik_dir.c_str(), kChangeMask | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
    const int error = errno;
    ::close(fd);
    // Gone between the look and the watch: not a failure, the next look starts it.
    if (error == ENOENT) return WatchStart::NoFolder;
    log::warn(kTarget, "[CronScheduler] failed to start watching .tavik — external writes won't hot-reload",
              {{"error", fs::os_error_text(error)}, {"dir", tavik_dir.string()}});
    return WatchStart::Failed;
  }
  task.emplace(async::spawn(watch_task_file(std::make_shared<OwnedFd>(fd), std::move(signals))));
  return WatchStart::Watching;
}

}  // namespace tavik::cron
