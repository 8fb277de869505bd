#pragma once
// What the composer area says besides the text being typed: a reminder that queued messages can
// be edited, while the user is still new to queueing, else the placeholder of the moment; which
// of the messages waiting for the running turn are shown (idle notices of teammates left out, a
// long run of task notifications folded into one summary); and the composer's view record, the
// text to draw with its placeholder and the few switches the composer's drawing follows.
#include <cstddef>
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

// What the composer's owner gathers before drawing it, in this order. The main composer takes its
// text as typed, so a leading "!" (the shell-mode mark, drawn as the prompt glyph) is not text to
// draw; an input without a shell mode (the Agent View's) takes its text, or the replacement it
// shows in its place, as it is.
struct PlaceholderLineInput {
  std::string_view text;
  std::optional<std::string> replacement;  // drawn instead of `text` when taken as it is
  std::optional<std::string> placeholder;
  std::optional<std::string> alternative_placeholder;
  std::size_t queued = 0;           // the queued messages shown above the composer
  bool verbatim = false;            // the text is taken as it is
  bool shell_mode = false;          // the composer runs shell commands
  bool held = false;                // a question holds the keys
  bool other_field = false;         // a dialog's own text field has the cursor
  bool prefer_alternative = false;  // the composer speaks to an agent: its placeholder wins
  bool agent_foregrounded = false;
};

// The composer's view record.
struct PlaceholderLine {
  std::string text;                        // the text to draw
  std::optional<std::string> placeholder;  // shown while the text is empty
  bool multiline = false;                  // the text to draw holds a line feed
  // Something above the composer wants the eye first: queued messages or a question. The
  // placeholder keeps its own colour all the same.
  bool quiet = false;
  bool queue_shown = false;          // the queued messages are listed above the composer
  bool marks_commands = false;       // a typed slash command is marked as one
  bool focused = false;              // the composer has the cursor
  bool agent_foregrounded = false;  // carried as given

  friend bool operator==(const PlaceholderLine&, const PlaceholderLine&) = default;
};

PlaceholderLine placeholder_line(const PlaceholderLineInput& input);

}  // namespace tavik::promptinput::prompt_input_placeholder
