#include "coordinator/teammate_intake.hpp"

#include <algorithm>
#include <iterator>

#include "coordinator/teammate_tasks.hpp"
#include "permissions/permission_mode.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"

namespace tavik::coordinator::teammates {

namespace {

constexpr std::string_view kTarget = "tavik_coordinator::teammate";

// Every key of the document once: a repeated key makes the text no answer at all.
bool keys_unique(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return false;
  const json::Node root(doc->root(), &doc->positions());
  const auto* keys = root.source_keys();
  if (!keys) return true;
  for (std::size_t i = 0; i < keys->size(); ++i) {
    for (std::size_t j = i + 1; j < keys->size(); ++j) {
      if ((*keys)[i].key == (*keys)[j].key) return false;
    }
  }
  return true;
}

std::optional<std::string> text_or_absent(const json::Value& v, bool& ok) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) ok = false;
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

}  // namespace

std::optional<PlanApprovalAnswer> parse_plan_approval_response(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  const json::Value& v = *parsed;
  json::Value type, request_id, approved, mode = nullptr, feedback = nullptr;
  if (v.is_array()) {
    if (v.size() != 5) return std::nullopt;
    type = v[0], request_id = v[1], approved = v[2], mode = v[3], feedback = v[4];
  } else if (v.is_object()) {
    if (!keys_unique(text)) return std::nullopt;
    auto get = [&](const char* key, json::Value& out) {
      auto it = v.find(key);
      if (it != v.end()) out = *it;
    };
    get("type", type), get("requestId", request_id), get("approved", approved), get("permissionMode", mode),
        get("feedback", feedback);
  } else {
    return std::nullopt;
  }
  if (!type.is_string() || type.get_ref<const std::string&>() != "plan_approval_response") return std::nullopt;
  if (!request_id.is_string() || !approved.is_boolean()) return std::nullopt;
  bool ok = true;
  PlanApprovalAnswer answer{request_id.get<std::string>(), approved.get<bool>(), text_or_absent(mode, ok),
                            text_or_absent(feedback, ok)};
  if (!ok) return std::nullopt;
  return answer;
}

std::string plan_approval_response_text(bool approved, std::string_view feedback, std::string_view permission_mode,
                                        std::string_view request_id) {
  json::Value doc = json::Value::object();
  doc["approved"] = approved;
  doc["feedback"] = std::string(feedback);
  doc["permissionMode"] = std::string(permission_mode);
  doc["requestId"] = std::string(request_id);
  doc["type"] = "plan_approval_response";
  return json::dump(doc);
}

Status answer_plan_as_lead(const TaskSnapshot& task, bool approved, std::string_view feedback,
                           std::string_view permission_mode) {
  const auto* detail = std::get_if<TeammateTaskDetail>(&task.detail);
  const auto request = outstanding_plan_request(task);
  if (!detail || !detail->awaiting_plan_approval || !request || is_terminal(task.status))
    return Error("task " + task.id + " is not waiting for plan approval");
  return tasks::append_to_inbox(detail->team_name, detail->agent_name,
                                tasks::new_mailbox_message(std::string(tasks::kTeamLead),
                                                           plan_approval_response_text(approved, feedback,
                                                                                       permission_mode, *request),
                                                           approved ? "plan approved" : "plan rejected"));
}

std::string known_mode_or_default(std::string_view mode) {
  const auto known = permissions::permission_mode_from_name(mode);
  // "bubble" is the engine's own relay mode, not one a teammate is given.
  if (!known || *known == permissions::PermissionMode::Bubble) return "default";
  return std::string(permissions::permission_mode_name(*known));
}

namespace {

// How much a mode lets a teammate do without a question, least first.
int mode_rank(std::string_view mode) {
  static constexpr std::string_view kOrder[] = {"plan", "dontAsk", "default", "acceptEdits", "auto", "bypassPermissions"};
  for (int i = 0; i < static_cast<int>(std::size(kOrder)); ++i) {
    if (kOrder[i] == mode) return i;
  }
  return 2;  // known_mode_or_default gives nothing else
}

}  // namespace

