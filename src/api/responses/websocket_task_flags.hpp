#pragma once
// Shared between the I/O task's two halves and the connection handle (internal).

#include <atomic>

namespace tavik::api::openai_responses::detail {

struct WsTaskFlags {
  std::atomic<bool> reader_done{false};
  std::atomic<bool> writer_done{false};
  bool finished() const { return reader_done.load() && writer_done.load(); }
};

}  // namespace tavik::api::openai_responses::detail
