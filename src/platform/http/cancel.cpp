/*
 * Copies of a token point to one mutex-guarded state holding the flag and the pending callbacks.
 * Cancelling sets the flag and takes the list in one locked step, so a callback is either in that
 * list or sees the flag in subscribe and runs there.
 */
#include "platform/http/cancel.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace tavik::http {

struct CancelToken::Shared {
  std::mutex m;
  bool cancelled = false;
  std::uint64_t last_id = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

CancelToken CancelToken::make() {
  CancelToken token;
  token.shared_ = std::make_shared<Shared>();
  return token;
}

void CancelToken::cancel() const {
  if (!shared_) return;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(shared_->m);
    if (shared_->cancelled) return;
    shared_->cancelled = true;
    callbacks.swap(shared_->callbacks);
  }
  // Run after unlocking: a callback that calls cancelled() or unsubscribe() on this token would
  // otherwise deadlock on the mutex.
  for (auto& [id, fn] : callbacks) fn();
}

bool CancelToken::cancelled() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->m);
  return shared_->cancelled;
}

std::uint64_t CancelToken::subscribe(std::function<void()> fn) const {
  if (!shared_) return 0;
  {
    std::lock_guard lock(shared_->m);
    if (!shared_->cancelled) {
      // Pre-increment makes 1 the first id, keeping 0 for "nothing registered".
      shared_->callbacks.emplace_back(++shared_->last_id, std::move(fn));
      return shared_->last_id;
    }
  }
  fn();
  return 0;
}

void CancelToken::unsubscribe(std::uint64_t id) const {
  if (!shared_ || id == 0) return;
  std::lock_guard lock(shared_->m);
  std::erase_if(shared_->callbacks, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace tavik::http
