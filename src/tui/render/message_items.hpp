#pragma once
// One finished transcript entry drawn into a rectangle. An assistant entry made of tool calls is
// drawn call by call with the same renderer as live calls; a lone generated image as a bulleted
// block; everything else through the message renderer. Returns the rows used (never more than
// the rectangle's height).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/transcript_row.hpp"
#include "term/buffer.hpp"
#include "tui/render/render_options.hpp"
#include "tui/render/theme.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui {

namespace transcript {

std::uint16_t render_message_items(const protocol::Message& entry, term::Rect area, term::Buffer& buf,
                                   const ThemeStyles& styles, std::uint8_t verbose, bool leading_gap,
                                   const std::optional<std::string>& thinking_key,
                                   const TranscriptRenderOptions& options);

// Whether the entry's drawing follows the blink clock: it names a call still running and is drawn
// through the message renderer (the call-by-call road draws a finished entry's calls as ended).
bool follows_blink_clock(const protocol::Message& entry);

// Whether the visible-thinking key hides block `index` of entry `id`.
bool is_thinking_hidden(const std::optional<std::string>& key, std::string_view id, std::size_t index);

// A finished tool-use block as the record the tool-call renderer draws; none when the block never
// went through the live protocol or names a hidden tool.
std::optional<ToolSegment> tool_call_view(const protocol::AssistantToolUseBlock& block, bool finished);

// The tool kind of a tool name.
ToolKind tool_kind_of(std::string_view name);

}  // namespace transcript

namespace render::streaming {
// A thinking text beside a "·" (its first line and an expand hint in the compact view). With
// `draw` false only the height is computed.
std::uint16_t render_thinking_rows(std::string_view text, term::Rect area, term::Buffer& buf, const ThemeStyles& styles,
                                   std::uint8_t verbose, bool draw);
}  // namespace render::streaming

}  // namespace tavik::tui
