/*
 * Builds the system-reminder notes that precede a request and the state changes that go with them.
 * Each producer reads the same constant input and returns messages plus an update;
 * build_turn_attachments runs them in a fixed order and joins the results. Nothing here alters the
 * session state until apply_update writes the merged update into it. That has to happen before the
 * next pass, or notes guarded by the state are produced again.
 */
#include "engine-core/prompt/turn_attachments.hpp"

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

// Without an earlier mark the whole index counts as elapsed, so at request 7 the answer is 7. With
// marks, 12 after 4 gives 8, and a mark ahead of now gives 0 instead of wrapping round to a huge
// unsigned number.
std::uint64_t since(std::uint64_t now, std::optional<std::uint64_t> then) {
  if (!then) return now;
  return now > *then ? now - *then : 0;
}

}  // namespace

// The extern declarations in the header give these three constants external linkage; a
// namespace-scope const without one would be private to this file.
const std::string_view kPlanReentryNotice =
    "## Re-entering Plan Mode\n\n"
    "You are returning to plan mode after having previously exited it. A plan from your previous planning "
    "session may already exist.\n\n"
    "**Before proceeding with any new planning, you should:**\n"
    "1. Read the existing plan to understand what was previously planned\n"
    "2. Evaluate the user's current request against that plan\n"
    "3. Decide how to proceed:\n"
    "   - **Different task**: Start fresh by overwriting the existing plan\n"
    "   - **Same task, continuing**: Modify the existing plan while cleaning up outdated sections\n\n"
    "Treat this as a fresh planning session. Do not assume the existing plan is relevant without evaluating it "
    "first.";

const std::string_view kPlanModeFullReminder =
    "Plan mode is active. The user indicated that they do not want you to execute yet -- you MUST NOT make any "
    "edits, run any non-readonly tools (including changing configs or making commits), or otherwise make any "
    "changes to the system. This supercedes any other instructions you have received.\n\n"
    "## Plan Workflow\n\n"
    "### Phase 1: Initial Understanding\n"
    "Goal: Gain a comprehensive understanding of the user's request by reading through code and asking them "
    "questions. When the codebase must be explored, use only the Explore subagent type.\n\n"
    "1. Focus on understanding the user's request and the code associated with it. Actively search for existing "
    "functions, utilities and patterns that can be reused instead of proposing new code.\n"
    "2. Launch up to 3 Explore agents IN PARALLEL only when exploration is needed to efficiently explore the "
    "codebase.\n"
    "   - Use 1 agent when the task is isolated to known files, the user provided specific file paths, or the "
    "change is small and targeted.\n"
    "   - Use several agents when the scope is uncertain, several areas of the codebase are involved, or you "
    "need to understand existing patterns before planning.\n"
    "   - Quality over quantity: 3 agents maximum, but use the minimum number necessary.\n"
    "   - Give each agent a distinct search focus so their work does not overlap.\n"
    "3. Make no exploratory Read, Glob, Grep or Bash calls yourself in this phase: wait for the Explore reports.\n"
    "4. Use AskUserQuestion for decisions only the user can make.\n\n"
    "### Phase 2: Design\n"
    "Design an implementation approach from what you learned. Weigh the alternatives, the edge cases, the "
    "failure modes and any ordering constraints between the steps.\n\n"
    "### Phase 3: Review\n"
    "Check the plan against the user's intentions: read the critical files again where needed, and clarify any "
    "remaining questions with AskUserQuestion. Never ask about plan approval via text or AskUserQuestion \u2014 "
    "use ExitPlanMode for that.\n\n"
    "### Phase 4: Call ExitPlanMode\n"
    "Once the plan is complete, present it for approval with ExitPlanMode. Your turn should only end with either "
    "AskUserQuestion (to clarify requirements) or ExitPlanMode (to request plan approval).\n\n"
    "Remember: DO NOT write or edit any files. This is a read-only exploration and planning phase.";

// Points back to the full instructions, so it only makes sense after they were sent.
// plan_mode_reminders sees to that by using the full text when the reminder count is 0.
const std::string_view kPlanModeShortReminder =
    "Plan mode still active (see full instructions earlier in conversation). Read-only; follow the Plan workflow. "
    "End turns with AskUserQuestion (for clarifications) or ExitPlanMode (for plan approval). Never ask about plan "
    "approval via text or AskUserQuestion.";

