/*
 * Drains a model stream into a StreamRead that the caller inspects afterwards. read passes each
 * event to the sink, notes whether the user has seen output, and feeds the accumulator;
 * passing_stream_error picks out the error events that count as a failed stream. After a normal
 * end neither error field has been set by read.
 */
#include "engine-core/query/answer_stream.hpp"

#include <type_traits>
#include <variant>

namespace tavik::engine::answer_stream {

async::Task<api::ModelResult<api::ModelStream>> open(std::shared_ptr<api::ModelClient> client,
                                                     api::ModelRequest request) {
  co_return co_await client->stream(std::move(request));
}

// The start of a text or thinking block shows nothing yet, so those count from their first
// non-empty delta. Tool and image blocks count from their start.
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

// The result for none leaves the event to the accumulator. The error text joins type and message,
// as in "overloaded_error: busy".
std::optional<api::ModelClientError> passing_stream_error(const api::event::Error& error) {
  std::string text = error.error_type + ": " + error.message;
  if (error.error_type == "overloaded_error") return api::ModelClientError::overloaded(std::move(text));
  if (error.error_type == "rate_limit_error" || error.error_type == "api_error") {
    return api::ModelClientError::transient(std::move(text));
  }
  return std::nullopt;
}

// Taking the shared pointer by value keeps the state alive in the coroutine across each wait.
async::Task<void> read(std::shared_ptr<StreamRead> read, EventSink sink) {
  for (;;) {
    auto item = co_await read->stream->next();
    if (!item) co_return;
    if (auto* error = std::get_if<api::ModelClientError>(&*item)) {
      read->stream_error = std::move(*error);
      co_return;
    }
    auto& event = std::get<api::ModelStreamEvent>(*item);
    // Sent before the checks below, so the sink also receives error events and events the
    // accumulator rejects. The event is read again afterwards and must not be moved from here.
    sink.send(query_event::StreamChunk{event});
    if (is_visible_output(event)) read->visible_output_seen = true;
    // The fold calls every error event permanent, which would end the turn on a server that is
    // only busy for the moment; such an error is a failed stream, replayed while nothing showed.
    if (const auto* error = std::get_if<api::event::Error>(&event)) {
      if (auto passing = passing_stream_error(*error)) {
        read->stream_error = std::move(*passing);
        co_return;
      }
    }
    if (auto rejected = read->accumulator.push(event)) {
      read->accumulator_error = rejected->display();
      co_return;
    }
  }
}

}  // namespace tavik::engine::answer_stream