// The mode an approval names is an access right, and the answer's text is not to be trusted
// with it: taken as written, an answer naming "bypassPermissions" while the lead itself runs in
// "default" would let the teammate run every tool without the question its lead is still asked,
// and a name the permission layer does not know would leave the teammate in a mode no rule checks.
// So an unknown name fails closed to "default", and no mode goes above the lead's own.
std::string teammate_mode(std::string_view requested, std::string_view lead_mode) {
  std::string mode = known_mode_or_default(requested);
  std::string lead = known_mode_or_default(lead_mode);
  return mode_rank(mode) <= mode_rank(lead) ? mode : lead;
}

std::optional<Intake> mailbox_intake(TaskRegistry& registry, std::string_view task_id, std::string_view team,
                                     std::string_view name, const TaskSnapshot& snapshot, std::string_view lead_mode) {
  // Only the message acted on this cycle is marked read; the others wait for the next cycles.
  auto taken = tasks::take_unread(team, name, {}, 1);
  if (!taken || taken->empty()) return std::nullopt;
  const tasks::MailboxMessage& message = taken->front();
  const auto answer = parse_plan_approval_response(message.text);
  if (!answer) return Intake{message.text, std::nullopt};

  const auto* detail = std::get_if<TeammateTaskDetail>(&snapshot.detail);
  const bool from_lead = message.from == tasks::kTeamLead;
  const bool waiting = detail && detail->awaiting_plan_approval;
  const bool this_request = outstanding_plan_request(snapshot) == answer->request_id;
  // An answer counts only when the lead gave it to the very request the teammate waits on. One
  // naming another request (an earlier plan, since replaced by a later ExitPlanMode) or arriving
  // while no request waits (the plan was answered already, or is being revised after a rejection)
  // would otherwise approve a plan the lead never saw and switch the teammate's mode for it.
  if (!from_lead || !waiting || !this_request) {
    log::warn(kTarget, "plan approval answer set aside",
              {{"from", message.from}, {"request_id", answer->request_id}, {"teammate", std::string(name)},
               {"waiting", waiting ? "true" : "false"}});
    return std::nullopt;
  }
  set_teammate_awaiting_plan_approval(registry, task_id, false);
  const std::string head = "Your plan approval request " + answer->request_id;
  const std::string original = detail ? "\n\nOriginal task:\n" + detail->prompt : std::string();
  if (answer->approved) {
    // Never the answer's text as given: a teammate must not be raised above its lead (see
    // teammate_mode), in the registry or in its team file.
    const std::string mode = teammate_mode(answer->permission_mode.value_or("default"), lead_mode);
    set_teammate_permission_mode(registry, task_id, mode);
    (void)tasks::set_member_mode(team, name, mode);
    return Intake{head + " was approved. Proceed with implementation." + original, mode};
  }
  const std::string feedback = answer->feedback.value_or("Please revise your plan.");
  return Intake{head + " was rejected. Revise the plan and call ExitPlanMode again.\n\nFeedback: " + feedback + original,
                std::nullopt};
}

std::optional<std::string> claim_task_prompt(std::string_view list_id, std::string_view name) {
  auto listed = tasks::list_tasks(list_id);
  if (!listed) return std::nullopt;
  std::vector<std::string> open;
  for (const auto& task : *listed) {
    if (task.status != tasks::TaskListStatus::Completed) open.push_back(task.id);
  }
  auto blocked = [&](const tasks::Task& task) {
    for (const auto& id : task.blocked_by) {
      if (std::find(open.begin(), open.end(), id) != open.end()) return true;
    }
    return false;
  };
  auto pick = [&](bool own) -> const tasks::Task* {
    for (const auto& task : *listed) {
      if (task.status != tasks::TaskListStatus::Pending || blocked(task)) continue;
      if (own ? task.owner == name : !task.owner) return &task;
    }
    return nullptr;
  };
  const tasks::Task* chosen = pick(true);
  if (!chosen) chosen = pick(false);
  if (!chosen) return std::nullopt;
  // A task deleted since the listing still gives the prompt, made from the task as listed; only
  // a task somebody else took first (or a store error) gives none.
  auto claimed = tasks::claim_task(list_id, chosen->id, name);
  if (!claimed || *claimed == tasks::ClaimOutcome::Taken) return std::nullopt;
  std::string prompt = "Complete all open tasks. Start with task #" + chosen->id + ":\n\n" + chosen->subject;
  if (!text::trim(chosen->description).empty()) prompt += "\n\n" + chosen->description;
  return prompt;
}

}  // namespace tavik::coordinator::teammates
