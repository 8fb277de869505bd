/*
 * Builds the transcript from the streamed pieces of a turn. Text, thinking and tool calls gather
 * in segments in arrival order, where later calls can still change them. flush_sealed_prefix moves
 * the complete ones at the front into entries, and seal_all moves what is left; both go through
 * push_entry, which keeps the order and fills in missing ids. User and system lines skip the
 * segments and go straight into entries. Changes raise revision, so a reader can detect them by
 * comparing numbers.
 */
#include "tui/app/live_transcript.hpp"

#include <utility>

namespace tavik::tui {
namespace {

// Says whether a segment can no longer grow. The last text segment may still be extended by
// append_text, so it stays live, while a finished tool call is complete even in last place.
bool segment_complete(const TranscriptItem& item, bool last) {
  switch (item.kind) {
    case TranscriptItem::Kind::Tool:
      return tool_finished(item.tool.status);
    case TranscriptItem::Kind::Thinking:
      return !item.thinking_open && !last;
    default:
      return !last;
  }
}

}  // namespace

// Any other status counts as still running: it holds back flush_sealed_prefix and is turned into
// Failed by seal_all.
bool tool_finished(protocol::ToolCallStatus status) {
  return status == protocol::ToolCallStatus::Completed || status == protocol::ToolCallStatus::Failed;
}

const TranscriptItem* LiveTranscript::find_entry(std::string_view id) const {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

void LiveTranscript::push_entry(TranscriptItem item) {
  // Text and thinking segments carry no id while live and get one here, such as "local-0" and then
  // "local-1"; tool calls keep theirs so that tool_update can still find them.
  if (item.id.empty()) item.id = "local-" + std::to_string(next_local_id++);
  entries.push_back(std::move(item));
  ++revision;
}

void LiveTranscript::push_user(std::string id, std::string text) {
  TranscriptItem item;
  item.kind = TranscriptItem::Kind::User;
  item.id = std::move(id);
  item.text = std::move(text);
  push_entry(std::move(item));
}

void LiveTranscript::push_system(std::string level, std::string text) {
  TranscriptItem item;
  item.kind = TranscriptItem::Kind::System;
  item.level = std::move(level);
  item.text = std::move(text);
  push_entry(std::move(item));
}

void LiveTranscript::append_text(std::string_view text) {
  if (!segments.empty() && segments.back().kind == TranscriptItem::Kind::Assistant) {
    segments.back().text += text;
  } else {
    TranscriptItem item;
    item.kind = TranscriptItem::Kind::Assistant;
    item.text = std::string(text);
    segments.push_back(std::move(item));
  }
  ++revision;
}

void LiveTranscript::thinking_delta(std::string_view text) {
  if (!segments.empty() && segments.back().kind == TranscriptItem::Kind::Thinking && segments.back().thinking_open) {
    segments.back().text += text;
  } else {
    TranscriptItem item;
    item.kind = TranscriptItem::Kind::Thinking;
    item.thinking_open = true;
    item.text = std::string(text);
    segments.push_back(std::move(item));
  }
  ++revision;
}

void LiveTranscript::thinking_end() {
  // Searches from the back because text or tool calls may have followed the open thinking. One
  // call closes one segment, and with none open the revision stays unchanged.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (it->kind == TranscriptItem::Kind::Thinking && it->thinking_open) {
      it->thinking_open = false;
      ++revision;
      return;
    }
  }
}

void LiveTranscript::tool_start(std::string id, ToolView view) {
  // A repeated start for a live id replaces the whole view in place, so the call keeps its
  // position and is not shown twice.
  for (auto& s : segments) {
    if (s.kind == TranscriptItem::Kind::Tool && s.id == id) {
      s.tool = std::move(view);
      ++revision;
      return;
    }
  }
  TranscriptItem item;
  item.kind = TranscriptItem::Kind::Tool;
  item.id = std::move(id);
  item.tool = std::move(view);
  segments.push_back(std::move(item));
  ++revision;
}

void LiveTranscript::tool_update(std::string_view id, const std::optional<protocol::ToolCallStatus>& status,
                                 const std::optional<std::string>& title,
                                 const std::optional<std::vector<protocol::ToolCallContent>>& content,
                                 const std::optional<json::Value>& raw_output) {
  // An absent field leaves the stored value as it was; content that is present replaces the old
  // list and is not appended to it.
  auto apply = [&](TranscriptItem& item) {
    if (status) item.tool.status = *status;
    if (title) item.tool.title = *title;
    if (content) item.tool.content = *content;
    if (raw_output) item.tool.raw_output = *raw_output;
    ++revision;
  };
  for (auto& s : segments) {
    if (s.kind == TranscriptItem::Kind::Tool && s.id == id) return apply(s);
  }
  // Newest first, so if an id occurs twice the latest entry takes the update. An unknown id is
  // ignored.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind == TranscriptItem::Kind::Tool && it->id == id) return apply(*it);
  }
}

// Stops at the first incomplete segment so that entries keep the order of arrival. With closed
// thinking, text, a running tool and more text, n becomes 2 and the last two stay live until the
// tool ends.
void LiveTranscript::flush_sealed_prefix() {
  std::size_t n = 0;
  while (n < segments.size() && segment_complete(segments[n], n + 1 == segments.size())) ++n;
  if (n == 0) return;
  for (std::size_t i = 0; i < n; ++i) push_entry(std::move(segments[i]));
  segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(n));
}

void LiveTranscript::seal_all(std::optional<std::string> failure) {
  for (auto& s : segments) {
    if (s.kind == TranscriptItem::Kind::Thinking) s.thinking_open = false;
    if (s.kind == TranscriptItem::Kind::Tool && !tool_finished(s.tool.status)) {
      s.tool.status = protocol::ToolCallStatus::Failed;
      if (failure) s.text = *failure;
    }
    // Empty assistant text is dropped here and gets no entry.
    if (s.kind == TranscriptItem::Kind::Assistant && s.text.empty()) continue;
    push_entry(std::move(s));
  }
  segments.clear();
  ++revision;
}

void LiveTranscript::clear_segments() {
  if (segments.empty()) return;
  segments.clear();
  ++revision;
}

void LiveTranscript::reset() {
  entries.clear();
  ++revision;
}

}  // namespace tavik::tui
