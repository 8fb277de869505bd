#pragma once
// Following a turn's query: each event is published to the front end and written to the
// transcript as it arrives, until the query's final event (or the channel closing without one).
// Every kind of event has its own handler; a new kind does not compile until it gets one.

#include <optional>
#include <string>

#include "api/request.hpp"
#include "engine/executor/turn_record.hpp"
#include "engine-core/query/query_event.hpp"

namespace tavik::engine::executor {

enum class QueryEnding { Finished, Cancelled, Failed, Vanished };

struct QueryEnd {
  QueryEnding ending = QueryEnding::Vanished;
  std::string error_text;                     // Failed
  std::optional<api::StopReason> final_stop;  // Finished
  bool iteration_limit = false;
  std::optional<std::string> api_error;       // Failed, when a model request failed
};

// What the user is told when a broken-off answer is sent again: "The model's answer broke off
// before any output (<error>); retrying, <n> of <total>…".
std::string stream_retry_notice(const query_event::StreamRetry& retry);

// Takes events until the final one; later events are dropped with the channel.
async::Task<QueryEnd> follow_query(TurnRecord& turn, QueryEventReceiver& events);

}  // namespace tavik::engine::executor
