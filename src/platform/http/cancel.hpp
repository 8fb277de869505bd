#pragma once
// A cancel switch for requests: copies share one switch; `cancel()` from any thread ends every
// request started with it (now or later) with a Cancelled error, at once.

#include <cstdint>
#include <functional>
#include <memory>

namespace tavik::http {

class CancelToken {
 public:
  // An inert token: never cancelled, costs nothing.
  CancelToken() = default;
  static CancelToken make();

  // Any thread; idempotent. Runs the registered callbacks on the calling thread.
  void cancel() const;
  bool cancelled() const;
  // False for the inert token.
  bool valid() const { return shared_ != nullptr; }

  // Runs `fn` once when the token is cancelled (at once, on this thread, if it already is).
  // Returns an id for unsubscribe; 0 when `fn` already ran or the token is inert.
  std::uint64_t subscribe(std::function<void()> fn) const;
  void unsubscribe(std::uint64_t id) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavik::http
