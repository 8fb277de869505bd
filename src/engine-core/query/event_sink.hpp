#pragma once
// The query task's side of the event channel. It remembers whether the turn's final event went
// out, so the task can always send one, and never a second.

#include <atomic>
#include <memory>

#include "engine-core/query/query_event.hpp"

namespace tavik::engine {

class EventSink {
 public:
  explicit EventSink(QueryEventSender sender)
      : sender_(std::move(sender)), final_sent_(std::make_shared<std::atomic<bool>>(false)) {}

  void send(QueryEvent event) const {
    if (is_final_event(event)) {
      if (final_sent_->exchange(true)) return;
    }
    sender_.send(std::move(event));
  }
  bool final_sent() const { return final_sent_->load(); }
  const QueryEventSender& sender() const { return sender_; }

 private:
  QueryEventSender sender_;
  std::shared_ptr<std::atomic<bool>> final_sent_;
};

}  // namespace tavik::engine
