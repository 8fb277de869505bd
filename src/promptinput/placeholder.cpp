#include "promptinput/placeholder.hpp"

#include "platform/json/json.hpp"

namespace tavik::promptinput::prompt_input_placeholder {

std::optional<std::string> empty_composer_hint(std::string_view composer_text,
                                               const std::optional<std::string>& placeholder, bool queue_has_body,
                                               std::uint64_t queued_so_far) {
  if (!composer_text.empty()) return std::nullopt;
  // After a few queued messages the user knows the way back to them; the reminder gives way.
  if (queue_has_body && queued_so_far < 3) return std::string(kQueuedMessagesHint);
  if (placeholder && !placeholder->empty()) return placeholder;
  return std::nullopt;
}

bool is_idle_notification(std::string_view text) {
  // The strict parser: a teammate's message is outside text.
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return false;
  auto type = parsed->find("type");
  return type != parsed->end() && type->is_string() && type->get_ref<const std::string&>() == "idle_notification";
}

std::vector<QueuedMessage> render_placeholder(const std::vector<QueuedMessage>& queue) {
  std::vector<QueuedMessage> others;
  std::vector<QueuedMessage> tasks;
  for (const QueuedMessage& m : queue) {
    if (m.body && is_idle_notification(*m.body)) continue;
    (m.kind == kTaskNotificationKind ? tasks : others).push_back(m);
  }
  if (tasks.size() > 3) {
    const std::size_t folded = tasks.size() - 2;
    tasks.resize(2);
    tasks.push_back(QueuedMessage{std::string(kTaskNotificationKind),
                                  "<task-notification>\n<summary>+" + std::to_string(folded) +
                                      " more tasks completed</summary>\n<status>completed</status>\n</task-notification>"});
  }
  others.insert(others.end(), std::make_move_iterator(tasks.begin()), std::make_move_iterator(tasks.end()));
  return others;
}

}  // namespace tavik::promptinput::prompt_input_placeholder
