/*
 * Gathers text that arrives outside the user's typing (channel and teammate messages, task
 * notifications, escalations) and joins it into one text once no prompt is queued. Messages leave
 * the app's lists when taken, whereas notices are read from their registries and SentNotices
 * remembers by id which went out. When a turn fails to deliver, leave_for_retry forgets the ids it
 * carried, so a later take_background_notices can return them again.
 */
#include "tui/runner/channel_delivery.hpp"

#include <iterator>
#include <utility>

#include "coordinator/task_notification.hpp"
#include "platform/text/join.hpp"

namespace tavik::tui::runner {

void collect_channel_messages(App& app, mcp::McpClient* client) {
  if (client == nullptr) return;
  auto drained = client->drain_channel_notifications();
  app.pending_channel_messages.insert(app.pending_channel_messages.end(), std::make_move_iterator(drained.begin()),
                                      std::make_move_iterator(drained.end()));
}

std::optional<std::string> take_channel_delivery(App& app) {
  if ((app.pending_channel_messages.empty() && app.pending_teammate_messages.empty()) || !app.queued_prompts.empty())
    return std::nullopt;
  // The exchange empties both lists, so each message is handed out once and the caller must not
  // drop the text. Channel messages come before teammate ones.
  std::vector<std::string> texts = std::exchange(app.pending_channel_messages, {});
  for (auto& message : std::exchange(app.pending_teammate_messages, {})) texts.push_back(std::move(message));
  return text::join(texts, "\n\n");
}

std::optional<std::string> take_background_notices(App& app, const coordinator::TaskRegistry* registry,
                                                   const coordinator::EscalationRegistry* escalations,
                                                   SentNotices& sent) {
  // This must precede the loops: an id marked in `sent` without its text being returned would be
  // skipped by later calls.
  if (!app.queued_prompts.empty()) return std::nullopt;
  std::vector<std::string> fresh;
  if (registry != nullptr) {
    for (auto& n : coordinator::render_task_notifications(*registry)) {
      // Only a new id makes the insertion succeed: with a in sent.tasks and a and b rendered, b's
      // text alone is added.
      if (sent.tasks.insert(n.task_id).second) fresh.push_back(std::move(n.text));
    }
  }
  if (escalations != nullptr) {
    for (auto& [id, text] : escalations->pending_messages()) {
      if (sent.escalations.insert(id).second) fresh.push_back(std::move(text));
    }
  }
  if (fresh.empty()) return std::nullopt;
  return text::join(fresh, "\n\n");
}

std::set<std::string> due_notice_tasks(const coordinator::TaskRegistry* registry) {
  std::set<std::string> ids;
  if (registry != nullptr)
    for (auto& n : coordinator::render_task_notifications(*registry)) ids.insert(std::move(n.task_id));
  return ids;
}

CarriedNotices carried_notices(const coordinator::TaskRegistry* registry,
                               const coordinator::EscalationRegistry* escalations) {
  CarriedNotices out;
  if (registry != nullptr)
    for (auto& n : coordinator::render_task_notifications(*registry)) out.tasks.push_back(std::move(n.task_id));
  if (escalations != nullptr)
    for (auto& [id, text] : escalations->pending_messages()) out.escalations.push_back(std::move(id));
  return out;
}

bool leave_for_retry(SentNotices& sent, const CarriedNotices& carried,
                     const std::optional<session::PromptTurnOutcome>& outcome) {
  // A missing outcome counts as undelivered, so the carried ids are released.
  if (carried.empty() || (outcome && session::delivered_what_it_carried(*outcome))) return false;
  for (const auto& id : carried.tasks) sent.tasks.erase(id);
  for (const auto& id : carried.escalations) sent.escalations.erase(id);
  return true;
}

std::vector<std::string> waiting_notices(const coordinator::TaskRegistry* registry, const SentNotices& sent,
                                         const std::set<std::string>& carried) {
  std::vector<std::string> out;
  if (registry == nullptr) return out;
  // Only reads `sent`, so a notice listed here can still be taken later.
  for (auto& n : coordinator::render_task_notifications(*registry))
    if (!sent.tasks.contains(n.task_id) && !carried.contains(n.task_id)) out.push_back(std::move(n.text));
  return out;
}

}  // namespace tavik::tui::runner
