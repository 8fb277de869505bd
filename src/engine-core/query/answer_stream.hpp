#pragma once
// Reading one streamed answer: every event is forwarded as it arrives and folded into the
// answer; the reader stops at the stream's end, its error, or an event the fold rejects.

#include <memory>
#include <optional>
#include <string>

#include "api/accumulator.hpp"
#include "api/client.hpp"
#include "engine-core/query/event_sink.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::engine::answer_stream {

struct StreamRead {
  api::ModelStream stream;
  api::StreamAccumulator accumulator;
  // Text, thinking, tool input or an image arrived: retrying now would show the user a repeat.
  bool visible_output_seen = false;
  std::optional<api::ModelClientError> stream_error;
  std::optional<std::string> accumulator_error;
};

async::Task<api::ModelResult<api::ModelStream>> open(std::shared_ptr<api::ModelClient> client,
                                                     api::ModelRequest request);

async::Task<void> read(std::shared_ptr<StreamRead> read, EventSink sink);

bool is_visible_output(const api::ModelStreamEvent& event);

// The class of a provider's error event that names a passing condition of the server (busy,
// rate-limited, failed inside), as its response status would have given it; none for the rest.
std::optional<api::ModelClientError> passing_stream_error(const api::event::Error& error);

}  // namespace tavik::engine::answer_stream
