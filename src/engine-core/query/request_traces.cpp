/*
 * Turns request descriptors and provider token counters into flat log events. For one request,
 * trace_request_shape logs the digests and returns the tools hash, which the caller keeps and
 * passes to trace_request_usage once the answer's counters are known, so both events carry the
 * same value. The usage event gets its totals from usage_figures, which reduces two counter
 * families to one prompt size and one cached share. No state is kept between calls, so pairing the
 * two events is up to the caller.
 */
#include "engine-core/query/request_traces.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "api/cache_trace.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::request_traces {
namespace {

// Adds without wrapping: the operands are widened to 64 bits first and the total is capped, so
// 4294967295 + 1 stays 4294967295 instead of becoming 0.
std::uint32_t sum(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t total = std::uint64_t{a} + b;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

// Keeps three states apart: an unset flag gives an empty text, which a reader can tell from an
// explicit "false".
std::string bool_text(const std::optional<bool>& value) {
  if (!value) return {};
  return *value ? "true" : "false";
}

// An absent descriptor is written as an empty text, an absent count as 0: the fields never vary.
std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }
std::string count(const std::optional<std::uint32_t>& value) { return std::to_string(value.value_or(0)); }

// Fixed six decimals, so 0.8 is written "0.800000"; the buffer has ample room for a share of a
// prompt.
std::string ratio_text(double ratio) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", ratio);
  return buffer;
}

}  // namespace

// These strings are the logged values, so renaming one changes what log readers must match. The
// switch has no default, which lets a compiler warn about an unhandled enumerator; the return
// after it covers a value outside the enumeration.
std::string_view reason_name(CacheMissReason reason) {
  switch (reason) {
    case CacheMissReason::None:
      return "none";
    case CacheMissReason::CompactReplacedMessages:
      return "compact_replaced_messages";
    case CacheMissReason::HardContextGuardTruncated:
      return "hard_context_guard_truncated";
    case CacheMissReason::OverflowInvalidatedPreviousResponseId:
      return "overflow_invalidated_previous_response_id";
    case CacheMissReason::RetryWithoutPreviousResponseId:
      return "retry_without_previous_response_id";
  }
  return "none";
}

UsageFigures usage_figures(const api::RawUsage& usage) {
  UsageFigures out;
  // A family the provider does not report leaves its counter at 0, so adding both picks up
  // whichever one is filled.
  out.cached_tokens = sum(usage.prompt_cache_hit_tokens, usage.cache_read_input_tokens);
  // One nonzero hit or miss counter selects the hit/miss family. There input_tokens is taken as
  // the whole prompt, hits included, and only when it is 0 do hits plus misses stand in: 800 hits
  // and 200 misses give 1000.
  if (usage.prompt_cache_hit_tokens != 0 || usage.prompt_cache_miss_tokens != 0) {
    out.prompt_tokens = usage.input_tokens != 0 ? usage.input_tokens
                                                : sum(usage.prompt_cache_hit_tokens, usage.prompt_cache_miss_tokens);
  } else {
    // Here input_tokens is taken to leave out the cached parts, so they are added: input 100, read
    // 800 and creation 100 give a prompt of 1000, of which 800 is cached, a ratio of 0.8.
    out.prompt_tokens = sum(sum(usage.input_tokens, usage.cache_read_input_tokens), usage.cache_creation_input_tokens);
  }
  // An answer without any counters has a prompt of 0; the test keeps the ratio at 0.0 rather than
  // dividing zero by zero.
  out.cached_ratio =
      out.prompt_tokens == 0 ? 0.0 : static_cast<double>(out.cached_tokens) / static_cast<double>(out.prompt_tokens);
  return out;
}

// Unlike the senders' events, the loop's writes every field: a descriptor the query task did not
// fill is an empty text, a count 0, a flag empty, so consecutive lines line up field for field.
std::optional<std::string> dynamic_context_hash(const std::optional<std::string>& leading,
                                                const std::optional<std::string>& durable) {
  std::string joined;
  // Iterates over pointers so that neither text is copied before it is joined. The order is part
  // of the digest: swapping two differing texts changes the hash.
  for (const auto* text : {&leading, &durable}) {
    if (!*text || (*text)->empty()) continue;
    // The separator goes in only between two texts, so a lone text hashes the same whether it came
    // as leading or durable.
    if (!joined.empty()) joined += "\n\n";
    joined += **text;
  }
  if (joined.empty()) return std::nullopt;
  return api::cache_trace::sha256_hex(joined);
}

