#pragma once
// What the empty composer says besides the text being typed: a reminder that queued messages can
// be edited, while the user is still new to queueing, else the placeholder of the moment; and
// which of the messages waiting for the running turn are shown (idle notices of teammates left
// out, a long run of task notifications folded into one summary).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::promptinput::prompt_input_placeholder {

inline constexpr std::string_view kQueuedMessagesHint = "Press up to edit queued messages";
inline constexpr std::string_view kTaskNotificationKind = "task-notification";

// One message waiting for the running turn: a prompt the user queued, a teammate's message (its
// body the message as JSON) or a task notification (kind "task-notification", body the block).
struct QueuedMessage {
  std::string kind;
  std::optional<std::string> body;

  friend bool operator==(const QueuedMessage&, const QueuedMessage&) = default;
};

// Whether the text is one JSON object whose "type" is the string "idle_notification".
bool is_idle_notification(std::string_view text);

// The queue as shown: idle notices dropped; the other messages in order, then the task
// notifications, of which only the first two and a "+M more tasks completed" summary are kept
// when there are more than three.
std::vector<QueuedMessage> render_placeholder(const std::vector<QueuedMessage>& queue);

// The hint line of an empty composer, the first rule that applies: none while there is text; the
// queued-messages hint while a message waits and fewer than three were queued in the session;
// the placeholder when it is there and not empty; else none.
std::optional<std::string> empty_composer_hint(std::string_view composer_text,
                                               const std::optional<std::string>& placeholder, bool queue_has_body,
                                               std::uint64_t queued_so_far);

}  // namespace tavik::promptinput::prompt_input_placeholder
