#pragma once
// Keeping a request inside the model's context window by trimming old history: before each
// request when it would not fit at all (the hard guard), and after the provider refused a
// request as too long (the overflow shrink).
//
// Both measure with the request estimate of the request builder and condense the oldest messages
// (the user's own words quoted, the rest counted), keeping a bounded number of recent ones; the
// tool-use/tool-result pairing is repaired after a cut. Whatever they condense, the prompt the
// request answers and the newest tool call with its results go out: a request without them would
// answer something else. The window is the session's context state's (TAVIK_CONTEXT_WINDOW, the
// model's window).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/request.hpp"

namespace tavik::engine::context_guard {

// The request size the hard guard allows: the window less max(answer_reserve, 3000) less 64000
// of headroom (each step stopping at 0), and never below 8000; but at least what the window
// carries with 3000 tokens (a quarter of a smaller window) left for the answer, less a
// sixty-fourth of the window. So the guard cuts only what could not be sent, and a small window's
// history is summarised by the compaction before that.
std::uint32_t request_target(std::uint32_t window, std::uint32_t answer_reserve);

// The overflow shrink's target: the smaller of 70 % of the refused estimate and the hard guard's
// target, never below 8000.
std::uint32_t overflow_target(std::uint32_t window, std::uint32_t answer_reserve, std::uint32_t estimate);

// 2 when the last two messages are the runtime-context reminder and the user's prompt (a user
// message without tool results): cutting between them would strand the prompt's context; else 1.
std::size_t keep_tail(const std::vector<api::ModelMessage>& messages);

// The messages at the end that no trimming may cut: the user messages after the last answer
// (the prompt and its runtime context, queued input) and, when the conversation ends in tool
// results, those results with the call they answer. At least 1 of a non-empty list.
std::size_t protected_tail(const std::vector<api::ModelMessage>& messages);

// Where the prompt of the running turn stands: the last user message holding text and no tool
// result that is not a runtime-context reminder nor a note of an earlier cut (after a cut, the
// message quoting the user's texts). The list's size when there is none.
std::size_t current_prompt_index(const std::vector<api::ModelMessage>& messages);

// History tokens: the system text's bytes / 4 (rounded up) and the messages' estimate.
std::uint64_t history_tokens(const std::optional<std::string>& system, const std::vector<api::ModelMessage>& messages);

struct TrimOutcome {
  std::uint64_t before_tokens = 0;
  std::uint64_t after_tokens = 0;
  std::size_t before_messages = 0;
  std::size_t after_messages = 0;
  bool changed() const { return after_tokens < before_tokens || after_messages < before_messages; }
};

// Condenses the history to fit `target_tokens` (nothing changes when it fits): the most recent
// messages, at most `max_keep` of them, stay whole behind the synthetic messages that stand for
// the older ones. Never cut: the protected tail, and the whole run from the current prompt on when
// that is no more than `max_keep` messages; a longer run keeps its prompt quoted whole in the
// condensed part. The quote of older user texts is bounded by a quarter of the target.
TrimOutcome fit_history(const std::optional<std::string>& system, std::vector<api::ModelMessage>& messages,
                        std::uint64_t target_tokens, std::size_t max_keep);

// The last resort when even that does not fit: everything before the protected tail condensed,
// the prompt still quoted whole. True when the list changed.
bool condense_to_protected_tail(std::vector<api::ModelMessage>& messages);

}  // namespace tavik::engine::context_guard