std::string trace_request_shape(const api::ModelRequest& request, CacheMissReason reason,
                                const std::optional<std::string>& dynamic_context_hash) {
  // Tested before any hashing, since request_shape digests the request's parts and that work would
  // be wasted if the event were dropped. Within this function dynamic_context_hash names the
  // parameter, not the function above.
  if (!api::cache_trace::enabled() || !log::enabled(log::Level::Info, "tavik_cache_trace")) return {};
  // A shared empty context stands in for a missing one, so the fields below read as absent without
  // a null check on each.
  static const api::RequestCacheContext kNone;
  const api::RequestCacheContext& c = request.cache_context ? *request.cache_context : kNone;
  const api::cache_trace::RequestShape shape = api::cache_trace::request_shape(request);
  // A tools hash supplied with the request wins over the one computed from its shape.
  std::string tools_hash = c.tools_hash.value_or(shape.tools_hash);
  log::info("tavik_cache_trace", "request_shape_trace",
            {{"provider", "engine"},
             {"model", request.model},
             {"model_hash", shape.model_hash},
             {"system_hash", shape.system_hash},
             {"tools_hash", tools_hash},
             {"schema_hash", text(c.schema_hash)},
             {"shared_preamble_hash", text(c.shared_preamble_hash)},
             {"profile_preamble_hash", text(c.profile_preamble_hash)},
             {"capsule_hash", text(c.capsule_hash)},
             {"task_hash", text(c.task_hash)},
             {"messages_prefix_hash", shape.messages_prefix_hash},
             {"reasoning_hash", shape.reasoning_hash},
             {"dynamic_context_hash", text(dynamic_context_hash)},
             {"context_policy", text(c.context_policy)},
             {"tokens_before_capsule", count(c.tokens_before_capsule)},
             {"tokens_before_task", count(c.tokens_before_task)},
             {"cross_run_cache_eligible", bool_text(c.cross_run_cache_eligible)},
             {"same_dispatch_cache_eligible", bool_text(c.same_dispatch_cache_eligible)},
             {"previous_response_id_present", bool_text(c.previous_response_id_present)},
             {"prompt_cache_key", text(c.prompt_cache_key)},
             {"prompt_cache_retention", text(c.prompt_cache_retention)},
             {"api_path", text(c.api_path)},
             {"cache_miss_reason", reason_name(reason)}});
  return tools_hash;
}

void trace_request_usage(std::string_view model, const std::optional<api::RequestCacheContext>& cache_context,
                         const api::RawUsage& usage, std::string_view tools_hash) {
  if (!api::cache_trace::enabled()) return;
  // As in the shape trace, a missing context reads as one with every descriptor absent.
  static const api::RequestCacheContext kNone;
  const api::RequestCacheContext& c = cache_context ? *cache_context : kNone;
  const UsageFigures figures = usage_figures(usage);
  log::info("tavik_cache_trace", "request_usage_trace",
            {{"provider", "engine"},
             {"model", model},
             {"input_tokens", std::to_string(usage.input_tokens)},
             {"output_tokens", std::to_string(usage.output_tokens)},
             {"cache_read_input_tokens", std::to_string(usage.cache_read_input_tokens)},
             {"cache_creation_input_tokens", std::to_string(usage.cache_creation_input_tokens)},
             {"prompt_cache_hit_tokens", std::to_string(usage.prompt_cache_hit_tokens)},
             {"prompt_cache_miss_tokens", std::to_string(usage.prompt_cache_miss_tokens)},
             {"prompt_tokens", std::to_string(figures.prompt_tokens)},
             {"cached_tokens", std::to_string(figures.cached_tokens)},
             {"cached_ratio", ratio_text(figures.cached_ratio)},
             {"previous_response_id_present", bool_text(c.previous_response_id_present)},
             {"prompt_cache_key", text(c.prompt_cache_key)},
             {"prompt_cache_retention", text(c.prompt_cache_retention)},
             {"api_path", text(c.api_path)},
             {"context_policy", text(c.context_policy)},
             {"tools_hash", tools_hash},
             {"schema_hash", text(c.schema_hash)},
             {"shared_preamble_hash", text(c.shared_preamble_hash)},
             {"profile_preamble_hash", text(c.profile_preamble_hash)},
             {"capsule_hash", text(c.capsule_hash)},
             {"task_hash", text(c.task_hash)},
             {"tokens_before_capsule", count(c.tokens_before_capsule)},
             {"tokens_before_task", count(c.tokens_before_task)},
             {"cross_run_cache_eligible", bool_text(c.cross_run_cache_eligible)},
             {"same_dispatch_cache_eligible", bool_text(c.same_dispatch_cache_eligible)}});
}

void trace_base_prompt_cache(bool stable_base, const std::vector<std::uint8_t>& lookups) {
  if (!api::cache_trace::enabled() || !stable_base || lookups.empty()) return;
  // Only an exact 1 counts as a hit and everything else falls to the misses: lookups of 1, 0, 1
  // log 2 hits and 1 miss.
  const auto hits = static_cast<std::size_t>(std::count(lookups.begin(), lookups.end(), std::uint8_t{1}));
  log::info("tavik_cache_trace", "session_base_prompt_cache",
            {{"provider", "engine"},
             {"base_prompt_cache_hits", std::to_string(hits)},
             {"base_prompt_cache_misses", std::to_string(lookups.size() - hits)}});
}

}  // namespace tavik::engine::request_traces
