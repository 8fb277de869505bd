#include "tui/runner/prompt_withdrawal.hpp"

#include <algorithm>
#include <limits>

namespace tavik::tui::runner {

PromptWithdrawal turn_origin_from_text(std::string message_id, RestoreComposer typed, std::size_t entries_at_submission,
                                       std::size_t entries_now) {
  return PromptWithdrawal{std::move(message_id), std::move(typed), entries_at_submission, entries_now};
}

PromptWithdrawal turn_origin_from_prompt(std::string message_id, std::string prompt, std::string display_text,
                                         std::size_t entries_before_echo, std::size_t entries_now) {
  return PromptWithdrawal{std::move(message_id), RestoreQueued{std::move(prompt), std::move(display_text), {}},
                          entries_before_echo, entries_now};
}

InterruptChoice choose_interrupt(const TranscriptState& transcript, const std::optional<PromptWithdrawal>& withdrawal,
                                 bool output_committed) {
  if (output_committed || !transcript.segments.empty()) return InterruptChoice::Cancel;
  if (!withdrawal || !withdrawal->echo_entry_id) return InterruptChoice::Cancel;
  if (transcript.entries.size() != withdrawal->entry_count) return InterruptChoice::Cancel;
  for (std::size_t i = withdrawal->entry_position; i < transcript.entries.size(); ++i) {
    const std::string* id = entry_id(transcript.entries[i]);
    if (id && *id == *withdrawal->echo_entry_id) return InterruptChoice::Withdraw;
  }
  return InterruptChoice::Cancel;
}

std::uint32_t next_paste_id_after(const std::vector<protocol::StoredPastedContent>& pasted) {
  std::uint32_t largest = 0;
  for (const auto& p : pasted) largest = std::max(largest, p.id);
  return largest == std::numeric_limits<std::uint32_t>::max() ? largest : largest + 1;
}

}  // namespace tavik::tui::runner
