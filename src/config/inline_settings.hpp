#pragma once
// The `inline` record of the settings files: the height of the inline interface's live viewport,
// how finished tool output is committed to the scrollback, and the limits for output held back
// while a turn streams. Read-only: the program never writes it.

#include <cstdint>
#include <optional>

#include "platform/json/reader.hpp"

namespace tavik::config {

enum class InlineCommitToolOutput { Compact };

struct InlineStreamFlushSettings {
  std::uint64_t max_held_tool_uses = 6;
  std::uint16_t max_held_lines = 12;
  std::uint64_t max_held_ms = 500;

  friend bool operator==(const InlineStreamFlushSettings&, const InlineStreamFlushSettings&) = default;
};

struct InlineUiSettings {
  std::uint16_t viewport_height = 12;
  std::optional<InlineCommitToolOutput> commit_tool_output;
  InlineStreamFlushSettings stream_flush;

  friend bool operator==(const InlineUiSettings&, const InlineUiSettings&) = default;
};

inline constexpr std::uint16_t kMinViewportHeight = 4;
inline constexpr std::uint16_t kMaxViewportHeight = 30;

// Objects (unknown keys skipped) or arrays of the members in declared order (missing trailing
// members take their defaults; a longer array is refused). Null is no value for any member.
// The height's range is not checked here.
json::ReadStatus read_json(const json::Node& n, InlineStreamFlushSettings& out);
json::ReadStatus read_json(const json::Node& n, InlineUiSettings& out);

bool viewport_height_in_range(std::uint16_t height);

}  // namespace tavik::config
