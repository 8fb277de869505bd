#pragma once
// Translates the data of one Server-Sent Event of a Riradidud Messages stream into at most one
// provider-neutral event. Lenient about optional fields (empty texts, zero counts), strict about
// the fields without which an event means nothing (Protocol errors with fixed texts). Pings
// and unknown types give nothing, so new kinds of events never break a stream.

#include <optional>
#include <string_view>
#include <variant>

#include "api/error.hpp"
#include "api/stream_event.hpp"

namespace tavik::api::riradidud {

// An event; nothing (skip it); or a Protocol error.
using ParsedEvent = std::variant<std::monostate, ModelStreamEvent, ModelClientError>;

ParsedEvent parse_sse_event(std::string_view data);

}  // namespace tavik::api::riradidud
