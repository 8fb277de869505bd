#include "engine-core/query/answer_stream.hpp"

#include <type_traits>
#include <variant>

namespace tavik::engine::answer_stream {

async::Task<api::ModelResult<api::ModelStream>> open(std::shared_ptr<api::ModelClient> client,
                                                     api::ModelRequest request) {
  co_return co_await client->stream(std::move(request));
}

bool is_visible_output(const api::ModelStreamEvent& event) {
  if (const auto* start = std::get_if<api::event::ContentBlockStart>(&event)) {
    return std::holds_alternative<api::start::ToolUse>(start->block) ||
           std::holds_alternative<api::start::ServerToolUse>(start->block) ||
           std::holds_alternative<api::start::GeneratedImage>(start->block);
  }
  if (const auto* delta = std::get_if<api::event::ContentBlockDelta>(&event)) {
    return std::visit(
        [](const auto& d) -> bool {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, api::delta::Text>) return !d.text.empty();
          if constexpr (std::is_same_v<D, api::delta::InputJson>) return !d.partial_json.empty();
          if constexpr (std::is_same_v<D, api::delta::Thinking>) return !d.thinking.empty();
          if constexpr (std::is_same_v<D, api::delta::GeneratedImage>) return !d.data.empty();
          return false;
        },
        delta->delta);
  }
  return false;
}

async::Task<void> read(std::shared_ptr<StreamRead> read, EventSink sink) {
  for (;;) {
    auto item = co_await read->stream->next();
    if (!item) co_return;
    if (auto* error = std::get_if<api::ModelClientError>(&*item)) {
      read->stream_error = std::move(*error);
      co_return;
    }
    auto& event = std::get<api::ModelStreamEvent>(*item);
    sink.send(query_event::StreamChunk{event});
    if (is_visible_output(event)) read->visible_output_seen = true;
    if (auto rejected = read->accumulator.push(event)) {
      read->accumulator_error = rejected->display();
      co_return;
    }
  }
}

}  // namespace tavik::engine::answer_stream
