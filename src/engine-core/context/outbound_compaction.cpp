/*
 * Replaces the front of a conversation with a short head of user messages and keeps the rest,
 * without calling a model. prune_outbound and pruned_copy share one path: pair_guarded_cut settles
 * the cut, the dropped messages are read for user texts, tool calls and the last assistant text,
 * condensed_head writes these out, the kept messages follow, and ensure_tool_result_pairing runs
 * last over the whole list. UserTextWalk gathers the user texts from newest to oldest against a
 * falling budget and hands them back oldest first. It mostly holds views, so the order of its
 * calls and the lifetime of its sources matter.
 */
#include "engine-core/context/outbound_compaction.hpp"

#include <optional>
#include <string_view>
#include <variant>

#include "api/compact.hpp"
#include "api/provider_helpers.hpp"
#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/context/prune.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::context_prune {
namespace {

constexpr std::size_t kAssistantTextLimit = 32000;
constexpr std::string_view kTextsJoiner = "\n\n---\n\n";
constexpr std::string_view kSummaryOpen = "<system-generated-history-summary>\n";
constexpr std::string_view kSummaryClose = "</system-generated-history-summary>";
// Must stay equal to kTextsJoiner followed by kSummaryOpen: the search for a later summary matches
// both at once, so an opening tag in the middle of a sentence is not taken for one.
constexpr std::string_view kJoinedSummary = "\n\n---\n\n<system-generated-history-summary>\n";
// condensed_head() writes this prefix and the next one, and is_condensed_note() recognises its
// messages by them alone.
constexpr std::string_view kExecutionNote = "[EXECUTION HISTORY COMPACTION: ";
constexpr std::string_view kCompactionNote = "[CONTEXT COMPACTION: ";

// `text` without the earlier summaries a cut quoted in it (each from its opening tag, at the
// start or after a joiner, to the joiner after its closing tag or the end); none when it holds
// none. An opening tag without its closing one is left as it is: it is not a summary's.
std::optional<std::string> without_quoted_summaries(std::string_view text) {
  // For "A", a summary and "B" joined in that order, the first round keeps "A" and leaves `pos` on
  // the joiner before "B", giving "A", one joiner, "B". With the summary first, `pos` lands on "B"
  // itself, so the result does not open with a joiner.
  std::string out;
  bool changed = false;
  bool at_piece_start = true;  // `pos` begins a piece, not the joiner before one
  std::size_t pos = 0;
  for (;;) {
    std::size_t start = std::string_view::npos;
    if (at_piece_start && text.substr(pos).starts_with(kSummaryOpen)) {
      start = pos;
    } else {
      const std::size_t joined = text.find(kJoinedSummary, pos);
      if (joined != std::string_view::npos) start = joined;
    }
    if (start == std::string_view::npos) break;
    const std::size_t close = text.find(kSummaryClose, start);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    changed = true;
    const std::size_t next = text.find(kTextsJoiner, close);
    // With no joiner after the closing tag, whatever trails the tag is dropped too; `pos` at the
    // end makes the final append add nothing.
    if (next == std::string_view::npos) {
      pos = text.size();
      break;
    }
    // A leading summary goes with the joiner after it, a later one with the joiner before it.
    at_piece_start = start == pos && at_piece_start;
    pos = at_piece_start ? next + kTextsJoiner.size() : next;
  }
  // A text that was nothing but a summary gives an empty string, not nullopt: the caller must tell
  // "nothing left" from "nothing removed".
  if (!changed) return std::nullopt;
  out.append(text.substr(pos));
  return out;
}

api::ModelMessage user_text(std::string text) {
  return api::ModelMessage{api::ModelRole::User, {api::block::Text{std::move(text)}}};
}

template <class Block>
bool holds(const api::ModelMessage& message) {
  for (const auto& block : message.content) {
    if (std::holds_alternative<Block>(block)) return true;
  }
  return false;
}

}  // namespace

