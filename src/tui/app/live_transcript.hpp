#pragma once
// The conversation as the interface shows it: finished entries (user prompts, assistant text,
// thinking, tool calls, system lines) and the live segments of the running turn, which are sealed
// into entries as they complete. Pure data; the runner draws it and the session-update
// application changes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/enums.hpp"
#include "protocol/tool_call.hpp"

namespace tavik::tui {

struct ToolView {
  std::string name;
  std::optional<std::string> title;
  protocol::ToolCallStatus status = protocol::ToolCallStatus::Pending;
  protocol::ToolKind kind = protocol::ToolKind::Other;
  std::optional<json::Value> raw_input;
  std::optional<json::Value> raw_output;
  std::optional<std::vector<protocol::ToolCallContent>> content;
};

struct TranscriptItem {
  enum class Kind : std::uint8_t { User, Assistant, Thinking, Tool, System };
  Kind kind = Kind::Assistant;
  std::string id;     // user prompt id, tool call id, or a generated id
  std::string text;   // user or assistant text, thinking text, system line
  std::string level;  // system lines: "info", "error", "compact", ...
  ToolView tool;
  bool thinking_open = false;
};

struct LiveTranscript {
  std::vector<TranscriptItem> entries;
  std::vector<TranscriptItem> segments;
  std::uint64_t revision = 0;
  std::uint64_t next_local_id = 0;

  const TranscriptItem* find_entry(std::string_view id) const;
  std::size_t finished_count() const { return entries.size(); }

  void push_entry(TranscriptItem item);
  void push_user(std::string id, std::string text);
  void push_system(std::string level, std::string text);

  // Extends the last live text segment or starts one.
  void append_text(std::string_view text);
  void thinking_delta(std::string_view text);
  void thinking_end();
  void tool_start(std::string id, ToolView view);
  // Merges the update into the live call, else into a finished one with that id.
  void tool_update(std::string_view id, const std::optional<protocol::ToolCallStatus>& status,
                   const std::optional<std::string>& title,
                   const std::optional<std::vector<protocol::ToolCallContent>>& content,
                   const std::optional<json::Value>& raw_output);

  // Moves the leading complete segments into entries: a text or closed thinking segment that
  // something follows, and a tool call that has ended.
  void flush_sealed_prefix();
  // Moves every live segment into entries (the turn ended); running tool calls end as failed
  // with `failure` when given.
  void seal_all(std::optional<std::string> failure = std::nullopt);
  void clear_segments();
  void reset();
};

bool tool_finished(protocol::ToolCallStatus status);

}  // namespace tavik::tui
