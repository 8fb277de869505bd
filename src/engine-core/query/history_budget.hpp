#pragma once
// Fitting a conversation's history to a token budget by condensing, not dropping: the older
// messages are replaced by the few synthetic messages of the cut without a model, keeping as long
// a recent tail as fits. Used when a stored session is replayed into a turn and when the turn's
// first request is checked whole.
//
// Estimates are the engine's rough ones (a quarter of the bytes; the system text costs the
// ceiling of its bytes / 4), saturating at the top of the 32-bit range.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "engine-core/context/context_state.hpp"
#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/prompt/request.hpp"

namespace tavik::engine::context_manager {

// The most a request may hold and still leave the answer some room: the window less 3000 tokens,
// or less a quarter of a window smaller than 12000. What a replayed or loaded history is cut to
// before the turn starts: anything smaller is the query loop's to summarise, not to cut.
std::uint32_t window_fit_tokens(std::uint32_t window);

struct BudgetedHistory {
  std::vector<api::ModelMessage> messages;
  std::uint64_t before_messages = 0;
  std::uint64_t after_messages = 0;
  std::uint32_t before_tokens = 0;
  std::uint32_t after_tokens = 0;
  bool changed() const { return after_tokens < before_tokens || after_messages < before_messages; }
};

// The system text and the messages, estimated together.
std::uint32_t history_estimate(const std::optional<std::string>& system,
                               const std::vector<api::ModelMessage>& messages);

// Returns the history unchanged when it fits `target` (or has fewer than two messages).
// Otherwise tries recent tails of `max_tail` messages down to `min_tail` (never the whole list),
// the older part condensed, and returns the first that fits; when none does, the cheapest one if
// it is cheaper than the input, else the input. The condensed part quotes at most
// `user_text_budget` tokens of the user's own texts.
BudgetedHistory estimate_request_tokens(std::vector<api::ModelMessage> messages,
                                        const std::optional<std::string>& system, std::uint32_t target,
                                        std::size_t max_tail, std::size_t min_tail,
                                        std::uint64_t user_text_budget = context_prune::kUserTextBudget);

// How many tokens of the user's older words a condensed history may quote within `target`: a
// quarter of it, at most the usual 20000 (a small window cannot afford that many).
std::uint64_t quote_budget_for(std::uint32_t target);

// Adds `text` to the user side of the conversation: as a further text block of the last message
// when that is a user message, else as a new user message.
void push_user_text(std::vector<api::ModelMessage>& messages, std::string text);

// The provider's input-token count for the request that ended at message `message_index`.
struct UsageBaseline {
  std::uint64_t message_index = 0;
  std::uint32_t input_tokens = 0;
};

// What the conversation costs when the provider measured it up to `baseline`: its count plus the
// estimate of the messages after it, saturating at the top of the 32-bit range. None without a
// baseline, or when the conversation no longer reaches it.
std::optional<std::uint32_t> usage_from_baseline(const std::vector<api::ModelMessage>& messages,
                                                 const std::optional<UsageBaseline>& baseline);

// The conversation's input-token use as the session's counters keep it: with a baseline that the
// conversation still reaches, its measured tokens plus the estimate of the messages after it;
// otherwise the estimate of the system text and every message. Saturates at the top of the 32-bit
// range. Written to `budget` as an estimate and to `tracker` (when given); logged at debug level.
std::uint32_t recompute_usage(const std::vector<api::ModelMessage>& messages, const std::optional<std::string>& system,
                              const std::optional<UsageBaseline>& baseline, context_prune::ContextState& budget,
                              prompt::UsageTracker* tracker);

}  // namespace tavik::engine::context_manager