void UserTextWalk::take_text(std::string_view text, bool copy) {
  if (budget_ == 0 || older_ != nullptr) return;
  // Rounds down: 43 bytes cost 10 and fit whole in a budget of 10, while 44 bytes cost 11 and are
  // cut to 40 characters.
  const std::uint64_t cost = text.size() / 4;
  if (cost == 0) return;
  if (cost > budget_) {
    text = text::take_scalars(text, static_cast<std::size_t>(budget_ * 4));
    // Zero is also the signal that ends the walk, so no older text can slip in behind a cut one,
    // even if it would have fitted.
    budget_ = 0;
    if (text.empty()) return;
  } else {
    budget_ -= cost;
  }
  // A deque's emplace_back leaves its existing strings in place, so views taken earlier stay
  // valid; a vector could move them as it grows.
  taken_.push_back(copy ? std::string_view(copies_.emplace_back(text)) : text);
}

void UserTextWalk::take(const api::ModelMessage& message, QuoteFor quote_for) {
  if (budget_ == 0 || message.role != api::ModelRole::User) return;
  const bool beside_summary = quote_for == QuoteFor::NewSummary;
  if (beside_summary && api::provider::is_runtime_context_message(message)) return;
  for (const auto& block : message.content) {
    const auto* text = std::get_if<api::block::Text>(&block);
    if (!text || text->text == kClearedMarker) continue;
    if (beside_summary) {
      // An earlier summary is the system's text, not the user's: the new summary carries what it
      // said, and quoting it too would put two continuation notes side by side. The user's words
      // quoted beside it stay.
      if (auto rest = without_quoted_summaries(text->text)) {
        // Copied whatever the reading mode: `rest` dies at the end of this block and a view of it
        // would dangle.
        take_text(*rest, true);
        if (budget_ == 0) return;
        continue;
      }
      // Reached only when no tagged summary was removed above; a text that still counts as a
      // summary is left out whole.
      if (api::compact::is_summary_text(text->text)) continue;
    }
    take_text(text->text, reading_ == Reading::Copies);
    if (budget_ == 0) return;
  }
}

void UserTextWalk::take_prompt(std::string_view text) {
  // The view is kept even under Reading::Copies, so the caller's text must outlive the later reads
  // of the walk.
  if (budget_ == 0 || text == kClearedMarker) return;
  take_text(text, false);
}

// Only where each taken text begins is noted: the list is read where it lies.
void UserTextWalk::take_taken(const std::vector<std::string>& texts) {
  if (older_ != nullptr) return;
  // Set even when the budget is already spent: older_from_ then stays at the end of the list,
  // meaning nothing of it was taken, and texts_into() can still recognise the list.
  older_ = &texts;
  older_from_ = texts.size();
  // With a budget of 10 and texts of 80, 3 and 20 bytes, the last costs 5, the middle one is
  // passed over, and the first, costing 20 against the 5 left, is cut to 20 characters.
  // older_from_ ends at 0.
  for (std::size_t i = texts.size(); i-- > 0 && budget_ > 0;) {
    const std::uint64_t cost = texts[i].size() / 4;
    if (cost == 0) continue;
    if (cost > budget_) {
      // Kept as a byte length, since the readers cut with substr and resize; for multi-byte text
      // it can exceed the number of characters.
      const std::size_t cut = text::take_scalars(texts[i], static_cast<std::size_t>(budget_ * 4)).size();
      budget_ = 0;
      if (cut > 0) {
        older_from_ = i;
        older_cut_ = cut;
      }
      return;
    }
    budget_ -= cost;
    older_from_ = i;
  }
}

template <class Fn>
void UserTextWalk::for_each_text(Fn&& fn) const {
  // The list from take_taken() is older than everything in taken_ and already runs oldest first,
  // so it goes first and forwards; taken_ is then read backwards.
  if (older_ != nullptr) {
    for (std::size_t i = older_from_; i < older_->size(); ++i) {
      std::string_view text = (*older_)[i];
      // Texts too short to count can lie between taken ones, since older_from_ marks only where
      // the range begins.
      if (text.size() / 4 == 0) continue;
      if (i == older_from_ && older_cut_ != std::string::npos) text = text.substr(0, older_cut_);
      fn(text);
    }
  }
  for (std::size_t i = taken_.size(); i-- > 0;) fn(taken_[i]);
}

