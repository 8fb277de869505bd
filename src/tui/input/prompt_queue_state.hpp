#pragma once
// The interface's side of the prompt queue: prompts submitted while a turn runs wait here, are
// shown above the composer, and start one by one when turns end. (The running turn is offered
// them through the session's queued input, session/queued_input.hpp, which the event loop keeps
// in step.) Ids name a prompt everywhere: the transcript uses them to record a prompt once.
//
// Id forms: "{prefix}-{session}-{unix ms}-{sequence}" with prefix "u-user" for typed prompts and
// "u-internal" for prompts the program submits itself; the sequence is one counter per process.

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "promptinput/prompt_submission.hpp"
#include "protocol/transcript_row.hpp"
#include "tui/input/composer_state.hpp"
#include "tui/input/submission.hpp"

namespace tavik::tui::input {

inline constexpr std::string_view kUserPromptPrefix = "u-user";
inline constexpr std::string_view kInternalPromptPrefix = "u-internal";

struct QueuedPromptLine {
  std::string mode;
  std::optional<std::string> text;  // a line without text stands for no prompt

  friend bool operator==(const QueuedPromptLine&, const QueuedPromptLine&) = default;
};

struct PromptQueueState {
  std::vector<QueuedPromptLine> lines;
  std::vector<promptinput::PromptSubmission> prompts;  // one per line with text, same order
  std::uint64_t queued_count = 0;                      // saturates
  bool held = false;  // an interrupt withdrew a prompt: the end of a turn starts nothing

  bool has_text() const;
};

using Clock = std::chrono::system_clock;
// Reads the clock; tests hand in one of their own.
using ClockReading = std::function<Clock::time_point()>;

std::string ensure_prompt_id(promptinput::PromptSubmission& submission, std::string_view session_id,
                             std::string_view prefix, Clock::time_point now);

// Appends a prompt.
void enqueue_prompt(PromptQueueState& queue, std::string_view composer_mode, promptinput::PromptSubmission submission);

// Queues what the composer holds; with nothing to send the composer is emptied all the same.
void queue_composer_prompt(ComposerState& composer, PromptQueueState& queue, const MentionExpander& expander = {});

// Puts a withdrawn prompt back at the front.
void requeue_prompt_front(PromptQueueState& queue, promptinput::PromptSubmission submission, std::string mode_name);

// Takes the last queued prompt back into the composer; false when none waits.
bool recall_queued_prompt(ComposerState& composer, PromptQueueState& queue);

// Takes the first queued line and, when it has text, its prompt; for the end of a turn. None
// when the queue is empty, held, or the first line has no text.
std::optional<promptinput::PromptSubmission> take_next_queued(PromptQueueState& queue);

// The transcript rows of a recorded prompt: one user row, then one attachment row per directory
// mentioned. Gives the submission its id when it has none.
struct UserMessageRows {
  protocol::UserMessage user;
  std::vector<protocol::AttachmentRow> attachments;
};
// One attachment row per mentioned directory, in order; ids "u-directory-<unix ms>-<position>",
// each row stamped with its own reading of the clock.
std::vector<protocol::AttachmentRow> directory_attachment_rows(
    const std::vector<promptinput::DirectoryMention>& mentions, const ClockReading& clock = Clock::now);
// The user row takes the clock once; each attachment row after it reads it again.
UserMessageRows user_message_rows(promptinput::PromptSubmission& submission, std::string_view session_id, bool internal,
                                  const ClockReading& clock = Clock::now);

}  // namespace tavik::tui::input