// Flags can only be switched on, an optional overwrites the total only when it is set, and skill
// names are appended without a check for duplicates, which apply_update makes later. The part is
// taken by value so that its strings can be moved.
void AttachmentUpdate::merge(AttachmentUpdate& total, AttachmentUpdate part) {
  total.clear_plan_exit_notice = total.clear_plan_exit_notice || part.clear_plan_exit_notice;
  total.clear_plan_reentry = total.clear_plan_reentry || part.clear_plan_reentry;
  if (part.plan_reminder_at) total.plan_reminder_at = part.plan_reminder_at;
  if (part.task_reminder_at) total.task_reminder_at = part.task_reminder_at;
  if (part.new_date) total.new_date = std::move(part.new_date);
  for (auto& name : part.announced_skills) total.announced_skills.push_back(std::move(name));
}

api::ModelMessage system_reminder_message(std::string_view text) {
  return api::ModelMessage{api::ModelRole::User,
                           {api::block::Text{"<system-reminder>\n" + std::string(text) + "\n</system-reminder>"}}};
}

Attachments plan_mode_exit(const AttachmentInput& input) {
  Attachments out;
  if (!input.state.plan_exit_notice) return out;
  // Set before the mode test so that both ways out consume the notice. When applied, it also
  // discards the approved plan.
  out.update.clear_plan_exit_notice = true;
  // Planning started again before the model heard it had ended: the notice (and its plan) lapse.
  if (input.state.mode == "plan") return out;
  std::string text =
      "## Exited Plan Mode\n\nYou have exited plan mode. You can now make edits, run tools, and take "
      "actions.";
  if (input.state.approved_plan) text += "\n\n## Approved Plan\n\n" + *input.state.approved_plan;
  out.messages.push_back(system_reminder_message(text));
  return out;
}

Attachments plan_mode_reminders(const AttachmentInput& input) {
  Attachments out;
  if (input.state.mode != "plan") return out;
  // The explicit test for a mark matters: since() alone would return 0 for a first reminder at
  // request 0 and hold it back. With a mark at request 3, the next reminder is due at request 8.
  if (input.state.plan_reminder_at && since(input.request_index, input.state.plan_reminder_at) < kPlanReminderInterval)
    return out;
  // Placed after the interval test, so a pending re-entry notice waits until a reminder is due and
  // then goes out just ahead of it.
  if (input.state.plan_reentry) {
    out.messages.push_back(system_reminder_message(kPlanReentryNotice));
    out.update.clear_plan_reentry = true;
  }
  const std::uint64_t count = input.state.plan_reminder_count;
  // The state holds the number already sent, so this one is count + 1, capped so that it cannot
  // wrap to 0. Counts 0 to 4 give 1 to 5, of which only 1 leaves remainder 1 and gets the full
  // text; count 5 gives 6, which is full again.
  const std::uint64_t nth = count == UINT64_MAX ? count : count + 1;
  out.messages.push_back(
      system_reminder_message(nth % kPlanReminderInterval == 1 ? kPlanModeFullReminder : kPlanModeShortReminder));
  // Besides storing the index, this mark is what makes apply_update raise the reminder count, so
  // it must be set whenever a reminder is sent.
  out.update.plan_reminder_at = input.request_index;
  return out;
}

Attachments date_change(const AttachmentInput& input) {
  Attachments out;
  // The first pass of a session records the date without a word.
  if (!input.state.last_date) {
    out.update.new_date = input.today;
    return out;
  }
  // A plain comparison for equality: any different date is announced, even an earlier one.
  if (*input.state.last_date == input.today) return out;
  out.messages.push_back(system_reminder_message("The date has changed. Today's date is now " + input.today +
                                                 ". DO NOT mention this to the user explicitly because they are "
                                                 "already aware."));
  out.update.new_date = input.today;
  return out;
}