std::vector<std::string> UserTextWalk::texts() const {
  std::vector<std::string> out;
  for_each_text([&](std::string_view text) { out.emplace_back(text); });
  return out;
}

std::string UserTextWalk::joined() const {
  // The first pass only measures, so that the second fills one allocation: three texts of 10 bytes
  // need 30 plus two joiners of 7, so 44.
  std::size_t size = 0;
  std::size_t count = 0;
  for_each_text([&](std::string_view text) {
    size += text.size();
    ++count;
  });
  // Without the guard, count - 1 would wrap around when there are no texts.
  if (count > 1) size += (count - 1) * kTextsJoiner.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for_each_text([&](std::string_view text) {
    if (!first) out += kTextsJoiner;
    first = false;
    out += text;
  });
  return out;
}

void UserTextWalk::texts_into(std::vector<std::string>& list) const {
  if (older_ != &list) {
    list = texts();
    return;
  }
  // The cut comes before the erase because older_from_ is an index into the list as it was.
  // Afterwards the walk's positions no longer fit the list, so this must be the last read of the
  // walk.
  if (older_cut_ != std::string::npos) list[older_from_].resize(older_cut_);
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(older_from_));
  std::erase_if(list, [](const std::string& text) { return text.size() / 4 == 0; });
  // These are views, so none of them may point into `list`, whose strings have just been shifted.
  for (std::size_t i = taken_.size(); i-- > 0;) list.emplace_back(taken_[i]);
}

std::vector<std::string> recent_user_texts(const std::vector<api::ModelMessage>& messages, std::size_t end,
                                           QuoteFor quote_for, std::uint64_t budget) {
  UserTextWalk walk(budget);
  // An `end` past the list means the whole list.
  end = std::min(end, messages.size());
  for (std::size_t i = end; i-- > 0 && !walk.done();) walk.take(messages[i], quote_for);
  return walk.texts();
}

const std::string* last_assistant_text(const std::vector<api::ModelMessage>& messages, std::size_t end) {
  end = std::min(end, messages.size());
  for (std::size_t i = end; i-- > 0;) {
    if (messages[i].role != api::ModelRole::Assistant) continue;
    // Messages are searched from the newest back, but within one the first usable text block wins.
    // The pointer leads into `messages` and holds only while that block is left alone.
    for (const auto& block : messages[i].content) {
      const auto* text = std::get_if<api::block::Text>(&block);
      if (text && !text->text.empty() && text->text != kClearedMarker) return &text->text;
    }
  }
  return nullptr;
}

namespace {

std::string joined_texts(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += kTextsJoiner;
    joined += texts[i];
  }
  return joined;
}

}  // namespace

bool is_condensed_note(const api::ModelMessage& message) {
  if (message.role != api::ModelRole::User || message.content.size() != 1) return false;
  const auto* text = std::get_if<api::block::Text>(&message.content.front());
  return text && (text->text.starts_with(kExecutionNote) || text->text.starts_with(kCompactionNote));
}

api::ModelMessage preserved_texts_message(const std::vector<std::string>& texts) {
  return user_text(joined_texts(texts));
}

std::size_t pair_guarded_cut(const std::vector<api::ModelMessage>& messages, std::size_t boundary) {
  // Also keeps boundary - 1 from wrapping at 0.
  if (boundary == 0 || boundary >= messages.size()) return boundary;
  const auto& at = messages[boundary];
  const auto& before = messages[boundary - 1];
  if (at.role == api::ModelRole::User && holds<api::block::ToolResult>(at) &&
      before.role == api::ModelRole::Assistant && holds<api::block::ToolUse>(before)) {
    // With the calls in message 5 and their results in message 6, a boundary of 6 becomes 5. A
    // boundary of 1 can become 0, which the pruning functions treat as nothing to cut. The new
    // boundary is an assistant message, so guarding it again does not move it.
    return boundary - 1;
  }
  return boundary;
}

std::vector<api::ModelMessage> condensed_head(std::size_t count, const std::vector<std::string>& user_texts,
                                              const ToolCallCounts& calls, const std::string* assistant_text,
                                              std::size_t recent_turns) {
  return condensed_head(count, joined_texts(user_texts), calls, assistant_text, recent_turns);
}

