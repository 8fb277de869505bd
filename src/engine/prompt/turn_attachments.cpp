/*
 * Builds the reminder notes that go in front of a coming request. Four independent producers each
 * look at the same input and return messages together with the state change those messages imply;
 * the pass joins them in a fixed order. Nothing here alters the session until the caller hands the
 * joined update to `apply_update`. If that step is left out, the next pass repeats the same notes.
 */
#include "engine/prompt/turn_attachments.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "platform/text/text.hpp"
#include "types/time_format.hpp"

namespace tavik::engine::attachments {

namespace {

constexpr std::string_view kTaskReminder =
    "The task tools haven't been used recently. If you're working on tasks that would benefit from tracking "
    "progress, consider using TaskCreate to add new tasks and TaskUpdate to update task status (set to "
    "in_progress when starting, completed when done). Also consider cleaning up the task list if it has become "
    "stale. Only use these if relevant to the current work. This is just a gentle reminder - ignore if not "
    "applicable. Make sure that you NEVER mention this reminder to the user";

// An event that never happened counts as if it had been at request 0. A stored index above `now`,
// such as 12 against 3, gives 0 instead of wrapping to a huge unsigned distance.
std::uint64_t since(std::uint64_t now, std::optional<std::uint64_t> then) {
  if (!then) return now;
  return now > *then ? now - *then : 0;
}

}  // namespace

// A single value replaces the total's only when the part carries one, so a producer with nothing
// to report cannot wipe an earlier result. Skill names are appended without a duplicate check,
// which `apply_update` makes later.
void AttachmentUpdate::merge(AttachmentUpdate& total, AttachmentUpdate part) {
  if (part.task_reminder_at) total.task_reminder_at = part.task_reminder_at;
  if (part.new_date) total.new_date = std::move(part.new_date);
  for (auto& name : part.announced_skills) total.announced_skills.push_back(std::move(name));
}

api::ModelMessage system_reminder_message(std::string_view text) {
  return api::ModelMessage{api::ModelRole::User,
                           {api::block::Text{"<system-reminder>\n" + std::string(text) + "\n</system-reminder>"}}};
}

Attachments date_change(const AttachmentInput& input) {
  Attachments out;
  // The first pass of a session records the date without a word.
  if (!input.state.last_date) {
    out.update.new_date = input.today;
    return out;
  }
  // Any difference counts, in either direction, as the dates are compared as plain strings. An
  // unchanged date leaves the update empty.
  if (*input.state.last_date == input.today) return out;
  out.messages.push_back(system_reminder_message("The date has changed. Today's date is now " + input.today +
                                                 ". DO NOT mention this to the user explicitly because they are "
                                                 "already aware."));
  out.update.new_date = input.today;
  return out;
}

Attachments skill_listing(const AttachmentInput& input) {
  Attachments out;
  // The set and the `fresh` pointers refer to strings and entries inside `input`, which must stay
  // unchanged until the function returns.
  std::unordered_set<std::string_view> announced(input.state.announced_skills.begin(),
                                                 input.state.announced_skills.end());
  std::vector<const SkillListing*> fresh;
  for (const auto& entry : input.skill_entries) {
    if (!announced.count(entry.name)) fresh.push_back(&entry);
  }
  if (fresh.empty()) return out;
  // Sorts by bytes, so capitals come before lower-case letters; entries of equal name keep their
  // input order.
  std::stable_sort(fresh.begin(), fresh.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  // The wording depends on whether the session has announced any skill before, not on how many are
  // new now.
  std::string text = input.state.announced_skills.empty()
                         ? "The following skills are available via the Skill tool:\n"
                         : "The following skills were just registered and are now available via the Skill tool:\n";
  // With 18 new skills, 15 are listed and the closing line reports 3 more.
  for (std::size_t i = 0; i < fresh.size() && i < kMaxListedSkills; ++i) {
    text += "\n- " + fresh[i]->name;
    std::string_view description = text::trim(fresh[i]->description);
    if (!description.empty()) text += ": " + std::string(description);
  }
  if (fresh.size() > kMaxListedSkills) {
    text += "\n...and " + std::to_string(fresh.size() - kMaxListedSkills) +
            " more \xE2\x80\x94 invoke Skill with the skill id to load its body.";
  }
  out.messages.push_back(system_reminder_message(text));
  // Records all new skills, including those only counted in the note. Otherwise the next pass
  // would announce the remainder as just registered.
  for (const auto* entry : fresh) out.update.announced_skills.push_back(entry->name);
  return out;
}

// Leaves the update empty, so nothing remembers which files were sent. The same triggers passed in
// again produce the same notes again.
Attachments nested_memory_contents(const AttachmentInput& input) {
  Attachments out;
  for (const auto& trigger : input.nested_memory_triggers) {
    out.messages.push_back(system_reminder_message("Contents of " + trigger.path + ":\n\n" + trigger.content));
  }
  return out;
}

Attachments task_tools_reminder(const AttachmentInput& input) {
  Attachments out;
  if (!input.has_task_tools) return out;
  // Both distances must reach the interval. With no task tool ever used, request 9 stays silent
  // and request 10 gets the reminder; the next is due at 20, or at 24 if a task tool was used at
  // 14.
  if (since(input.request_index, input.state.task_tool_used_at) < kTaskReminderInterval ||
      since(input.request_index, input.state.task_reminder_at) < kTaskReminderInterval) {
    return out;
  }
  std::string text = std::string(kTaskReminder) + "\n";
  if (!input.task_list_summary.empty()) text += "\n\nHere are the existing tasks:\n\n" + input.task_list_summary;
  out.messages.push_back(system_reminder_message(text));
  out.update.task_reminder_at = input.request_index;
  return out;
}

Attachments build_turn_attachments(const AttachmentInput& input) {
  Attachments total;
  // The list fixes the order of the notes, and its entries must share one signature for the loop
  // variable's type to be deduced. Each producer sees the original input, not the updates of those
  // before it.
  for (auto producer : {date_change, skill_listing, nested_memory_contents, task_tools_reminder}) {
    Attachments part = producer(input);
    for (auto& message : part.messages) total.messages.push_back(std::move(message));
    AttachmentUpdate::merge(total.update, std::move(part.update));
  }
  return total;
}

// Applying the same update twice changes nothing more. The index of the last task tool use is not
// part of an update, so it has to be recorded elsewhere.
void apply_update(SessionAttachmentState& state, const AttachmentUpdate& update) {
  if (update.new_date) state.last_date = update.new_date;
  for (const auto& name : update.announced_skills) {
    // Keeps the list free of duplicates and in the order of announcement, even when one update
    // holds a name twice.
    if (std::find(state.announced_skills.begin(), state.announced_skills.end(), name) == state.announced_skills.end())
      state.announced_skills.push_back(name);
  }
  if (update.task_reminder_at) state.task_reminder_at = update.task_reminder_at;
}

// The first ten characters of an ISO 8601 timestamp are its date.
std::string utc_today() { return time_format::format_iso8601_utc(std::chrono::system_clock::now()).substr(0, 10); }

}  // namespace tavik::engine::attachments
