#pragma once
// Private to the runtime's .cpp files: the state behind Runtime and LoopHandle.
// heavy-includes: private

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tavik::async::detail {

struct RuntimeCore : std::enable_shared_from_this<RuntimeCore> {
  std::optional<boost::asio::io_context> io;
  std::optional<boost::asio::thread_pool> pool;
  std::mutex mutex;
  bool alive = true;  // guarded by mutex; false once the Runtime is being destroyed
  std::atomic<std::thread::id> loop_thread{};
  std::function<void(std::exception_ptr)> on_detached_error;  // set before the loop runs

  bool on_loop_thread() const { return loop_thread.load() == std::this_thread::get_id(); }

  // Queues `fn` on the loop (never inline). False once the runtime is shutting down.
  template <class F>
  bool post(F&& fn) {
    std::lock_guard lock(mutex);
    if (!alive) return false;
    boost::asio::post(*io, std::forward<F>(fn));
    return true;
  }
};

// Makes `core` the calling thread's runtime for the guard's lifetime.
class CurrentCoreScope {
 public:
  explicit CurrentCoreScope(RuntimeCore* core);
  ~CurrentCoreScope();
  CurrentCoreScope(const CurrentCoreScope&) = delete;
  CurrentCoreScope& operator=(const CurrentCoreScope&) = delete;

 private:
  RuntimeCore* previous_;
};

}  // namespace tavik::async::detail
