#pragma once
// An assistant row as plain text, one piece per content block, for features that hand a
// transcript to a model or a hook ("Assistant: ..." lines). Thinking is never included.
//
//   AssistantPlainText it(row.message.content);
//   while (auto piece = it.next()) lines.push_back(*piece);   // joined by the caller with "\n"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/transcript_blocks.hpp"

namespace tavik::tui {

class AssistantPlainText {
 public:
  explicit AssistantPlainText(const std::vector<protocol::AssistantContentBlock>& blocks) : blocks_(blocks) {}
  // The next block's text, or none after the last block.
  std::optional<std::string> next();

 private:
  const std::vector<protocol::AssistantContentBlock>& blocks_;
  std::size_t at_ = 0;
};

inline AssistantPlainText transcript_to_plain_text(const std::vector<protocol::AssistantContentBlock>& blocks) {
  return AssistantPlainText(blocks);
}

// The text of one block: the text itself, "[thinking]", "[redacted thinking]",
// "Tool use <name>: <compact input>", "[generated image]"; none for a block of another kind.
std::optional<std::string> assistant_block_plain_text(const protocol::AssistantContentBlock& block);

}  // namespace tavik::tui
