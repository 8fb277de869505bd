#pragma once
// Conversation compaction as the provider layer sees it: the texts of a summary exchange (the
// summariser's instructions, the conversation rendered for it, the message that carries the
// summary back into the conversation) and the one-operation compactor interface the session
// holds its compactors behind (a summariser that asks a model, or a remote compaction endpoint).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/request.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::api {

// What a compactor's summary message says about the session around the summary.
struct CompactionOptions {
  std::optional<std::string> transcript_path;  // the full transcript, offered for details
  bool continue_without_questions = false;
  bool recent_messages_preserved = false;
  bool proactive_mode = false;
  // How many tokens of the user's own texts the compacted conversation may quote beside the
  // summary; none: the compactor's standing budget. A small window gets a small quote, or the
  // quote alone would fill it again.
  std::optional<std::uint64_t> quoted_user_tokens;
};

namespace compact {

// The summary request's instructions: a tool ban, the task, how to analyse, the nine summary
// sections with an example, then (when `instructions` is not blank) "Additional Instructions:"
// with the trimmed instructions, and a closing reminder. Never ends with a line break.
std::string summary_prompt(std::optional<std::string_view> instructions = std::nullopt);

// The conversation as plain text for a summariser: one "[User|Assistant|System]: ..." entry per
// block that has something to show, each followed by a blank line; long blocks cut, the whole
// kept to its last 60000 bytes. Runtime-context messages are left out.
std::string render_for_summary(const std::vector<ModelMessage>& messages);

// The first "<tag>" and the first "</tag>" after it, as byte offsets.
struct TagBlock {
  std::size_t outer_start = 0;
  std::size_t inner_start = 0;
  std::size_t inner_end = 0;
  std::size_t outer_end = 0;
  friend bool operator==(const TagBlock&, const TagBlock&) = default;
};
std::optional<TagBlock> find_tag_block(std::string_view text, std::string_view tag);

// The text of the user message that carries a summary into the new conversation: the model's
// analysis dropped, its summary block unwrapped, wrapped in the history-summary element, with
// the notes `options` ask for after it.
std::string summary_message(std::string_view summary, const CompactionOptions& options);

// Whether `text` is such a message's text: the summary of an earlier compaction.
bool is_summary_text(std::string_view text);

}  // namespace compact

// Rewrites a conversation into a shorter one that still reads as a coherent conversation: the
// last 2 x `keep` messages unchanged, the part before them represented as the compactor
// decides. The list given is never changed; failures are ModelClientErrors ("too few messages
// to compact" before any request when fewer than 2 x `keep` + 2 messages are given).
class ConversationCompactor {
 public:
  virtual ~ConversationCompactor() = default;
  virtual async::Task<ModelResult<std::vector<ModelMessage>>> compact(const std::vector<ModelMessage>& messages,
                                                                      std::optional<std::string> system_prompt,
                                                                      std::uint32_t keep,
                                                                      std::optional<std::string> instructions,
                                                                      CompactionOptions options) const = 0;
};

using SharedCompactor = std::shared_ptr<const ConversationCompactor>;

}  // namespace tavik::api
