/*
 * Turns assistant content blocks into text pieces, with next() moving a cursor over a vector it
 * holds only by reference, so that vector must outlive the iterator.
 */
#include "tui/state/plain_text.hpp"

#include "platform/json/json.hpp"

namespace tavik::tui {

std::optional<std::string> assistant_block_plain_text(const protocol::AssistantContentBlock& block) {
  using namespace protocol;
  return std::visit(
      Overloaded{
          [](const AssistantTextBlock& b) -> std::optional<std::string> { return b.text; },
          [](const AssistantThinkingBlock&) -> std::optional<std::string> { return "[thinking]"; },
          [](const AssistantRedactedThinkingBlock&) -> std::optional<std::string> { return "[redacted thinking]"; },
          [](const AssistantToolUseBlock& b) -> std::optional<std::string> {
            return "Tool use " + b.name + ": " + json::dump(b.input);
          },
          [](const AssistantGeneratedImageBlock&) -> std::optional<std::string> { return "[generated image]"; },
          // A block kind the row reader did not know has no text to offer; it is skipped.
          [](const AssistantOtherBlock&) -> std::optional<std::string> { return std::nullopt; }},
      block.value);
}

std::optional<std::string> AssistantPlainText::next() {
  while (at_ < blocks_.size()) {
    // The cursor moves before the result is tested, so a skipped block is not visited again. An
    // empty text block still yields an empty string, because only nullopt counts as nothing to
    // offer.
    if (auto text = assistant_block_plain_text(blocks_[at_++])) return text;
  }
  return std::nullopt;
}

}  // namespace tavik::tui
