#pragma once
// The short notes the model gets between two requests of one prompt about what changed since it
// last looked: a planning phase that ended, plan mode still in force, the calendar date, skills
// that became available, instruction files queued for it, messages from teammates, and task
// tools it has neglected. Each note is a user message
// of its own holding one system-reminder text block. The pass is a pure function of its input; what it must remember
// comes back as an update the caller writes into the session's attachment state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/request.hpp"
#include "engine-core/prompt/teammate_mailbox.hpp"

namespace tavik::engine::attachments {

// What the model has already been told in one session. Kept in memory only: a session opened
// again starts over.
struct SessionAttachmentState {
  std::optional<std::uint64_t> plan_reminder_at;   // request index of the last plan-mode reminder
  std::optional<std::uint64_t> task_tool_used_at;  // request index of the last TaskCreate/TaskUpdate
  std::optional<std::uint64_t> task_reminder_at;   // request index of the last task-tools reminder
  std::vector<std::string> announced_skills;
  std::optional<std::string> last_date;
  std::optional<std::string> approved_plan;  // shown with the notice that planning ended
  std::uint64_t plan_reminder_count = 0;     // reminders of the current planning phase
  bool plan_exit_notice = false;             // planning ended and the model has not been told
  bool plan_reentry = false;                 // planning ended once; the next phase starts with a notice
  std::string mode = "default";              // the session's permission mode
};

struct SkillListing {
  std::string name;
  std::string description;
};

struct NestedInstructions {
  std::string path;
  std::string content;
};

struct AttachmentInput {
  SessionAttachmentState state;
  std::uint64_t request_index = 0;  // the coming request's index within the prompt (first is 0)
  std::string today;                // "YYYY-MM-DD", a UTC date
  std::vector<SkillListing> skill_entries;
  std::vector<NestedInstructions> nested_memory_triggers;
  bool has_task_tools = false;
  std::string task_list_summary;
  std::vector<teammate_mailbox::MailboxMessage> teammate_messages;  // drained from the lead's inbox
};

struct AttachmentUpdate {
  std::optional<std::uint64_t> plan_reminder_at;
  std::optional<std::uint64_t> task_reminder_at;
  std::vector<std::string> announced_skills;
  std::optional<std::string> new_date;
  bool clear_plan_exit_notice = false;
  bool clear_plan_reentry = false;

  // Folds one producer's update into the pass's total.
  static void merge(AttachmentUpdate& total, AttachmentUpdate part);
};

struct Attachments {
  std::vector<api::ModelMessage> messages;
  AttachmentUpdate update;
};

// Skills listed by name in one note; the rest are counted.
inline constexpr std::size_t kMaxListedSkills = 15;
// Requests without a task tool (and since the last reminder) before the model is reminded.
inline constexpr std::uint64_t kTaskReminderInterval = 10;
// Requests between two plan-mode reminders; every this many reminders one is the full text.
inline constexpr std::uint64_t kPlanReminderInterval = 5;

// The fixed plan-mode texts.
extern const std::string_view kPlanReentryNotice;
extern const std::string_view kPlanModeFullReminder;
extern const std::string_view kPlanModeShortReminder;

// One user message whose only block is "<system-reminder>\n" + text + "\n</system-reminder>".
api::ModelMessage system_reminder_message(std::string_view text);

// Once, after the mode has left "plan": planning is over, with the approved plan when there is one.
Attachments plan_mode_exit(const AttachmentInput& input);
// While the mode is "plan", at most once in five requests: the full instructions on the first of
// every five reminders, the short form in between, after a re-entry notice when planning starts
// again.
Attachments plan_mode_reminders(const AttachmentInput& input);
Attachments date_change(const AttachmentInput& input);
Attachments skill_listing(const AttachmentInput& input);
Attachments nested_memory_contents(const AttachmentInput& input);
// One note holding every drained teammate message.
Attachments teammate_messages(const AttachmentInput& input);
Attachments task_tools_reminder(const AttachmentInput& input);

// Every producer in its fixed order, messages appended and updates merged.
Attachments build_turn_attachments(const AttachmentInput& input);

// Writes an update into a state the way the session registry does (tests and in-memory callers).
void apply_update(SessionAttachmentState& state, const AttachmentUpdate& update);

// Today's date in UTC, "YYYY-MM-DD".
std::string utc_today();

}  // namespace tavik::engine::attachments
