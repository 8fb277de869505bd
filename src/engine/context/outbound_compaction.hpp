#pragma once
// Shortening a conversation without a model: the messages from a boundary on stay as they are,
// everything before it becomes at most three user messages (the user's own earlier texts within
// a budget, a count of the dropped tool calls, and a note naming how many messages were
// compacted followed by the assistant's last words). The result is repaired for tool pairing.
//
// The user-text collection is shared with the summarising compactor, which quotes the same
// texts next to its summary.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "engine/context/tool_call_tally.hpp"

namespace tavik::engine::context_prune {

// How many tokens of the user's own texts a condensed head quotes, unless told otherwise.
inline constexpr std::uint64_t kUserTextBudget = 20000;

// The user texts of messages [0, end), newest first, within a budget of `budget` tokens (a text of
// b bytes counts b / 4; the cleared-result marker is never taken; texts under 4 bytes are
// skipped; a text over the remaining budget is cut to budget x 4 characters and ends the walk).
// `skip_runtime_context` leaves out runtime-context messages. Returned oldest first.
std::vector<std::string> recent_user_texts(const std::vector<api::ModelMessage>& messages, std::size_t end,
                                           bool skip_runtime_context, std::uint64_t budget = kUserTextBudget);

// The texts joined with "\n\n---\n\n" in one user message.
api::ModelMessage preserved_texts_message(const std::vector<std::string>& texts);

// Replaces messages [0, boundary) by the synthetic messages described above; `recent_turns` is
// the count the note names. A boundary of 0 or at/after the end returns the list unchanged. A
// boundary on the results of the message before it moves back by one.
std::vector<api::ModelMessage> prune_outbound(std::vector<api::ModelMessage> messages, std::size_t boundary,
                                              std::size_t recent_turns);
// The same result read from a list that stays as it is: only the messages kept are copied (a long
// session's whole conversation is not). `counted`, when given, holds the tool calls of the
// messages before the cut (after pair_guarded_cut), kept by the caller as the list grew. A small
// window cannot afford the usual quote of the user's texts: `user_text_budget` bounds it.
std::vector<api::ModelMessage> pruned_copy(const std::vector<api::ModelMessage>& messages, std::size_t boundary,
                                           std::size_t recent_turns, const ToolCallCounts* counted = nullptr,
                                           std::uint64_t user_text_budget = kUserTextBudget);

// `boundary` moved back by one when message `boundary` is a user message with tool results and
// the message before it an assistant message with tool uses (the call stays with its results).
std::size_t pair_guarded_cut(const std::vector<api::ModelMessage>& messages, std::size_t boundary);

}  // namespace tavik::engine::context_prune
