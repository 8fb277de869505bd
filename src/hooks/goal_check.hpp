#pragma once
// The pieces of the persistent-goal flow that deal with the goal check: reading the model's
// JSON verdict, the prompt that continues an unfinished goal, and marking a goal complete.
//
//   parse_goal_check("Sure: {\"completed\": false, \"reason\": \" tests fail \"} ok")
//     -> completed false, reason "tests fail"
//   errors: "invalid goal check JSON: <parser error>", "goal check JSON missing boolean `completed`"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavik::hooks::goal {

struct GoalCheckResult {
  bool completed = false;
  std::optional<std::string> reason;       // trimmed, never empty
  std::optional<std::string> next_prompt;  // trimmed, never empty
};

struct GoalCheckError {
  enum class Kind { InvalidJson, MissingCompleted };
  Kind kind = Kind::InvalidJson;
  std::string parser_error;  // InvalidJson
  std::string message() const;
};

std::variant<GoalCheckResult, GoalCheckError> parse_goal_check(std::string_view answer);

std::string continuation_prompt(std::string_view objective, std::optional<std::string_view> next_prompt,
                                std::optional<std::string_view> reason);

enum class GoalState { Active, Paused, Complete, Archived };
std::string_view goal_state_label(GoalState state);  // "active", "paused", "complete", "archived"

// The session's goal (/goal).
struct PersistentGoal {
  std::string objective;
  std::uint64_t created_at_ms = 0;
  std::optional<std::uint32_t> max_sessions;  // at least 1
  std::uint32_t sessions_used = 1;
  GoalState state = GoalState::Active;
  std::optional<std::string> completion_reason;  // why it is complete, as the audit said
  std::optional<std::uint64_t> archived_at_ms;
};

void mark_complete(PersistentGoal& goal, std::optional<std::string> reason);

}  // namespace tavik::hooks::goal
