/*
 * Bridges the engine's transfers to coroutines: a transfer's waker notifies a condition, and the
 * waiting coroutine polls the transfer again. Sending polls for the head, then moves the transfer,
 * condition and interrupt watcher into the Response, whose reads repeat the same poll-and-wait
 * loop.
 */
#include "platform/http/client.hpp"

#include <utility>

#include "platform/async/condition.hpp"

namespace tavik::http {

namespace {

// Forwards an interrupt to the request's cancel token while the request lives.
async::Task<void> forward_interrupt(async::InterruptSignal interrupt, CancelToken token) {
  co_await interrupt.wait();
  token.cancel();
}

// Ties the forwarding task to its owner, first the coroutine in start and then the Response,
// aborting it on destruction. abort() is also called on default-made and moved-from handles.
struct Watcher {
  async::JoinHandle<void> handle;
  Watcher() = default;
  explicit Watcher(async::JoinHandle<void> h) : handle(std::move(h)) {}
  Watcher(Watcher&&) noexcept = default;
  Watcher& operator=(Watcher&& other) noexcept {
    handle.abort();
    handle = std::move(other.handle);
    return *this;
  }
  ~Watcher() { handle.abort(); }
};

}  // namespace

// Members are destroyed in reverse order, so the watcher is aborted before the transfer goes.
struct Response::Parts {
  std::unique_ptr<Transfer> transfer;
  std::shared_ptr<async::Condition> cond;
  ResponseHead head;
  Watcher watcher;
};

Client::Client() : Client(ClientOptions{}) {}

Client::Client(ClientOptions options) : engine_(std::make_shared<Engine>(std::move(options))) {}

const ClientOptions& Client::options() const { return engine_->options(); }

namespace {

async::Task<Result<Response>> start(std::shared_ptr<Engine> engine, Request request, Watcher watcher) {
  auto cond = std::make_shared<async::Condition>();
  auto transfer = engine->start(std::move(request));
  // The waker holds its own reference to the condition, so notifying stays valid even after the
  // coroutine's pointer has been moved away.
  transfer->set_waker([cond] { cond->notify_all(); });
  for (;;) {
    // Taken before polling: a wake-up landing between try_head and wait then counts as newer than
    // `seen` instead of being missed.
    auto seen = cond->epoch();
    if (auto head = transfer->try_head()) {
      if (!head->ok()) co_return std::move(*head).error();
      auto parts = std::make_unique<Response::Parts>();
      parts->transfer = std::move(transfer);
      parts->cond = std::move(cond);
      parts->head = std::move(*head).value();
      parts->watcher = std::move(watcher);
      co_return Response(std::move(parts));
    }
    co_await cond->wait(seen);
  }
}

}  // namespace

async::Task<Result<Response>> Client::send(Request request) { return start(engine_, std::move(request), Watcher{}); }

async::Task<Result<Response>> Client::send(Request request, async::InterruptSignal interrupt) {
  // Cancelling an inert token does nothing, so the interrupt needs a real one; a token the caller
  // supplied is kept and gets cancelled too.
  if (!request.cancel.valid()) request.cancel = CancelToken::make();
  // The watcher starts only later: an interrupt that is already set must stop the request now.
  if (interrupt.is_set()) request.cancel.cancel();
  // The token is copied here, before the request is moved away; both copies share one state, so
  // the watcher reaches the running transfer.
  Watcher watcher(async::spawn(forward_interrupt(interrupt, request.cancel)));
  return start(engine_, std::move(request), std::move(watcher));
}

Response::Response(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return parts_->head.status; }
const std::string& Response::reason() const { return parts_->head.reason; }
const Headers& Response::headers() const { return parts_->head.headers; }
const ResponseHead& Response::head() const { return parts_->head; }
const std::string& Response::host() const { return parts_->transfer->host(); }

void Response::cancel() { parts_->transfer->cancel(); }

async::Task<Result<std::optional<std::string>>> Response::next() {
  Parts& p = *parts_;
  for (;;) {
    auto seen = p.cond->epoch();
    if (auto chunk = p.transfer->try_next()) co_return std::move(*chunk);
    co_await p.cond->wait(seen);
  }
}

async::Task<Result<std::string>> Response::read_all(std::size_t max_bytes) {
  std::string body;
  for (;;) {
    auto chunk = co_await next();
    if (!chunk) co_return std::move(chunk).error();
    if (!*chunk) co_return body;
    // Checked before appending, so the body never outgrows the limit: with max_bytes 10 and 8
    // bytes held, a 2-byte chunk fits, while a 3-byte one cancels the request and discards what
    // was read.
    if (body.size() + (*chunk)->size() > max_bytes) {
      cancel();
      co_return Error(ErrorKind::Other, tavik::Error("the response body from " + host() + " is larger than " +
                                                     std::to_string(max_bytes) + " bytes"));
    }
    body += **chunk;
  }
}

}  // namespace tavik::http
