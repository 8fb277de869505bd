#pragma once
// Prompt-cache diagnostics of the query loop (TAVIK_CACHE_TRACE=1): before each request, the
// digests of its parts and why the cache may miss; after each answer, the usage the provider
// reported with the share of the prompt it served from its cache. Both only read and log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "api/usage.hpp"

namespace tavik::engine::request_traces {

// Why the next request cannot reuse the provider's cache of the previous one.
enum class CacheMissReason : std::uint8_t {
  None,
  CompactReplacedMessages,
  HardContextGuardTruncated,
  OverflowInvalidatedPreviousResponseId,
  RetryWithoutPreviousResponseId,
};

// "none", "compact_replaced_messages", "hard_context_guard_truncated",
// "overflow_invalidated_previous_response_id", "retry_without_previous_response_id".
std::string_view reason_name(CacheMissReason reason);

struct UsageFigures {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t cached_tokens = 0;
  double cached_ratio = 0.0;
};

// The prompt size and its cached part from the provider's counters, whichever family reports
// them (hit/miss counters, or input plus cache read and creation).
UsageFigures usage_figures(const api::RawUsage& usage);

// The digest of the turn's dynamic context texts (the leading runtime context, then the durable
// one, each only when not empty) joined with "\n\n"; none when there are none. Taken once from
// what the turn was given, so it stays the same whether the durable context goes out with each
// request or was put into the conversation.
std::optional<std::string> dynamic_context_hash(const std::optional<std::string>& leading,
                                                const std::optional<std::string>& durable);

// One `request_shape_trace` event for the request about to go out (nothing when tracing is off).
// Returns the `tools_hash` the event carries, for the usage trace of the same request (empty
// when nothing was traced).
std::string trace_request_shape(const api::ModelRequest& request, CacheMissReason reason,
                                const std::optional<std::string>& dynamic_context_hash);

// One `request_usage_trace` event for a finished answer (nothing when tracing is off); its
// descriptors repeat the shape trace's, `tools_hash` the one that trace returned.
void trace_request_usage(std::string_view model, const std::optional<api::RequestCacheContext>& cache_context,
                         const api::RawUsage& usage, std::string_view tools_hash);

// One `session_base_prompt_cache` event for a turn's system prompt: how many of its base-prompt
// lookups (1 a hit, 0 a miss) the executor's cache answered (nothing when tracing is off, the
// stable base is off or no lookup was made).
void trace_base_prompt_cache(bool stable_base, const std::vector<std::uint8_t>& lookups);

}  // namespace tavik::engine::request_traces
