/*
 * Replaces the head of a conversation with synthetic user messages and joins the remaining tail to
 * it. Both entry points settle the cut with pair_guarded_cut, build the head with condensed_head,
 * append the messages from the cut on, and repair tool pairing last. They differ in ownership:
 * prune_outbound moves the tail out of its own list, pruned_copy copies it from a list that stays
 * intact.
 */
#include "engine/context/outbound_compaction.hpp"

#include <optional>
#include <string_view>
#include <variant>

#include "api/provider_helpers.hpp"
#include "engine/context/pairing_repair.hpp"
#include "engine/context/prune.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::context_prune {
namespace {

constexpr std::size_t kAssistantTextLimit = 32000;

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

// Walks messages from the newest back but the blocks of each one forward, so a latest assistant
// message holding text "A", a tool use and text "B" gives "A". Messages with no usable text are
// passed over. `end` is not clamped here and must not exceed the list's size.
std::optional<std::string> last_assistant_text(const std::vector<api::ModelMessage>& messages, std::size_t end) {
  for (std::size_t i = end; i-- > 0;) {
    if (messages[i].role != api::ModelRole::Assistant) continue;
    for (const auto& block : messages[i].content) {
      const auto* text = std::get_if<api::block::Text>(&block);
      if (text && !text->text.empty() && text->text != kClearedMarker) return text->text;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> recent_user_texts(const std::vector<api::ModelMessage>& messages, std::size_t end,
                                           bool skip_runtime_context, std::uint64_t budget) {
  std::vector<std::string> taken;
  end = std::min(end, messages.size());
  for (std::size_t i = end; i-- > 0 && budget > 0;) {
    const auto& message = messages[i];
    if (message.role != api::ModelRole::User) continue;
    if (skip_runtime_context && api::provider::is_runtime_context_message(message)) continue;
    for (const auto& block : message.content) {
      const auto* text = std::get_if<api::block::Text>(&block);
      if (!text || text->text == kClearedMarker) continue;
      // Rounded down: 7 bytes cost 1 and 3 bytes cost 0.
      const std::uint64_t cost = text->text.size() / 4;
      if (cost == 0) continue;
      // With a budget of 10, a newest text of 24 bytes costs 6 and leaves 4; the next, of 40
      // bytes, costs 10 and is cut to 16 characters. A text that costs exactly what is left is
      // taken whole.
      if (cost > budget) {
        std::string_view cut = text::take_scalars(text->text, static_cast<std::size_t>(budget * 4));
        if (!cut.empty()) taken.emplace_back(cut);
        // The break leaves only the block loop; the zero budget is what ends the walk over
        // messages.
        budget = 0;
        break;
      }
      taken.push_back(text->text);
      budget -= cost;
      if (budget == 0) break;
    }
  }
  return {taken.rbegin(), taken.rend()};
}

api::ModelMessage preserved_texts_message(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += "\n\n---\n\n";
    joined += texts[i];
  }
  return user_text(std::move(joined));
}

std::size_t pair_guarded_cut(const std::vector<api::ModelMessage>& messages, std::size_t boundary) {
  // At 0 there is no message before the cut, and at or past the end none on it, so reading either
  // would leave the list.
  if (boundary == 0 || boundary >= messages.size()) return boundary;
  const auto& at = messages[boundary];
  const auto& before = messages[boundary - 1];
  if (at.role == api::ModelRole::User && holds<api::block::ToolResult>(at) &&
      before.role == api::ModelRole::Assistant && holds<api::block::ToolUse>(before)) {
    // A boundary of 5 on the results of message 4 becomes 4, and both stay in the tail. Ids are
    // not compared: any result block after any use block moves the cut. A boundary of 1 can become
    // 0, which the callers take as nothing to condense.
    return boundary - 1;
  }
  return boundary;
}

namespace {

// The synthetic messages that stand for messages [0, b): read in place, nothing copied but what
// they quote.
std::vector<api::ModelMessage> condensed_head(const std::vector<api::ModelMessage>& messages, std::size_t b,
                                              std::size_t recent_turns, const ToolCallCounts& calls,
                                              std::uint64_t user_text_budget = kUserTextBudget) {
  std::vector<api::ModelMessage> out;
  // The quoted texts go first because the note below speaks of the user messages above it.
  // Runtime-context messages are not skipped here.
  if (auto texts = recent_user_texts(messages, b, false, user_text_budget); !texts.empty()) {
    out.push_back(preserved_texts_message(texts));
  }
  // Without counted calls there is no history message at all. One Grep and two Read calls are
  // listed as "Grep=1, Read=2".
  if (calls.total() >= 1) {
    std::string names;
    for (const auto& [name, count] : calls.by_name) {
      if (!names.empty()) names += ", ";
      names += name;
      names += "=" + std::to_string(count);
    }
    out.push_back(user_text("[EXECUTION HISTORY COMPACTION: " + std::to_string(calls.total()) +
                            " older tool calls were summarized. Tool calls by name: " + names + ". Results: " +
                            std::to_string(calls.succeeded) + " succeeded, " + std::to_string(calls.errored) +
                            " errored. Raw old tool outputs and thinking blocks were omitted.]"));
  }
  std::string note = "[CONTEXT COMPACTION: " + std::to_string(b) +
                     " earlier messages were compacted to stay within the context window. The user messages above "
                     "are preserved from the original conversation. The most recent " +
                     std::to_string(recent_turns) + " turns follow below.]";
  if (auto said = last_assistant_text(messages, b)) {
    note += "\n\nHere is the summary from the previous work:\n\n";
    // The test counts bytes while the cut counts characters: 20000 two-byte characters exceed the
    // limit at 40000 bytes, yet are kept whole.
    if (said->size() > kAssistantTextLimit) {
      note += text::take_scalars(*said, kAssistantTextLimit);
    } else {
      note += *said;
    }
  }
  out.push_back(user_text(std::move(note)));
  return out;
}

}  // namespace

std::vector<api::ModelMessage> prune_outbound(std::vector<api::ModelMessage> messages, std::size_t boundary,
                                              std::size_t recent_turns) {
  const std::size_t b = pair_guarded_cut(messages, boundary);
  // Tested after the guard, since moving the cut back can bring it to 0.
  if (b == 0 || b >= messages.size()) return messages;
  std::vector<api::ModelMessage> out = condensed_head(messages, b, recent_turns, count_tool_calls(messages, b));
  for (std::size_t i = b; i < messages.size(); ++i) out.push_back(std::move(messages[i]));
  // The guard looks only at the two messages around the cut. A result later in the tail may still
  // have lost its call with the head, so the repair runs over the joined list.
  ensure_tool_result_pairing(out);
  return out;
}

std::vector<api::ModelMessage> pruned_copy(const std::vector<api::ModelMessage>& messages, std::size_t boundary,
                                           std::size_t recent_turns, const ToolCallCounts* counted,
                                           std::uint64_t user_text_budget) {
  const std::size_t b = pair_guarded_cut(messages, boundary);
  if (b == 0 || b >= messages.size()) return messages;
  // A caller's tally saves walking the dropped messages again. It is used as given, with no check
  // that it was counted up to `b`.
  std::vector<api::ModelMessage> out = condensed_head(messages, b, recent_turns,
                                                      counted ? *counted : count_tool_calls(messages, b), user_text_budget);
  out.insert(out.end(), messages.begin() + static_cast<std::ptrdiff_t>(b), messages.end());
  ensure_tool_result_pairing(out);
  return out;
}

}  // namespace tavik::engine::context_prune
