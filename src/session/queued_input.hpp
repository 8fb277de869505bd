#pragma once
// Input a front end queues for a session while one of the session's turns runs.
//
// The front end pushes each message as the content blocks it wants recorded, carrying the
// queued-input marker (`<tavik-queued-user-input uuid="..." />`, optionally followed by a
// "<tavik-queued-user-model-text>\n" block), so the running turn can record it under its uuid.
// The engine takes every waiting message between two model requests of the running turn (the
// turn's session control); a message no turn took before the turn ended is still waiting, and the
// front end runs it as a turn of its own (after `withdraw`).
//
// One queue per session (`SessionRegistry::queued_input`). The front end that ran a turn calls
// `settle_taken` once that turn is over, whatever its outcome: the messages the turn took are
// answered with that outcome, and everyone waiting on `changed()` wakes up to look again.
//
// Thread safety: any thread may call anything; one mutex, never held across a wait. Waiting on
// `changed()` is for coroutines on the loop thread (see platform/async/condition.hpp).

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/condition.hpp"
#include "protocol/content_block.hpp"
#include "session/prompt_executor.hpp"

namespace tavik::session {

struct QueuedPrompt {
  std::string uuid;
  std::vector<protocol::acp::ContentBlock> blocks;  // the marker among them
};

// What became of a queued message.
struct QueuedPromptFate {
  enum class State : std::uint8_t { Waiting, Taken, Answered, Unknown };
  State state = State::Unknown;
  std::optional<PromptTurnOutcome> outcome;  // set when Answered
};

class QueuedInput {
 public:
  // Queues a message at the back. A uuid already queued (waiting or taken) is refused: false.
  bool push(QueuedPrompt prompt);
  // The running turn takes every waiting message, front first; they count as taken.
  std::vector<QueuedPrompt> take_waiting();
  // The turn that took messages is over: each taken one is answered with `outcome`.
  void settle_taken(const PromptTurnOutcome& outcome);
  // Where the message stands; an answered message is forgotten once its fate was read.
  QueuedPromptFate fate(std::string_view uuid);
  // Removes a message that is still waiting (its sender runs it itself, or gave up). True when it
  // was waiting; a taken message stays with the turn that took it.
  bool withdraw(std::string_view uuid);
  std::size_t waiting_count() const;

  // Bumped on every push, take and settle.
  async::Condition& changed() { return changed_; }

 private:
  struct Entry {
    QueuedPrompt prompt;
    QueuedPromptFate::State state = QueuedPromptFate::State::Waiting;
    std::optional<PromptTurnOutcome> outcome;
  };

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  async::Condition changed_;
};

// The uuid of the first text block that is a complete queued-input marker (prefix
// `<tavik-queued-user-input uuid="` and a closing quote after it); none without one.
std::optional<std::string> queued_marker_uuid(const std::vector<protocol::acp::ContentBlock>& blocks);

}  // namespace tavik::session
