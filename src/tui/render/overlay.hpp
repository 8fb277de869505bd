#pragma once
// The live part of a running turn drawn below the finished transcript, in the look of finished
// entries: assistant text as a message, thinking beside "·", each tool call through the tool-call
// renderer, and a run of read/search calls as one group. Called once to measure (`draw` false,
// into a scratch buffer) and once to draw.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"
#include "term/buffer.hpp"
#include "tui/render/render_options.hpp"
#include "tui/render/theme.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui {

struct OverlayText {
  std::string_view text;
};
struct OverlayThinking {
  const ThinkSegment* segment;
};
struct OverlaySingleTool {
  const ToolSegment* tool;
};
struct OverlayMember {
  enum class Kind : std::uint8_t { Tool, Thinking, BlankText } kind;
  const StreamSegment* segment;
};
struct OverlayCollapsed {
  std::vector<const ToolSegment*> tools;
  std::vector<OverlayMember> members;
};
using OverlayItem = std::variant<OverlayText, OverlayThinking, OverlaySingleTool, OverlayCollapsed>;

namespace transcript {
std::vector<OverlayItem> build_overlay_items(const std::vector<StreamSegment>& segments);
bool is_collapsible_tool(const ToolSegment& tool);
// The input as a JSON object (sorted keys), or null.
json::Value tool_input_value(const ToolSegment& tool);
}  // namespace transcript

namespace render::streaming {
std::uint16_t render_streaming_overlay(const std::vector<StreamSegment>& segments, term::Rect area, term::Buffer& buf,
                                       const ThemeStyles& styles, std::uint8_t verbose, bool draw, bool content_above,
                                       const TranscriptRenderOptions& options);
}  // namespace render::streaming

}  // namespace tavik::tui
