/*
 * Turns the unread messages in the lead's inbox into labelled rows of the App's queue. A refresh
 * first empties the list when nothing can be waiting, then notices a change of inbox. The inbox is
 * read only when the change check answers true, and each reading rebuilds the whole list.
 */
#include "tui/runner/teammate_queue.hpp"

#include "engine-core/prompt/teammate_mailbox.hpp"
#include "messages/teammate_messages.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner {

namespace tm = messages::teammate_messages;

std::string teammate_queue_label(const tasks::MailboxMessage& message) {
  const auto display = tm::display_for_block(
      tm::TeammateMessageBlock{message.from, std::string(text::trim(message.text)), message.color, message.summary},
      false);
  std::string label;
  if (display) {
    const auto lines = tm::teammate_message_lines({*display}, messages::NodeStyles{});
    if (!lines.empty())
      for (const auto& span : lines.front().spans) label += span.content;
  }
  // Without a display, or with no text in its first line, a message from bob still gets the
  // heading "@bob❯".
  if (label.empty()) label = "@" + message.from + "\u276F";
  const auto* plain = display ? std::get_if<tm::Plain>(&*display) : nullptr;
  if (plain && !plain->message.summary) {
    const std::string_view body = text::trim(message.text);
    // A body of one line has no line break, so `find` gives npos and `substr` keeps it whole.
    label += " " + std::string(body.substr(0, body.find('\n')));
  }
  return label;
}

void refresh_teammate_queue(App& app, TeammateQueueWatch& watch, const std::optional<std::filesystem::path>& inbox,
                            bool turn_running) {
  if (!turn_running || !inbox) {
    app.queued_teammate_messages.clear();
    watch.inbox.reset();
    watch.check.forget();
    return;
  }
  if (watch.inbox != inbox) {
    watch.inbox = inbox;
    // What was remembered belongs to the former inbox and must not decide whether the new one is
    // read.
    watch.check.forget();
  }
  if (!watch.check.look(*inbox)) return;
  app.queued_teammate_messages.clear();
  for (const auto& m : engine::teammate_mailbox::unread_for_model(*inbox))
    app.queued_teammate_messages.push_back({teammate_queue_label(m), m.text});
}

}  // namespace tavik::tui::runner