std::vector<api::ModelMessage> condensed_head(std::size_t count, std::string joined_user_texts,
                                              const ToolCallCounts& calls, const std::string* assistant_text,
                                              std::size_t recent_turns) {
  std::vector<api::ModelMessage> out;
  // The texts are at least a byte each: none joined is no texts at all.
  if (!joined_user_texts.empty()) out.push_back(user_text(std::move(joined_user_texts)));
  // Without any calls this message is left out, whereas the compaction note below is written every
  // time, so the head is never empty.
  if (calls.total() >= 1) {
    std::string names;
    for (const auto& [name, n] : calls.by_name) {
      if (!names.empty()) names += ", ";
      names += name;
      names += "=" + std::to_string(n);
    }
    out.push_back(user_text(std::string(kExecutionNote) + std::to_string(calls.total()) +
                            " older tool calls were summarized. Tool calls by name: " + names + ". Results: " +
                            std::to_string(calls.succeeded) + " succeeded, " + std::to_string(calls.errored) +
                            " errored. Raw old tool outputs and thinking blocks were omitted.]"));
  }
  // Has to come after the quoted texts and directly before the kept messages, since its wording
  // points to "above" and "below".
  std::string note = std::string(kCompactionNote) + std::to_string(count) +
                     " earlier messages were compacted to stay within the context window. The user messages above "
                     "are preserved from the original conversation. The most recent " +
                     std::to_string(recent_turns) + " turns follow below.]";
  if (assistant_text) {
    note += "\n\nHere is the summary from the previous work:\n\n";
    // Compares bytes, which is enough: a text of at most 32000 bytes cannot hold more than 32000
    // characters.
    if (assistant_text->size() > kAssistantTextLimit) {
      note += text::take_scalars(*assistant_text, kAssistantTextLimit);
    } else {
      note += *assistant_text;
    }
  }
  out.push_back(user_text(std::move(note)));
  return out;
}

namespace {

// The synthetic messages that stand for messages [0, b), read in place.
std::vector<api::ModelMessage> condensed_head_of(const std::vector<api::ModelMessage>& messages, std::size_t b,
                                                 std::size_t recent_turns, const ToolCallCounts& calls,
                                                 std::uint64_t user_text_budget = kUserTextBudget) {
  // `b` both bounds what is read and is the count the note names, so a cut at 40 reports 40
  // earlier messages.
  return condensed_head(b, recent_user_texts(messages, b, QuoteFor::Cut, user_text_budget), calls,
                        last_assistant_text(messages, b), recent_turns);
}

}  // namespace

std::vector<api::ModelMessage> prune_outbound(std::vector<api::ModelMessage> messages, std::size_t boundary,
                                              std::size_t recent_turns) {
  const std::size_t b = pair_guarded_cut(messages, boundary);
  if (b == 0 || b >= messages.size()) return messages;
  // Counted up to the guarded `b`, not `boundary`: a call that stays with its results must not be
  // reported as summarized.
  std::vector<api::ModelMessage> out = condensed_head_of(messages, b, recent_turns, count_tool_calls(messages, b));
  for (std::size_t i = b; i < messages.size(); ++i) out.push_back(std::move(messages[i]));
  // Still needed after the guard, which looks only one message back: when a call's results are
  // spread over several user messages, a cut between them leaves results whose call is gone.
  ensure_tool_result_pairing(out);
  return out;
}

std::vector<api::ModelMessage> pruned_copy(const std::vector<api::ModelMessage>& messages, std::size_t boundary,
                                           std::size_t recent_turns, const ToolCallCounts* counted,
                                           std::uint64_t user_text_budget) {
  const std::size_t b = pair_guarded_cut(messages, boundary);
  // Nothing to cut still returns a full copy of the list.
  if (b == 0 || b >= messages.size()) return messages;
  std::vector<api::ModelMessage> out = condensed_head_of(
      messages, b, recent_turns, counted ? *counted : count_tool_calls(messages, b), user_text_budget);
  out.insert(out.end(), messages.begin() + static_cast<std::ptrdiff_t>(b), messages.end());
  ensure_tool_result_pairing(out);
  return out;
}

}  // namespace tavik::engine::context_prune
