#pragma once
// A worker's prompt-cache plan. Many workers open with the same long prefix (shared instructions,
// the role line, the tool definitions, the output schema); a provider caches such a prefix when
// the requests carry one stable key and the prefix is long enough. The plan says which key to
// send and how long the provider should keep it, digests that name each layer of the prefix, and
// token estimates of what comes before the context capsule and before the task. It travels with
// every request of the worker (the request's cache context), so the request traces show it.
//
// The key depends on the provider, the model, the tools, the schema and the profile only (never
// on the task), so workers that differ in their task alone share one cached prefix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::coordinator {

// Prefixes shorter than this many estimated tokens are not cached by providers.
inline constexpr std::uint32_t kCacheEligibleTokens = 1024;

struct CachePlanInputs {
  tool::CacheStrategy strategy = tool::CacheStrategy::Auto;
  std::string context_policy;
  std::string provider;
  std::string model;
  std::optional<std::string> profile;
  std::optional<std::string> shared_preamble;
  std::optional<std::string> api_path;
  std::string tools_hash;
  std::string schema_hash;
  const tool::ContextCapsule* capsule = nullptr;         // may be null
  const std::vector<api::ModelMessage>* messages = nullptr;  // the worker's opening messages; may be null
};

api::RequestCacheContext worker_cache_plan(const CachePlanInputs& in);

// Characters (Unicode scalar values) divided by four, rounded up, capped at 2^32 - 1.
std::uint32_t estimate_tokens(std::string_view text);

// The estimate of the tool definitions as the provider sees them: a compact JSON array of
// {"name", "description", "input_schema"} objects. An empty list ("[]") is 1.
std::uint32_t tool_schema_token_estimate(const std::vector<api::ToolDefinition>& tools);

// The worker's tool definitions precede the capsule and the task as well: both estimates grow by
// their tokens (capped at 2^32 - 1, the tool tokens alone when an estimate was absent) and the
// two eligibility flags follow the new estimates.
void count_tool_tokens(api::RequestCacheContext& plan, std::uint32_t tool_tokens);

// The wire protocol of a provider, by the client's name: "riradidud_messages",
// "openai_chat_completions", "openai_responses", else "other".
std::string_view provider_api_path(std::string_view client_name);

}  // namespace tavik::coordinator
