#pragma once
// The live pieces of a running turn, as the interface keeps them until they are sealed into
// finished transcript entries: assistant text, thinking, and tool calls (`ToolSegment`, the one
// record every tool-call renderer draws, live or finished).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/enums.hpp"
#include "protocol/tool_call.hpp"

namespace tavik::tui {

// Same members and order as the protocol's tool-call status and kind.
using ToolSegmentStatus = protocol::ToolCallStatus;
using ToolKind = protocol::ToolKind;

inline bool is_running(ToolSegmentStatus s) {
  return s == ToolSegmentStatus::Pending || s == ToolSegmentStatus::InProgress;
}

struct ToolSegment {
  std::string id;
  std::string name;
  std::optional<std::string> title;
  std::optional<std::vector<protocol::ToolCallContent>> content;
  std::optional<std::vector<protocol::ToolCallLocation>> locations;
  std::optional<json::Value> raw_input;   // a JSON object when present
  std::optional<json::Value> raw_output;  // a JSON object when present
  ToolSegmentStatus status = ToolSegmentStatus::Pending;
  ToolKind kind = ToolKind::Other;
  // When the interface saw the call start, Unix milliseconds by its own clock; none for a call it
  // did not see start (one read back from a transcript).
  std::optional<std::uint64_t> started_at_ms;
  // Lines of output a running shell command has streamed so far, kept apart from its content,
  // which holds only the newest part of it.
  std::uint64_t streamed_lines = 0;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const ToolSegment&, const ToolSegment&);
};

struct TextSegment {
  std::string text;
  // The model's text block ended (a call the transcript does not show came after it): the next
  // text is a block of its own, never joined to this one.
  bool closed = false;
  friend bool operator==(const TextSegment&, const TextSegment&) = default;
};

struct ThinkSegment {
  std::optional<std::uint64_t> ended_at_ms;
  std::string text;
  bool streaming = true;
  friend bool operator==(const ThinkSegment&, const ThinkSegment&) = default;
};

// Alternatives in the order Text, Tool, Think.
using StreamSegment = std::variant<TextSegment, ToolSegment, ThinkSegment>;

}  // namespace tavik::tui