// Announces skills whose names are not yet in the state. The set holds views and the list holds
// pointers into the input, which stays unchanged for the whole call, so no entry is copied.
Attachments skill_listing(const AttachmentInput& input) {
  Attachments out;
  std::unordered_set<std::string_view> announced(input.state.announced_skills.begin(),
                                                 input.state.announced_skills.end());
  std::vector<const SkillListing*> fresh;
  for (const auto& entry : input.skill_entries) {
    if (!announced.count(entry.name)) fresh.push_back(&entry);
  }
  if (fresh.empty()) return out;
  // Sorting comes before the cut below, so the skills listed are the first by name and not the
  // first registered. The order is by byte value, which puts upper case before lower case.
  std::stable_sort(fresh.begin(), fresh.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  std::string text = input.state.announced_skills.empty()
                         ? "The following skills are available via the Skill tool:\n"
                         : "The following skills were just registered and are now available via the Skill tool:\n";
  for (std::size_t i = 0; i < fresh.size() && i < kMaxListedSkills; ++i) {
    text += "\n- " + fresh[i]->name;
    // A description of nothing but white space is trimmed to empty, and the line then shows the
    // name alone.
    std::string_view description = text::trim(fresh[i]->description);
    if (!description.empty()) text += ": " + std::string(description);
  }
  // With 18 new skills, 15 are listed and the note ends with "...and 3 more".
  if (fresh.size() > kMaxListedSkills) {
    text += "\n...and " + std::to_string(fresh.size() - kMaxListedSkills) +
            " more \xE2\x80\x94 invoke Skill with the skill id to load its body.";
  }
  out.messages.push_back(system_reminder_message(text));
  // Marks all new skills as announced, including those only counted. The ones beyond the limit are
  // therefore not listed by a later pass.
  for (const auto* entry : fresh) out.update.announced_skills.push_back(entry->name);
  return out;
}

// One message per trigger, in input order. Nothing is recorded in the update, so the caller has to
// empty the queue itself; the same triggers passed again would be sent again.
Attachments nested_memory_contents(const AttachmentInput& input) {
  Attachments out;
  for (const auto& trigger : input.nested_memory_triggers) {
    out.messages.push_back(system_reminder_message("Contents of " + trigger.path + ":\n\n" + trigger.content));
  }
  return out;
}

// An empty result from the mailbox formatter means no note. As with the instruction files, the
// update stays blank, so delivering a message once depends on the caller draining the inbox.
Attachments teammate_messages(const AttachmentInput& input) {
  Attachments out;
  if (auto text = teammate_mailbox::teammate_messages_text(input.teammate_messages)) {
    out.messages.push_back(system_reminder_message(*text));
  }
  return out;
}

Attachments task_tools_reminder(const AttachmentInput& input) {
  Attachments out;
  if (!input.has_task_tools) return out;
  // Both intervals must have run out. With no marks the first reminder comes at request 10. After
  // a task tool at 4 and a reminder at 10 the next is due at 20, but a task tool used at 12 moves
  // it to 22.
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

// The order sets the order of the messages: the end of planning comes before any plan-mode
// reminder. Producers do not see each other's updates, only the state as it was when the pass
// began. Each update field is filled by a single producer, so merging cannot lose a value. A new
// producer needs this same signature, since the list deduces one function pointer type.
Attachments build_turn_attachments(const AttachmentInput& input) {
  Attachments total;
  for (auto producer : {plan_mode_exit, plan_mode_reminders, date_change, skill_listing, nested_memory_contents,
                        teammate_messages, task_tools_reminder}) {
    Attachments part = producer(input);
    for (auto& message : part.messages) total.messages.push_back(std::move(message));
    AttachmentUpdate::merge(total.update, std::move(part.update));
  }
  return total;
}

// Unset fields leave the state as it is. The mode, plan_exit_notice being raised and
// task_tool_used_at have no counterpart in the update, so the owner of the state has to maintain
// them.
void apply_update(SessionAttachmentState& state, const AttachmentUpdate& update) {
  if (update.clear_plan_exit_notice) {
    state.plan_exit_notice = false;
    // The plan goes together with its notice; if it stayed, the next exit could show a plan from
    // an earlier planning phase.
    state.approved_plan.reset();
  }
  if (update.clear_plan_reentry) state.plan_reentry = false;
  if (update.new_date) state.last_date = update.new_date;
  for (const auto& name : update.announced_skills) {
    // Keeps each name once, in the order first announced, even when the update repeats one.
    if (std::find(state.announced_skills.begin(), state.announced_skills.end(), name) == state.announced_skills.end())
      state.announced_skills.push_back(name);
  }
  if (update.plan_reminder_at) {
    state.plan_reminder_at = update.plan_reminder_at;
    // Stops at the maximum, matching the cap in plan_mode_reminders; wrapping to 0 would restart
    // the cycle of full and short texts.
    if (state.plan_reminder_count != UINT64_MAX) ++state.plan_reminder_count;
  }
  if (update.task_reminder_at) state.task_reminder_at = update.task_reminder_at;
}

// The first ten characters of an ISO 8601 timestamp are its date part, which is the form
// date_change compares.
std::string utc_today() { return time_format::format_iso8601_utc(std::chrono::system_clock::now()).substr(0, 10); }

}  // namespace tavik::engine::attachments
