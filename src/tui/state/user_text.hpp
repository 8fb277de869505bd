#pragma once
// Small questions about user and streamed text: which kind of user row a text is (by its tags),
// the content of a top-level tagged element, the visible part of streamed text, and a tool
// result flattened to one text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/transcript_blocks.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui {

enum class UserTextClass : std::uint8_t {
  HiddenNoContent,
  HiddenTick,
  HiddenLocalCommandCaveat,
  BashOutput,
  LocalCommandOutput,
  Interrupted,
  GitHubWebhookDeferred,
  BashInput,
  Command,
  MemoryInput,
  Teammate,
  TaskNotification,
  ResourceUpdates,
  ForkBoilerplateDeferred,
  CrossSessionDeferred,
  Channel,
  Prompt,
};

namespace user_text {

UserTextClass classify_user_text(std::string_view text);
// The content of the first top-level <tag ...>content</tag> element with non-empty content.
std::optional<std::string> extract_tag_content(std::string_view text, std::string_view tag);

}  // namespace user_text

namespace streaming {
// The live Text segments joined, without the system-reminder blocks at their start; absent when
// nothing visible remains.
std::optional<std::string> strip_system_reminders(const std::vector<StreamSegment>& segments);
}  // namespace streaming

// A tool result's content as one text: a plain text as is, a list element by element (a "text"
// string, or the element's compact JSON), joined with line feeds.
std::string message_plain_text(const protocol::ToolResultContent& content);

inline std::string_view default_image_media_type() { return "image/png"; }

}  // namespace tavik::tui
