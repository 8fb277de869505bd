/*
 * Builds protocol messages, tool segments and tool content from plain arguments, setting the
 * fields the caller passes and leaving the others at their defaults. assistant_text goes through
 * assistant_row, so a text row is an assistant row holding one text block.
 */
#pragma once
// Small builders for transcript rows and live segments used by the state and render tests.

#include <string>
#include <utility>
#include <vector>

#include "protocol/transcript_row.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui::testing {

inline protocol::Message user_row(std::string id, std::string text, bool meta = false) {
  protocol::UserMessage m;
  m.uuid = std::move(id);
  m.message.content.push_back(protocol::UserTextBlock{std::move(text)});
  // Written only on request, so an ordinary row keeps the field's default instead of an explicit
  // false.
  if (meta) m.is_meta = true;
  return m;
}

inline protocol::Message assistant_row(std::string id, std::vector<protocol::AssistantContentBlock> blocks) {
  protocol::AssistantMessage m;
  m.uuid = std::move(id);
  m.message.content = std::move(blocks);
  return m;
}

inline protocol::Message assistant_text(std::string id, std::string text) {
  return assistant_row(std::move(id), {protocol::AssistantTextBlock{std::move(text)}});
}

// The input defaults to an empty object, not to null.
inline ToolSegment tool(std::string id, std::string name, ToolSegmentStatus status,
                        json::Value input = json::Value::object()) {
  ToolSegment t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.status = status;
  t.raw_input = std::move(input);
  return t;
}

inline protocol::ToolCallContent text_content(std::string text) {
  return protocol::RegularContent{protocol::acp::ContentBlock::text(std::move(text))};
}

}  // namespace tavik::tui::testing
