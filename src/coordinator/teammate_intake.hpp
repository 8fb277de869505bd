#pragma once
// Where an idle teammate finds its next piece of work besides its queue: its inbox (one unread
// message per cycle; a plan approval answer from the lead ends the wait for it and may switch
// the teammate's mode) and its team's task list (the first pending, unblocked task it owns or
// nobody owns, claimed under the list's lock so that every task gets one owner).

#include <optional>
#include <string>
#include <string_view>

#include "coordinator/task_registry.hpp"
#include "platform/base/error.hpp"

namespace tavik::coordinator::teammates {

struct PlanApprovalAnswer {
  std::string request_id;
  bool approved = false;
  std::optional<std::string> permission_mode;
  std::optional<std::string> feedback;
};

// A "plan_approval_response" document (an object, or an array of its five values in order);
// nothing for any other text.
std::optional<PlanApprovalAnswer> parse_plan_approval_response(std::string_view text);

// The compact "plan_approval_response" object the lead's own interface sends.
std::string plan_approval_response_text(bool approved, std::string_view feedback, std::string_view permission_mode,
                                        std::string_view request_id);

// The lead's answer to the plan the teammate `task` waits on, put in the teammate's inbox as the
// lead's message naming that request; the teammate takes it as any answer of the lead's. It names
// the outstanding request rather than a fixed id: the teammate sets aside an answer to any other
// request, so one it cannot match would leave it waiting for good. Its queue is not used: any
// teammate can write there, and a queued text is read as a prompt, not as an answer. Refused when
// the teammate waits on no plan.
Status answer_plan_as_lead(const TaskSnapshot& task, bool approved, std::string_view feedback,
                           std::string_view permission_mode);

// The mode a teammate may run in: a known permission mode, else "default".
std::string known_mode_or_default(std::string_view mode);

// The mode a teammate runs in: the known mode asked for (else "default"), never above the lead's
// own mode (an unknown one counts as "default"): asked above it, the lead's mode. From least to
// most allowed: plan, dontAsk, default, acceptEdits, auto, bypassPermissions.
std::string teammate_mode(std::string_view requested, std::string_view lead_mode);

struct Intake {
  std::string prompt;
  std::optional<std::string> mode;  // set when a plan approval switched it
};

// Takes the first unread message of the teammate's inbox (the rest stay unread). A plan approval
// answer counts only when it comes from the lead, while the teammate waits for one, and names the
// request it sent; any other such answer is set aside (read, not acted upon). The mode an approval
// names is held to `lead_mode` (teammate_mode).
std::optional<Intake> mailbox_intake(TaskRegistry& registry, std::string_view task_id, std::string_view team,
                                     std::string_view name, const TaskSnapshot& snapshot, std::string_view lead_mode);

// Claims a task of `list_id` for `name` and answers its prompt; nothing when there is none to take.
std::optional<std::string> claim_task_prompt(std::string_view list_id, std::string_view name);

}  // namespace tavik::coordinator::teammates
