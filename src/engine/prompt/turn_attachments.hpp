#pragma once
// The short notes the model gets between two requests of one prompt about what changed since it
// last looked: the calendar date, skills that became available, instruction files queued for
// it, and task tools it has neglected. Each note is a user message of its own holding one
// system-reminder text block. The pass is a pure function of its input; what it must remember
// comes back as an update the caller writes into the session's attachment state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/request.hpp"

namespace tavik::engine::attachments {

// What the model has already been told in one session. Kept in memory only: a session opened
// again starts over.
struct SessionAttachmentState {
  std::optional<std::uint64_t> task_tool_used_at;  // request index of the last TaskCreate/TaskUpdate
  std::optional<std::uint64_t> task_reminder_at;   // request index of the last task-tools reminder
  std::vector<std::string> announced_skills;
  std::optional<std::string> last_date;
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
};

struct AttachmentUpdate {
  std::optional<std::uint64_t> task_reminder_at;
  std::vector<std::string> announced_skills;
  std::optional<std::string> new_date;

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

// One user message whose only block is "<system-reminder>\n" + text + "\n</system-reminder>".
api::ModelMessage system_reminder_message(std::string_view text);

Attachments date_change(const AttachmentInput& input);
Attachments skill_listing(const AttachmentInput& input);
Attachments nested_memory_contents(const AttachmentInput& input);
Attachments task_tools_reminder(const AttachmentInput& input);

// Every producer in its fixed order, messages appended and updates merged.
Attachments build_turn_attachments(const AttachmentInput& input);

// Writes an update into a session's state.
void apply_update(SessionAttachmentState& state, const AttachmentUpdate& update);

// Today's date in UTC, "YYYY-MM-DD".
std::string utc_today();

}  // namespace tavik::engine::attachments
