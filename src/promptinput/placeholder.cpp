#include "promptinput/placeholder.hpp"

#include "platform/json/json.hpp"
#include "promptinput/paste_flow.hpp"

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

PlaceholderLine placeholder_line(const PlaceholderLineInput& in) {
  PlaceholderLine line;
  if (in.verbatim)
    line.text = in.replacement ? *in.replacement : std::string(in.text);
  else
    line.text = strip_bang_prefix(in.text);
  line.placeholder = in.prefer_alternative && in.alternative_placeholder ? in.alternative_placeholder : in.placeholder;
  line.multiline = line.text.find('\n') != std::string::npos;
  line.quiet = in.queued != 0 || in.held;
  line.queue_shown = in.queued != 0;
  // Commands and the composer's cursor belong to the composer's own keys: neither applies to an
  // input taken as it is, nor while a question holds the keys.
  line.marks_commands = !in.verbatim && !in.shell_mode && !in.held;
  line.focused = !in.verbatim && !in.held && !in.other_field;
  line.agent_foregrounded = in.agent_foregrounded;
  return line;
}

}  // namespace tavik::promptinput::prompt_input_placeholder
