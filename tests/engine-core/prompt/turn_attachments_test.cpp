#include "engine-core/prompt/turn_attachments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::engine::attachments {
namespace {

std::vector<std::string> texts(const Attachments& out) {
  std::vector<std::string> result;
  for (const auto& message : out.messages) {
    EXPECT_EQ(message.role, api::ModelRole::User);
    EXPECT_EQ(message.content.size(), 1u);
    const auto* text = std::get_if<api::block::Text>(&message.content.front());
    result.push_back(text ? text->text : "<not text>");
  }
  return result;
}

std::string reminder(const std::string& text) { return "<system-reminder>\n" + text + "\n</system-reminder>"; }

AttachmentInput base_input() {
  AttachmentInput input;
  input.today = "2026-12-17";
  input.state.last_date = "2026-12-17";
  return input;
}

TEST(DateChange, SilentFirstThenOnceOnANewDay) {
  AttachmentInput input = base_input();
  input.state.last_date.reset();
  Attachments first = build_turn_attachments(input);
  EXPECT_TRUE(first.messages.empty());
  EXPECT_EQ(first.update.new_date, "2026-12-17");

  apply_update(input.state, first.update);
  EXPECT_TRUE(build_turn_attachments(input).messages.empty());
  EXPECT_FALSE(build_turn_attachments(input).update.new_date);

  input.today = "2026-12-18";
  Attachments next_day = build_turn_attachments(input);
  EXPECT_EQ(texts(next_day), (std::vector<std::string>{reminder(
                                 "The date has changed. Today's date is now 2026-12-18. DO NOT mention this to the "
                                 "user explicitly because they are already aware.")}));
  apply_update(input.state, next_day.update);
  EXPECT_TRUE(build_turn_attachments(input).messages.empty());
}

TEST(SkillListing, AnnouncesNewSkillsSortedOnceEach) {
  AttachmentInput input = base_input();
  input.skill_entries = {{"zeta", "last"}, {"alpha", "  first  "}, {"blank", " \t "}};
  Attachments first = skill_listing(input);
  EXPECT_EQ(texts(first), (std::vector<std::string>{reminder(
                              "The following skills are available via the Skill tool:\n\n- alpha: first\n- blank\n- "
                              "zeta: last")}));
  EXPECT_EQ(first.update.announced_skills, (std::vector<std::string>{"alpha", "blank", "zeta"}));

  apply_update(input.state, first.update);
  Attachments again = skill_listing(input);
  EXPECT_TRUE(again.messages.empty());
  EXPECT_TRUE(again.update.announced_skills.empty());

  input.skill_entries.push_back({"beta", "new"});
  EXPECT_EQ(
      texts(skill_listing(input)),
      (std::vector<std::string>{reminder(
          "The following skills were just registered and are now available via the Skill tool:\n\n- beta: new")}));
}

TEST(SkillListing, SixteenSkillsListFifteenAndCountTheRest) {
  AttachmentInput input = base_input();
  for (char c = 'p'; c >= 'a'; --c) input.skill_entries.push_back({std::string(1, c), ""});
  Attachments out = skill_listing(input);
  std::string expected = "The following skills are available via the Skill tool:\n";
  for (char c = 'a'; c <= 'o'; ++c) expected += "\n- " + std::string(1, c);
  expected += "\n...and 1 more \xE2\x80\x94 invoke Skill with the skill id to load its body.";
  EXPECT_EQ(texts(out), (std::vector<std::string>{reminder(expected)}));
  ASSERT_EQ(out.update.announced_skills.size(), 16u);
  EXPECT_EQ(out.update.announced_skills.back(), "p");
}

TEST(TaskToolsReminder, EveryTenRequestsWithoutTaskTools) {
  const std::string paragraph =
      "The task tools haven't been used recently. If you're working on tasks that would benefit from tracking "
      "progress, consider using TaskCreate to add new tasks and TaskUpdate to update task status (set to "
      "in_progress when starting, completed when done). Also consider cleaning up the task list if it has become "
      "stale. Only use these if relevant to the current work. This is just a gentle reminder - ignore if not "
      "applicable. Make sure that you NEVER mention this reminder to the user\n";
  struct Case {
    std::string name;
    bool has_task_tools;
    std::uint64_t index;
    std::optional<std::uint64_t> used_at, reminded_at;
    std::string summary;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {"no task tools", false, 50, std::nullopt, std::nullopt, "", std::nullopt},
      {"too early", true, 9, std::nullopt, std::nullopt, "", std::nullopt},
      {"first at ten", true, 10, std::nullopt, std::nullopt, "", paragraph},
      {"recent reminder", true, 19, std::nullopt, 10, "", std::nullopt},
      {"next at twenty", true, 20, std::nullopt, 10, "", paragraph},
      {"recent use", true, 30, 25, std::nullopt, "", std::nullopt},
      // Recorded in an earlier, longer prompt: the difference stays at 0.
      {"index from a longer run", true, 15, 40, std::nullopt, "", std::nullopt},
      {"with tasks", true, 10, std::nullopt, std::nullopt, "#1. [pending] Write tests",
       paragraph + "\n\nHere are the existing tasks:\n\n#1. [pending] Write tests"},
  };
  for (const auto& c : cases) {
    AttachmentInput input = base_input();
    input.has_task_tools = c.has_task_tools;
    input.request_index = c.index;
    input.state.task_tool_used_at = c.used_at;
    input.state.task_reminder_at = c.reminded_at;
    input.task_list_summary = c.summary;
    Attachments out = task_tools_reminder(input);
    if (!c.expected) {
      EXPECT_TRUE(out.messages.empty()) << c.name;
      EXPECT_FALSE(out.update.task_reminder_at) << c.name;
      continue;
    }
    EXPECT_EQ(texts(out), (std::vector<std::string>{reminder(*c.expected)})) << c.name;
    EXPECT_EQ(out.update.task_reminder_at, c.index) << c.name;
  }
}

TEST(BuildTurnAttachments, ProducersInTheirFixedOrder) {
  AttachmentInput input = base_input();
  input.state.last_date = "2026-12-16";
  input.skill_entries = {{"s", "d"}};
  input.nested_memory_triggers = {{"/p/a/TAVIK.md", "A"}, {"/p/b/TAVIK.md", "B"}};
  input.has_task_tools = true;
  input.request_index = 10;
  Attachments out = build_turn_attachments(input);
  auto all = texts(out);
  input.state.plan_exit_notice = true;
  ASSERT_EQ(all.size(), 5u);
  EXPECT_TRUE(all[0].find("The date has changed") != std::string::npos);
  EXPECT_TRUE(all[1].find("- s: d") != std::string::npos);
  EXPECT_EQ(all[2], reminder("Contents of /p/a/TAVIK.md:\n\nA"));
  EXPECT_EQ(all[3], reminder("Contents of /p/b/TAVIK.md:\n\nB"));
  EXPECT_TRUE(all[4].find("task tools haven't been used") != std::string::npos);
  // The notice that planning ended comes before everything else.
  auto with_exit = texts(build_turn_attachments(input));
  ASSERT_EQ(with_exit.size(), 6u);
  EXPECT_TRUE(with_exit[0].find("## Exited Plan Mode") != std::string::npos);
  EXPECT_TRUE(with_exit[1].find("The date has changed") != std::string::npos);
  EXPECT_EQ(out.update.new_date, "2026-12-17");
  EXPECT_EQ(out.update.announced_skills, (std::vector<std::string>{"s"}));
  EXPECT_EQ(out.update.task_reminder_at, 10u);
}

// What one pass says about plan mode: "full", "short", "reentry+full", "exit", ... or "".
std::string plan_notes(const Attachments& out) {
  std::string said;
  for (const auto& text : texts(out)) {
    std::string kind = text == reminder(std::string(kPlanModeFullReminder))    ? "full"
                       : text == reminder(std::string(kPlanModeShortReminder)) ? "short"
                       : text == reminder(std::string(kPlanReentryNotice))     ? "reentry"
                       : text.find("## Exited Plan Mode") != std::string::npos ? "exit"
                                                                               : "";
    if (kind.empty()) continue;
    said += said.empty() ? kind : "+" + kind;
  }
  return said;
}

TEST(PlanModeReminders, FullThenShortEveryFiveRequestsAndFullAgainOnTheSixth) {
  AttachmentInput input = base_input();
  input.state.mode = "plan";
  std::vector<std::string> said;
  for (std::uint64_t index = 1; index <= 31; ++index) {
    input.request_index = index;
    Attachments out = build_turn_attachments(input);
    if (!out.messages.empty()) said.push_back(std::to_string(index) + ":" + plan_notes(out));
    apply_update(input.state, out.update);
  }
  EXPECT_EQ(said,
            (std::vector<std::string>{"1:full", "6:short", "11:short", "16:short", "21:short", "26:full", "31:short"}));
  EXPECT_EQ(input.state.plan_reminder_count, 7u);
}

TEST(PlanModeReminders, ExitNoticeAndReentryAcrossPhases) {
  struct Case {
    const char* what;
    std::string mode;
    bool exit_notice, reentry;
    std::optional<std::string> approved_plan;
    std::optional<std::uint64_t> last_reminder_at;
    std::uint64_t index;
    std::string said;
    bool clears_exit, clears_reentry;
  };
  const Case cases[] = {
      {"a fresh session enters plan mode", "plan", false, false, {}, {}, 0, "full", false, false},
      {"plan mode entered again after leaving", "plan", false, true, {}, {}, 0, "reentry+full", false, true},
      {"left with an approved plan", "default", true, true, "1. do it", {}, 0, "exit", true, false},
      {"left and entered again before any pass", "plan", true, true, {}, {}, 0, "reentry+full", true, true},
      {"a reminder from a longer earlier run holds back", "plan", false, false, {}, 12, 3, "", false, false},
      {"mode texts are compared exactly", "Plan", false, false, {}, {}, 0, "", false, false},
      {"another mode without a pending notice", "acceptEdits", false, true, {}, {}, 0, "", false, false},
  };
  for (const auto& c : cases) {
    AttachmentInput input = base_input();
    input.state.mode = c.mode;
    input.state.plan_exit_notice = c.exit_notice;
    input.state.plan_reentry = c.reentry;
    input.state.approved_plan = c.approved_plan;
    input.state.plan_reminder_at = c.last_reminder_at;
    input.request_index = c.index;
    Attachments out = build_turn_attachments(input);
    EXPECT_EQ(plan_notes(out), c.said) << c.what;
    EXPECT_EQ(out.update.clear_plan_exit_notice, c.clears_exit) << c.what;
    EXPECT_EQ(out.update.clear_plan_reentry, c.clears_reentry) << c.what;
  }

  AttachmentInput with_plan = base_input();
  with_plan.state.plan_exit_notice = true;
  with_plan.state.approved_plan = "1. Edit a.txt\n2. Run the tests";
  EXPECT_EQ(texts(build_turn_attachments(with_plan)),
            (std::vector<std::string>{reminder("## Exited Plan Mode\n\nYou have exited plan mode. You can now make "
                                               "edits, run tools, and take actions.\n\n## Approved Plan\n\n1. Edit "
                                               "a.txt\n2. Run the tests")}));
  with_plan.state.approved_plan.reset();
  EXPECT_EQ(texts(build_turn_attachments(with_plan)),
            (std::vector<std::string>{reminder(
                "## Exited Plan Mode\n\nYou have exited plan mode. You can now make edits, run tools, and take "
                "actions.")}));
}

TEST(PlanModeReminders, FixedTextsKeepTheirShape) {
  EXPECT_EQ(kPlanModeShortReminder.size(), 256u);
  EXPECT_TRUE(
      kPlanModeFullReminder.starts_with("Plan mode is active. The user indicated that they do not want you "
                                        "to execute yet -- you MUST NOT make any edits"));
  for (std::string_view heading : {"## Plan Workflow", "### Phase 1: Initial Understanding", "### Phase 2: Design",
                                   "### Phase 3: Review", "### Phase 4: Call ExitPlanMode",
                                   "Quality over quantity: 3 agents maximum, but use the minimum number necessary."}) {
    EXPECT_NE(kPlanModeFullReminder.find(heading), std::string_view::npos) << heading;
  }
  EXPECT_TRUE(kPlanModeFullReminder.ends_with(
      "Remember: DO NOT write or edit any files. This is a read-only exploration and planning phase."));
  EXPECT_TRUE(kPlanReentryNotice.starts_with("## Re-entering Plan Mode"));
  EXPECT_NE(kPlanReentryNotice.find("**Before proceeding with any new planning, you should:**"),
            std::string_view::npos);
  EXPECT_TRUE(kPlanReentryNotice.ends_with(
      "Treat this as a fresh planning session. Do not assume the existing plan is relevant without evaluating it "
      "first."));
}

TEST(UtcToday, IsAnIsoDate) {
  std::string today = utc_today();
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
}

}  // namespace
}  // namespace tavik::engine::attachments
