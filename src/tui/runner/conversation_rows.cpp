#include "tui/runner/conversation_rows.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "tui/runner/transcript_row_read.hpp"

namespace tavik::tui::runner {

namespace {

bool is_message_kind(std::string_view kind) {
  return kind == "user" || kind == "assistant" || kind == "system" || kind == "attachment";
}

// A prompt or an answer stored with a plain-text body (as typed prompts and the injected
// reminders are) is one text block of its row, as the model reads it.
std::optional<protocol::Message> message_of(ReadRow& row) {
  if (row.message) return std::move(row.message);
  if (!rebuilt_from_text(row.entry_type, row.text)) return std::nullopt;
  if (row.entry_type == "user") {
    protocol::UserMessage m;
    m.message.content.push_back(protocol::UserTextBlock{std::move(*row.text)});
    return protocol::Message(std::move(m));
  }
  protocol::AssistantMessage m;
  m.message.content.push_back(protocol::AssistantTextBlock{std::move(*row.text)});
  return protocol::Message(std::move(m));
}

}  // namespace

ConversationRows newest_conversation_rows(std::span<const session::StoredEntry> entries, std::size_t keep) {
  ConversationRows rows;
  // From the end back to where the context last started afresh: only the newest rows are kept,
  // whatever the conversation's length.
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (!is_message_kind(entries[i].entry_type())) continue;
    ReadRow row = read_row(entries[i]);
    if (row.context_reset) break;
    if (row.compaction_copy || row.transcript_only) continue;
    auto message = message_of(row);
    if (!message) continue;
    if (rows.newest.size() < keep)
      rows.newest.push_back(std::move(*message));
    else
      ++rows.older;
  }
  std::reverse(rows.newest.begin(), rows.newest.end());
  return rows;
}

}  // namespace tavik::tui::runner
