#pragma once
// The transfer engine under the HTTP client: one libcurl multi handle driven by one dedicated
// thread, so that every request shares one connection cache and a cancellation wakes the
// driver at once, even while a connection sits idle. It knows nothing of the async runtime:
// a transfer is polled or waited on from any thread, and an optional waker announces each
// change of its state. The async client (client.hpp) is built on it.
//
// Buffering: a transfer holds at most about `body_buffer_limit` bytes of body that the reader
// has not taken; beyond that the connection is paused until the reader catches up.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/types.hpp"

namespace tavik::http {

struct EngineOptions {
  // Used when a request sets no connect time-out of its own.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Follow 3xx answers (at most 10). Off by default: request headers such as API keys would
  // otherwise be sent on to whatever host the answer names.
  bool follow_redirects = false;
  // PEM file of certificates trusted in addition to the system's (tests use it for their own
  // certificate authority). Empty: the system's bundle alone.
  std::string extra_ca_file;
  std::size_t body_buffer_limit = std::size_t{1} << 20;
  // Sent as User-Agent unless the request sets its own; empty sends none.
  std::string user_agent;
};

namespace detail {
struct TransferState;
class Driver;
}  // namespace detail

// One request in flight. The handle is the reader's end: dropping it cancels the request.
// Every method is safe to call from any thread; the waker runs on the driver thread and must
// only hand the news on (post to an event loop, notify a condition), never block or call back
// into the engine's blocking waits.
class Transfer {
 public:
  Transfer(std::shared_ptr<detail::TransferState> state, CancelToken token);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The response head: nullopt while it has not arrived. Once ready it stays ready (the head
  // is returned again on every call, moved out on the first).
  std::optional<Result<ResponseHead>> try_head();
  // The body bytes that have arrived and not been taken yet, all at once; an empty optional
  // inside the result marks the end of the body. nullopt: nothing new yet.
  std::optional<Result<std::optional<std::string>>> try_next();

  // Blocking forms of the two above, for threads that may block.
  Result<ResponseHead> wait_head();
  Result<std::optional<std::string>> wait_next();

  // Runs `waker` (on the driver thread) whenever the head, body bytes or the end arrive, and
  // once right away if something is already waiting to be taken.
  void set_waker(std::function<void()> waker);

  // Ends the request with a Cancelled error (if it has not ended yet) and closes its
  // connection. Prompt: it does not wait for the server.
  void cancel();

  // The host named in error texts.
  const std::string& host() const;

 private:
  std::shared_ptr<detail::TransferState> state_;
  CancelToken token_;
  std::uint64_t subscription_ = 0;
};

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  // Stops the driver; transfers still in flight end with a Cancelled error.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the request. A request that cannot be sent (bad URL, a header with a line break)
  // is returned as a transfer that has already failed.
  std::unique_ptr<Transfer> start(Request request);

  const EngineOptions& options() const;

 private:
  std::shared_ptr<detail::Driver> driver_;
};

}  // namespace tavik::http
