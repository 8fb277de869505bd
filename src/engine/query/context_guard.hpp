#pragma once
// Keeping a request inside the model's context window by trimming old history: before each
// request when it would not fit at all (the hard guard), and after the provider refused a
// request as too long (the overflow shrink).
//
// Both measure with the request estimate of the request builder and trim the oldest messages,
// keeping a bounded number of recent ones; the tool-use/tool-result pairing is repaired after a
// cut. The window is the session's context state's (TAVIK_CONTEXT_WINDOW, the model's window).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/request.hpp"

namespace tavik::engine::context_guard {

// The request size the hard guard allows: the window less max(answer_reserve, 3000) less 64000
// of headroom (each step stopping at 0), and never below 8000.
std::uint32_t request_target(std::uint32_t window, std::uint32_t answer_reserve);

// The overflow shrink's target: the smaller of 70 % of the refused estimate and the hard guard's
// target, never below 8000.
std::uint32_t overflow_target(std::uint32_t window, std::uint32_t answer_reserve, std::uint32_t estimate);

// 2 when the last two messages are the runtime-context reminder and the user's prompt (a user
// message without tool results): cutting between them would strand the prompt's context; else 1.
std::size_t keep_tail(const std::vector<api::ModelMessage>& messages);

// History tokens: the system text's bytes / 4 (rounded up) and the messages' estimate.
std::uint64_t history_tokens(const std::optional<std::string>& system, const std::vector<api::ModelMessage>& messages);

struct TrimOutcome {
  std::uint64_t before_tokens = 0;
  std::uint64_t after_tokens = 0;
  std::size_t before_messages = 0;
  std::size_t after_messages = 0;
  bool changed() const { return after_tokens < before_tokens || after_messages < before_messages; }
};

// Keeps the most recent messages whose history fits `target_tokens`: as many as fit of at most
// `max_keep`, at least `min_keep` whatever they cost. Nothing changes when everything fits.
TrimOutcome trim_history(const std::optional<std::string>& system, std::vector<api::ModelMessage>& messages,
                         std::uint64_t target_tokens, std::size_t max_keep, std::size_t min_keep);

}  // namespace tavik::engine::context_guard
