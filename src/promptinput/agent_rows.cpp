/*
 * Builds the two kinds of transcript row for an agent, each taking over the caller's id and text.
 */
#include "promptinput/agent_rows.hpp"

#include <chrono>
#include <utility>

#include "types/time_format.hpp"

namespace tavik::promptinput::agent_rows {

namespace {

// The system clock can be set back, so a later row may carry an earlier time.
std::string now_text() { return time_format::format_iso8601_utc(std::chrono::system_clock::now()); }

}  // namespace

protocol::Message assistant_text_row(std::string id, std::string text) {
  protocol::AssistantMessage row;
  row.uuid = std::move(id);
  row.timestamp = now_text();
  row.message.content.push_back(protocol::AssistantTextBlock{std::move(text)});
  return protocol::Message(std::move(row));
}

protocol::Message agent_tool_row(std::string id, std::string text) {
  protocol::SystemMessage row;
  row.uuid = std::move(id);
  row.timestamp = now_text();
  row.subtype = "agent_tool";
  row.content = std::move(text);
  return protocol::Message(std::move(row));
}

}  // namespace tavik::promptinput::agent_rows
