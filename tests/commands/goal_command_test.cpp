// /goal: how the line is read, what each form replies and changes, and the audit's texts.

#include "commands/goal_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::commands {
namespace {

using Kind = GoalCommand::Kind;
using hooks::goal::GoalState;

// Each row holds a typed line and the whole reading expected of it, so a new form needs only a new
// row.
TEST(GoalCommand, ReadingTheLine) {
  struct Case {
    std::string line;
    // Null means the line is not this command at all, as with "/goals", where the word runs on
    // past "goal".
    std::optional<Kind> kind;
    std::string objective;
    std::optional<std::uint32_t> max;
  };
  // An option without an objective is still a status request, and its number is dropped:
  // "--max-sessions 3" gives Status with no limit. A limit of 0 is raised to 1, and "+4" reads as
  // 4. A value that is no number, or is left out, gives no limit, yet neither it nor the option
  // stays in the objective: "fix tests --max-sessions abc" leaves "fix tests".
  const std::vector<Case> cases = {
      {"/goal", Kind::Status, "", std::nullopt},
      {"/goal status", Kind::Status, "", std::nullopt},
      {"/goal --max-sessions 3", Kind::Status, "", std::nullopt},
      {"/goal: ship it", Kind::Set, "ship it", std::nullopt},
      {"/goal fix tests --max-sessions=0", Kind::Set, "fix tests", 1u},
      {"/goal fix tests --max-sessions abc", Kind::Set, "fix tests", std::nullopt},
      {"/goal --max-sessions +4   fix   the   parser", Kind::Set, "fix the parser", 4u},
      {"/goal tidy up --max-sessions", Kind::Set, "tidy up", std::nullopt},
      {"/goal archived", Kind::Archive, "", std::nullopt},
      {"/goal clear", Kind::Clear, "", std::nullopt},
      {"/goal off", Kind::Off, "", std::nullopt},
      {"/goal stop", Kind::Stop, "", std::nullopt},
      {"/goal r\u00e9sum\u00e9 \u00e0 jour", Kind::Set, "r\u00e9sum\u00e9 \u00e0 jour", std::nullopt},
      // Any white space parts the words, a no-break or em space as much as a blank.
      {"/goal ship\u00a0the\u2003parser\t--max-sessions\u30002", Kind::Set, "ship the parser", 2u},
      {"/goals", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_goal_command(c.line);
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.line;
    // A refused line has no fields to compare, and reading through the empty optional would be
    // undefined.
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind) << c.line;
    EXPECT_EQ(parsed->objective, c.objective) << c.line;
    EXPECT_EQ(parsed->max_sessions, c.max) << c.line;
  }
}

// One goal is led from absent through active, paused, complete and archived to absent again. Each
// step relies on the state the one before it left, so the order of the calls matters.
TEST(GoalCommand, StatusAndChangesFollowTheGoalsState) {
  std::optional<Goal> goal;
  EXPECT_EQ(goal_status_text(goal), "no goal is active. Use /goal <objective> to start one.");
  EXPECT_EQ(apply_goal_change(goal, Kind::Stop, 5), "no goal is active");
  // The limit of 0 becomes 1 here too, and a new goal already counts one session, hence "1/1" in
  // the status.
  goal = new_goal("ship", 0u, 7);
  EXPECT_EQ(goal->max_sessions, 1u);
  EXPECT_EQ(goal_status_text(goal), "goal active (1/1 sessions): ship");
  // Without a limit the count stands alone, in the singular for 1 and the plural for 3 further
  // down.
  goal->max_sessions.reset();
  EXPECT_EQ(goal_status_text(goal), "goal active (1 session): ship");
  // Archiving is refused until the goal is complete. The refusal leaves the goal active, so the
  // stop that follows can still pause it.
  EXPECT_EQ(apply_goal_change(goal, Kind::Archive, 9),
            "goal is not complete yet; use /goal stop to pause or /goal clear to remove it");
  EXPECT_EQ(apply_goal_change(goal, Kind::Stop, 9), "goal paused");
  goal->sessions_used = 3;
  EXPECT_EQ(goal_status_text(goal), "goal paused (3 sessions): ship");
  goal->state = GoalState::Complete;
  goal->completion_reason = "tests pass";
  // Stopping a complete goal only replies; the state must not fall back to paused, or the goal
  // could no longer be archived.
  EXPECT_EQ(apply_goal_change(goal, Kind::Stop, 9), "goal is complete");
  EXPECT_EQ(goal->state, GoalState::Complete);
  EXPECT_EQ(goal_status_text(goal),
            "goal complete (3 sessions): ship Reason: tests pass\nUse /goal archive to archive it.");
  // The last argument is the time in milliseconds: the 11 passed here is what archived_at_ms holds
  // afterwards.
  EXPECT_EQ(apply_goal_change(goal, Kind::Archive, 11), "goal archived");
  EXPECT_EQ(goal->archived_at_ms, 11u);
  EXPECT_EQ(goal_status_text(goal), "goal archived after 3 session(s): ship");
  EXPECT_EQ(apply_goal_change(goal, Kind::Archive, 12), "goal already archived");
  // Turning the goal off empties the optional itself, whatever state the goal was in, here an
  // archived one.
  EXPECT_EQ(apply_goal_change(goal, Kind::Off, 12), "goal turned off");
  EXPECT_FALSE(goal);
}

TEST(GoalCommand, AuditAndContinuationTexts) {
  const std::string prompt = goal_audit_prompt("make it fast", "User: hi");
  // Only the two ends of the prompt are pinned: the objective and transcript in their tags, then
  // the reply format. The audit wording between them may change freely.
  EXPECT_TRUE(prompt.starts_with("Persistent goal (user-provided objective):\n<goal>\nmake it fast\n</goal>\n\n"
                                 "Recent transcript:\n<transcript>\nUser: hi\n</transcript>\n\nCompletion audit:\n"))
      << prompt;
  EXPECT_TRUE(prompt.ends_with("\"nextPrompt\":\"specific prompt to continue in a fresh session\"}")) << prompt;

  // The next prompt falls back in steps: the verdict's own prompt wins, then a sentence built from
  // its reason, then a fixed sentence when it has neither.
  hooks::goal::GoalCheckResult verdict;
  EXPECT_EQ(goal_next_prompt(verdict), "Continue the goal and verify what remains.");
  verdict.reason = "docs missing";
  EXPECT_EQ(goal_next_prompt(verdict), "Continue the goal; unresolved work: docs missing");
  verdict.next_prompt = "write the docs";
  EXPECT_EQ(goal_next_prompt(verdict), "write the docs");

  Goal goal = new_goal("ship", 2u, 1);
  goal.sessions_used = 2;
  EXPECT_EQ(continuation_notice(goal, std::string("docs missing")),
            "Goal not complete; starting continuation session 2/2. Reason: docs missing");
  EXPECT_EQ(limit_pause_text(goal), "Goal paused after reaching the max session limit (2/2): ship");
  // A new goal starts active and the test never sets the state, so this pause is a side effect of
  // asking for the texts above.
  EXPECT_EQ(goal.state, GoalState::Paused);
  // With no limit the notice gives "2" in place of "2/2", and with no reason the "Reason:" part is
  // left out.
  goal.max_sessions.reset();
  EXPECT_EQ(continuation_notice(goal, std::nullopt), "Goal not complete; starting continuation session 2.");
}

}  // namespace
}  // namespace tavik::commands
