#pragma once
// The store shared between the interface and a running turn for prompts typed while that turn
// runs. The interface appends a copy of each queued prompt (carrying its id); the turn drains
// them all into user messages whenever it takes queued input, and records their ids as consumed
// so the interface can drop them from its own queue instead of running them again.
//
// Each member has its own mutex and no operation holds two at once, so the interface thread and
// the turn's task never wait on each other for more than one short step.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "promptinput/prompt_submission.hpp"
#include "protocol/transcript_blocks.hpp"

namespace tavik::promptinput {

// One queued prompt as the model gets it. `flag` is never set by this source.
struct QueuedUserMessage {
  std::vector<protocol::UserContentBlock> blocks;
  bool flag = false;

  friend bool operator==(const QueuedUserMessage&, const QueuedUserMessage&) = default;
};

inline constexpr std::string_view kQueuedModelTextMarker = "<tavik-queued-user-model-text>";

class PromptQueue {
 public:
  void set_session_id(std::string id);
  std::string session_id() const;

  // Appends a prompt at the back (the dispatch gives it an id first).
  void push_back(PromptSubmission submission);

  // Empties the pending prompts; the session id and the consumed ids stay.
  void clear();

  // Removes every pending prompt with the submission's id, keeping the order of the others, and
  // forgets that id as consumed. A submission without an id changes nothing.
  void remove_by_id(const PromptSubmission& submission);

  // Takes every pending prompt, front first. A prompt without an id is dropped; each other one
  // becomes one message and its id is recorded as consumed.
  std::vector<QueuedUserMessage> drain();

  // Hands the consumed ids to the caller, leaving none.
  std::unordered_set<std::string> take_consumed_ids();

  std::size_t pending_count() const;

 private:
  mutable std::mutex session_mutex_;
  std::string session_id_;
  mutable std::mutex pending_mutex_;
  std::deque<PromptSubmission> pending_;
  mutable std::mutex consumed_mutex_;
  std::unordered_set<std::string> consumed_ids_;
};

using SharedPromptQueue = std::shared_ptr<PromptQueue>;

// The image block of a stored image: base64 source, "image/png" when the paste has no media type.
protocol::UserContentBlock image_block(const protocol::StoredPastedContent& image);

}  // namespace tavik::promptinput
