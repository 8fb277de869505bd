#pragma once
// The persistent goal (/goal): the record, the command's forms and their replies, and the texts of
// the completion audit that decides after each turn whether the work goes on in a fresh session.
//
//   parse_goal_command("/goal fix tests --max-sessions=0")  // Set "fix tests", at most 1 session
//   goal_status_text(goal)                                   // "goal active (1 session): fix tests"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hooks/goal_check.hpp"

namespace tavik::commands {

using Goal = hooks::goal::PersistentGoal;

struct GoalCommand {
  enum class Kind : std::uint8_t { Status, Clear, Off, Stop, Archive, Set };
  Kind kind = Kind::Status;
  std::string objective;                      // Set
  std::optional<std::uint32_t> max_sessions;  // Set: 0 given counts as 1
};

// "/goal" followed by nothing, a space or ":"; none for any other line.
std::optional<GoalCommand> parse_goal_command(std::string_view line);

Goal new_goal(std::string objective, std::optional<std::uint32_t> max_sessions, std::uint64_t now_ms);

std::string goal_status_text(const std::optional<Goal>& goal);

// Status, Clear, Off, Stop and Archive applied to the goal slot; the reply.
std::string apply_goal_change(std::optional<Goal>& goal, GoalCommand::Kind kind, std::uint64_t now_ms);

// The audit: its system text, and its prompt over the objective and the recent transcript.
inline constexpr std::string_view kGoalAuditSystem =
    "You are auditing whether a persistent coding goal is complete. Treat completion as unproven unless the current "
    "transcript gives concrete evidence that every requirement in the original goal is satisfied. Return only JSON.";
std::string goal_audit_prompt(std::string_view objective, std::string_view transcript);

// What the model is asked to do next when the audit says the goal is not complete: its own next
// prompt, else one made of the reason.
std::string goal_next_prompt(const hooks::goal::GoalCheckResult& verdict);

// "Goal paused after reaching the max session limit (2/2): <objective>"; the goal becomes paused.
std::string limit_pause_text(Goal& goal);

// "Goal not complete; starting continuation session 2/3. Reason: ..." (no "/3" without a maximum).
std::string continuation_notice(const Goal& goal, const std::optional<std::string>& reason);

}  // namespace tavik::commands
