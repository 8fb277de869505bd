/*
 * Serves a ready-made list of items through the EventStream interface, handing them out in order,
 * events and errors alike, without ever waiting.
 */
#include "api/event_stream.hpp"

#include <deque>

namespace tavik::api {

namespace {

class ListStream final : public EventStream {
 public:
  explicit ListStream(std::vector<StreamItem> items) : items_(items.begin(), items.end()) {}
  async::Task<std::optional<StreamItem>> next() override {
    if (items_.empty()) co_return std::nullopt;
    StreamItem item = std::move(items_.front());
    // Once the deque is empty, each further call returns nullopt again.
    items_.pop_front();
    co_return item;
  }

 private:
  std::deque<StreamItem> items_;
};

}  // namespace

ModelStream stream_of(std::vector<StreamItem> items) { return std::make_unique<ListStream>(std::move(items)); }

}  // namespace tavik::api
