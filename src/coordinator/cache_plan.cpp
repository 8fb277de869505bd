#include "coordinator/cache_plan.hpp"
#include "platform/text/sha256.hpp"

#include <limits>

#include "api/cache_trace.hpp"
#include "platform/text/text.hpp"

namespace tavik::coordinator {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t capped_sum(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return static_cast<std::uint32_t>(sum > kMax ? kMax : sum);
}

std::optional<std::string> task_hash(const std::vector<api::ModelMessage>* messages) {
  if (!messages || messages->empty() || messages->back().content.empty()) return std::nullopt;
  const auto* text = std::get_if<api::block::Text>(&messages->back().content.front());
  if (!text) return std::nullopt;
  return text::sha256_hex(text->text);
}

}  // namespace

std::uint32_t estimate_tokens(std::string_view text) {
  const std::uint64_t tokens = (std::uint64_t{text::scalar_count(text)} + 3) / 4;
  return static_cast<std::uint32_t>(tokens > kMax ? kMax : tokens);
}

std::uint32_t tool_schema_token_estimate(const std::vector<api::ToolDefinition>& tools) {
  // Written in the provider's own key order (a JSON object here would sort its keys).
  std::string text = "[";
  for (const api::ToolDefinition& t : tools) {
    if (text.size() > 1) text += ',';
    text += "{\"name\":" + json::dump(json::Value(t.name)) + ",\"description\":" +
            json::dump(json::Value(t.description)) + ",\"input_schema\":" + json::dump(t.input_schema) + "}";
  }
  text += "]";
  return estimate_tokens(text);
}

void count_tool_tokens(api::RequestCacheContext& plan, std::uint32_t tool_tokens) {
  plan.tokens_before_capsule =
      plan.tokens_before_capsule ? capped_sum(*plan.tokens_before_capsule, tool_tokens) : tool_tokens;
  plan.tokens_before_task = plan.tokens_before_task ? capped_sum(*plan.tokens_before_task, tool_tokens) : tool_tokens;
  plan.cross_run_cache_eligible = *plan.tokens_before_capsule >= kCacheEligibleTokens;
  plan.same_dispatch_cache_eligible = *plan.tokens_before_task >= kCacheEligibleTokens;
}

std::string_view provider_api_path(std::string_view client_name) {
  if (client_name == "riradidud") return "riradidud_messages";
  if (client_name == "openai-compatible") return "openai_chat_completions";
  if (client_name == "openai-responses") return "openai_responses";
  return "other";
}

api::RequestCacheContext worker_cache_plan(const CachePlanInputs& in) {
  using text::sha256_hex;
  using tool::CacheStrategy;
  api::RequestCacheContext plan;
  if (in.shared_preamble) plan.shared_preamble_hash = sha256_hex(*in.shared_preamble);
  const std::string profile_line =
      "provider=" + in.provider + ";model=" + in.model + ";profile=" + in.profile.value_or("");
  plan.profile_preamble_hash = sha256_hex(profile_line);
  const std::string dispatch = sha256_hex("provider=" + in.provider + ";model=" + in.model + ";tools=" +
                                          in.tools_hash + ";schema=" + in.schema_hash + ";profile=" +
                                          *plan.profile_preamble_hash);
  plan.task_hash = task_hash(in.messages);

  // The tool definitions are counted in by the spawner (`count_tool_tokens`), which has them.
  const std::uint32_t before_capsule =
      capped_sum(estimate_tokens(in.shared_preamble.value_or("")), estimate_tokens(profile_line));
  plan.tokens_before_capsule = before_capsule;
  plan.tokens_before_task = in.capsule ? capped_sum(before_capsule, in.capsule->estimated_tokens) : before_capsule;

  switch (in.strategy) {
    case CacheStrategy::StableContextCapsule:
      plan.prompt_cache_retention = "same_dispatch";
      if (in.capsule) {
        plan.prompt_cache_key =
            "tavik-worker-dispatch-" + in.provider + "-" + in.model + "-" + dispatch + "-" + in.capsule->id;
      }
      break;
    case CacheStrategy::ProviderNative:
    case CacheStrategy::ProviderNativeContinuation:
      plan.prompt_cache_retention = "provider_native";
      plan.prompt_cache_key = "tavik-worker-" + in.provider + "-" + in.model + "-" + dispatch;
      break;
    case CacheStrategy::Auto:
      plan.prompt_cache_key = "tavik-worker-" + in.provider + "-" + in.model + "-" + dispatch;
      break;
    case CacheStrategy::Fresh:
    case CacheStrategy::NoCache:
      break;
  }

  plan.context_policy = in.context_policy;
  plan.tools_hash = in.tools_hash;
  plan.schema_hash = in.schema_hash;
  plan.api_path = in.api_path;
  if (in.capsule) plan.capsule_hash = in.capsule->id;
  plan.cross_run_cache_eligible = *plan.tokens_before_capsule >= kCacheEligibleTokens;
  plan.same_dispatch_cache_eligible = *plan.tokens_before_task >= kCacheEligibleTokens;
  return plan;
}

}  // namespace tavik::coordinator
