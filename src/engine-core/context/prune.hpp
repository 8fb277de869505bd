#pragma once
// Outbound pruning of old tool output: what a model request no longer needs to carry.
//
// Long sessions pile up file contents, command output and search results that the model rarely
// looks at again. Three operations shrink them, all by replacing a tool result's content with
// one marker text (kClearedMarker), so that a result cleared once is recognised and never counted
// or cleared again; the result keeps its tool_use_id and is_error, so it still answers its call.
//
// - prune_messages: the per-request policy of the pruning layer. Works on a copy (or, through
//   prune_in_place, on a request the caller owns); never touches the session's own history.
// - sweep_tool_results: clears results newest first, on the user's request.
// - clear_old_tool_results: frees an estimated number of tokens from the results of the
//   file, shell and web tools in the query loop's working conversation.
//
// Ages count turns of two messages from the end of the list. With config P (protected recent
// turns) and A (tool result max age): the last 2P messages are never changed by the age and
// duplicate rules; thinking blocks and tool results of messages older than 2(P + A) are removed
// or cleared, except the result of the latest Read of each (file, offset, limit), which the model
// may still be relying on. Aggressive also drops older copies of identical calls (with their
// results) and empties the inputs of failed calls older than 2(P + E) messages.
//
// None of the operations fails; blocks of an unexpected shape are left alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "engine-core/context/prune_level.hpp"

namespace tavik::engine::context_prune {

inline constexpr std::string_view kClearedMarker = "[Old tool result content cleared]";

// Fixed per session when the client chain is built. Limits in turns of two messages.
struct PruneConfig {
  std::uint64_t protected_recent_turns = 4;     // P
  std::uint64_t tool_result_max_age_turns = 8;  // A
  std::uint64_t error_input_max_age_turns = 4;  // E (Aggressive only)
  friend bool operator==(const PruneConfig&, const PruneConfig&) = default;
};

// A user's request to clear tool results: none, all of them, or at most `limit` (>= 1).
struct SweepRequest {
  enum class Kind { None, All, AtMost } kind = Kind::None;
  std::uint32_t limit = 0;

  static SweepRequest none() { return {}; }
  static SweepRequest all() { return {Kind::All, 0}; }
  static SweepRequest at_most(std::uint32_t n) { return {Kind::AtMost, n}; }
  bool requested() const { return kind != Kind::None; }
};

struct PruneCounts {
  std::uint32_t cleared = 0;    // by the sweep and by age
  std::uint32_t deduped = 0;    // half the messages dropped by duplicate removal, rounded down
  std::uint32_t errors = 0;     // failed-call inputs emptied
  std::uint32_t thinking = 0;   // thinking blocks removed
  std::uint32_t truncated = 0;  // always 0 here
  friend bool operator==(const PruneCounts&, const PruneCounts&) = default;
};

struct PruneOutcome {
  std::vector<api::ModelMessage> messages;
  PruneCounts counts;
};

// True when `result` holds exactly the marker as plain text (a list of blocks never is).
bool is_cleared(const api::block::ToolResult& result);

// The pruned copy of `messages`. `provider` is the name of the client below the pruning layer
// ("riradidud", "openai-compatible", "openai-responses"): "openai-compatible" keeps thinking
// blocks. `deepseek` (the request's model is a DeepSeek model) limits pruning to the sweep.
PruneOutcome prune_messages(std::string_view provider, const PruneConfig& config,
                            const std::vector<api::ModelMessage>& messages, PruneLevel level, SweepRequest sweep,
                            bool deepseek);

// The same on a list the caller owns, without the copy.
PruneCounts prune_in_place(std::string_view provider, const PruneConfig& config,
                           std::vector<api::ModelMessage>& messages, PruneLevel level, SweepRequest sweep,
                           bool deepseek);

// Clears uncleared results of the user messages before `end`, newest message first and within a
// message last block first, stopping once `limit` results are cleared. Returns how many.
std::uint32_t sweep_tool_results(std::vector<api::ModelMessage>& messages, std::size_t end,
                                 std::optional<std::uint32_t> limit);

// Clears results of Bash, Glob, Grep, Read, Edit, Write, WebFetch, WebSearch and NotebookEdit
// before the last assistant message, newest first but sparing the newest `keep_recent` of them,
// until about current_tokens - target_tokens tokens are freed (a result is counted as its bytes
// / 4, an image 8000 bytes, a document 16000, less the marker's 8 tokens). Returns how many.
std::uint32_t clear_old_tool_results(std::vector<api::ModelMessage>& messages, std::uint32_t current_tokens,
                                     std::uint32_t target_tokens, std::size_t keep_recent);

}  // namespace tavik::engine::context_prune
