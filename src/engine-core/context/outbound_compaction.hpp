#pragma once
// Shortening a conversation without a model: the messages from a boundary on stay as they are,
// everything before it becomes at most three user messages (the user's own earlier texts within
// a budget, a count of the dropped tool calls, and a note naming how many messages were
// compacted followed by the assistant's last words). The result is repaired for tool pairing.
//
// The user-text collection is shared with the summarising compactor, which quotes the same
// texts next to its summary (QuoteFor::NewSummary).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "engine-core/context/tool_call_tally.hpp"

namespace tavik::engine::context_prune {

// How many tokens of the user's own texts a condensed head quotes, unless told otherwise.
inline constexpr std::uint64_t kUserTextBudget = 20000;

// What the quote stands beside. A cut made without a model (Cut) writes no summary of its own:
// an earlier compaction's summary among the dropped messages is quoted like the user's texts, or
// everything it stood for would leave the conversation. A new summary (NewSummary) carries what
// the earlier ones said: they are left out, also where an earlier cut quoted them, so that the
// continuation note appears once; so are runtime-context messages, which every request carries anew.
enum class QuoteFor { Cut, NewSummary };

// The user texts of messages [0, end), newest first, within a budget of `budget` tokens (a text of
// b bytes counts b / 4; the cleared-result marker is never taken; texts under 4 bytes are
// skipped; a text over the remaining budget is cut to budget x 4 characters and ends the walk).
// Returned oldest first.
std::vector<std::string> recent_user_texts(const std::vector<api::ModelMessage>& messages, std::size_t end,
                                           QuoteFor quote_for, std::uint64_t budget = kUserTextBudget);

// The same walk, fed by hand: the messages from the newest back, and where older messages are
// no longer kept, the texts a walk with the same budget took of them instead (a text it cut reads
// as the whole one would: this walk has at most the budget that one had left when it gets there).
// The result is what recent_user_texts gives over all of them.
// The texts given to take_taken(), and with Reading::InPlace those of the messages given to
// take(), are read where they lie: they must outlive the walk's texts() and joined(). A long
// session's budget is tens of thousands of short prompts, each copied again on the way otherwise.
// take_taken() ends the walk: what is given after it is not taken.
class UserTextWalk {
 public:
  enum class Reading { Copies, InPlace };
  explicit UserTextWalk(std::uint64_t budget = kUserTextBudget, Reading reading = Reading::Copies)
      : budget_(budget), reading_(reading) {}
  // Views into copies_ are kept: moved, a deque keeps its elements where they are; copied, the
  // views would read the original's.
  UserTextWalk(const UserTextWalk&) = delete;
  UserTextWalk& operator=(const UserTextWalk&) = delete;
  UserTextWalk(UserTextWalk&&) = default;
  UserTextWalk& operator=(UserTextWalk&&) = default;

  void take(const api::ModelMessage& message, QuoteFor quote_for = QuoteFor::Cut);
  // A user message whose only block is `text`, read where it lies, for a cut.
  void take_prompt(std::string_view text);
  // `texts` oldest first, as texts() gives them.
  void take_taken(const std::vector<std::string>& texts);
  void take_taken(std::vector<std::string>&&) = delete;  // would be read after it is gone
  bool done() const { return budget_ == 0; }
  std::vector<std::string> texts() const;
  // The texts oldest first, joined as preserved_texts_message() joins them, in one piece.
  std::string joined() const;
  // Makes `list` what texts() gives. When it is the list given to take_taken(), what the walk took
  // of it stays where it is (the rest is dropped from its front), rather than copied into a new one.
  void texts_into(std::vector<std::string>& list) const;

 private:
  void take_text(std::string_view text, bool copy);
  // Each text, oldest first.
  template <class Fn>
  void for_each_text(Fn&& fn) const;

  std::uint64_t budget_;
  Reading reading_;
  std::deque<std::string> copies_;
  std::vector<std::string_view> taken_;  // of the messages, newest first
  // What take_taken() took of its list: [older_from_, its end), the oldest of those cut to
  // older_cut_ bytes when it was cut (texts too short to count in between are not taken).
  const std::vector<std::string>* older_ = nullptr;
  std::size_t older_from_ = 0;
  std::size_t older_cut_ = std::string::npos;
};

// True for the count of dropped tool calls and the note of how many messages were compacted,
// as condensed_head() writes them: the system's words, not the user's.
bool is_condensed_note(const api::ModelMessage& message);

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

// The text of the last assistant message before `end` that has one (not the cleared marker);
// null when none has.
const std::string* last_assistant_text(const std::vector<api::ModelMessage>& messages, std::size_t end);

// The synthetic messages that stand for `count` earlier messages, from what was read of them:
// the user texts quoted (recent_user_texts), their tool calls, and the last assistant text.
std::vector<api::ModelMessage> condensed_head(std::size_t count, const std::vector<std::string>& user_texts,
                                              const ToolCallCounts& calls, const std::string* assistant_text,
                                              std::size_t recent_turns);
// The same, the user's texts given joined (UserTextWalk::joined()); none when empty.
std::vector<api::ModelMessage> condensed_head(std::size_t count, std::string joined_user_texts,
                                              const ToolCallCounts& calls, const std::string* assistant_text,
                                              std::size_t recent_turns);

// `boundary` moved back by one when message `boundary` is a user message with tool results and
// the message before it an assistant message with tool uses (the call stays with its results).
std::size_t pair_guarded_cut(const std::vector<api::ModelMessage>& messages, std::size_t boundary);

}  // namespace tavik::engine::context_prune
