#pragma once
// The HTTP client of the async runtime.
//
//   http::Client client;                        // copies share one connection pool
//   auto response = co_await client.send(std::move(request));
//   if (!response) ... response.error().kind() ...   // Connect, Timeout, Cancelled, Other
//   response->status(); response->headers();   // the head arrives before the body
//   while (true) {
//     auto chunk = co_await response->next();   // body bytes as they arrive
//     if (!chunk) ...error...; if (!*chunk) break;  // nullopt: end of body
//   }
//
// Cancelling: `Request::cancel` (a CancelToken, from any thread), an async::InterruptSignal
// passed to send(), aborting the awaiting task, or dropping the Response: each ends the
// request at once and closes its connection. A failed request never names its headers.
// Coroutines run on the loop thread; the transfers themselves run on the client's own driver
// thread (engine.hpp), which only wakes the loop.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"
#include "platform/http/engine.hpp"
#include "platform/http/types.hpp"

namespace tavik::async {
class Condition;
}

namespace tavik::http {

using ClientOptions = EngineOptions;

class Response;

class Client {
 public:
  Client();
  explicit Client(ClientOptions options);

  // Sends the request and completes when the response head (status and headers) arrived,
  // whatever the status; the body is read from the Response.
  async::Task<Result<Response>> send(Request request);
  // As above; setting `interrupt` cancels the request (also while its body is being read).
  async::Task<Result<Response>> send(Request request, async::InterruptSignal interrupt);

  const ClientOptions& options() const;

 private:
  std::shared_ptr<Engine> engine_;
};

class Response {
 public:
  struct Parts;
  explicit Response(std::unique_ptr<Parts> parts);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  // Cancels the request when its body has not been read to the end.
  ~Response();

  int status() const;
  const std::string& reason() const;
  const Headers& headers() const;
  const ResponseHead& head() const;
  // The host named in error texts.
  const std::string& host() const;

  // The body bytes that arrived since the last call (waits for at least one); nullopt at the
  // end of the body. After the end or an error, every later call returns the same.
  async::Task<Result<std::optional<std::string>>> next();

  // The rest of the body. Fails with an Other error (and cancels the request) once it would
  // exceed `max_bytes`.
  async::Task<Result<std::string>> read_all(std::size_t max_bytes = std::size_t{64} << 20);

  // Ends the request now (Cancelled for a later next()).
  void cancel();

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace tavik::http
