#pragma once
// Why an answer ended and what it cost: the provider-neutral stop reason and token counts that
// the stream events and the finished answer carry, and the one reader of usage objects that
// accepts the key names of the Riradidud, Chat Completions and Responses usage objects alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::api {

class StopReason {
 public:
  enum class Kind { EndTurn, MaxTokens, StopSequence, ToolUse, PauseTurn, Refusal, Other };

  StopReason() = default;
  StopReason(Kind kind) : kind_(kind) {}  // NOLINT: implicit, for the fixed reasons
  static StopReason other(std::string text) {
    StopReason r(Kind::Other);
    r.other_ = std::move(text);
    return r;
  }

  Kind kind() const { return kind_; }
  // "end_turn", ..., or the text itself for Other.
  std::string_view wire_text() const;
  // The log form: the variant name, Other as Other("text").
  std::string debug_text() const;

  friend bool operator==(const StopReason& a, const StopReason& b) {
    return a.kind_ == b.kind_ && a.other_ == b.other_;
  }

 private:
  Kind kind_ = Kind::EndTurn;
  std::string other_;
};

// Exact, case-sensitive match of the six wire texts; anything else is Other with the text.
StopReason parse_stop_reason(std::string_view text);

// Token counts of one answer; 0 means none was reported.
struct RawUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_input_tokens = 0;
  std::uint32_t cache_creation_input_tokens = 0;
  std::uint32_t prompt_cache_hit_tokens = 0;
  std::uint32_t prompt_cache_miss_tokens = 0;

  friend bool operator==(const RawUsage&, const RawUsage&) = default;
};

// The six counts as the transcript and tool results record them: an object whose keys come out
// in ascending byte order.
json::Value usage_to_json(const RawUsage& usage);

struct PromptTokensDetails {
  std::uint32_t cached_tokens = 0;
};

// Reads a usage object (or its positional array form). `input_tokens`/`prompt_tokens` and
// `output_tokens`/`completion_tokens` are two names of one count (both at once is a
// "duplicate field" error); unknown keys are skipped; counts must be u32. The cache-hit and
// cache-miss counts come from the raw DeepSeek keys when either is non-zero, else are derived
// from `cached_tokens` of `prompt_tokens_details`, then of `input_tokens_details`.
Result<RawUsage> read_usage(const json::Value& value);
Result<std::optional<PromptTokensDetails>> read_prompt_tokens_details(const json::Value& value);

}  // namespace tavik::api
