#pragma once
// The streamed answer of one model request: an asynchronous sequence, read by one consumer,
// whose items are each an event or an error. An error item does not end the sequence by itself;
// the consumer decides whether to read on. Destroying the stream cancels its request.

#include <memory>
#include <optional>
#include <variant>

#include "api/error.hpp"
#include "api/stream_event.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::api {

using StreamItem = std::variant<ModelStreamEvent, ModelClientError>;

class EventStream {
 public:
  virtual ~EventStream() = default;
  // The next item, or nullopt once the answer has ended (and on every later call). Loop thread;
  // aborting the awaiting task ends the wait (runtime.hpp), the stream can then only be dropped.
  virtual async::Task<std::optional<StreamItem>> next() = 0;
};

using ModelStream = std::unique_ptr<EventStream>;

// A stream over a fixed list of items (tests, replays, providers that answer at once).
ModelStream stream_of(std::vector<StreamItem> items);

}  // namespace tavik::api
