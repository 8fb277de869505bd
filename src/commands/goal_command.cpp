/*
 * Turns a "/goal" line into a command, applies that command to an optional goal, and words the
 * replies and the prompts of the completion audit. A Set command only carries the objective and
 * the limit: the caller makes the record with new_goal and stores it, while the other kinds go
 * through apply_goal_change. The number of sessions used and the completion reason are only read
 * here, so the caller has to keep them current before asking for a text.
 */
#include "commands/goal_command.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::commands {
namespace {

// A decimal unsigned 32-bit number with an optional leading "+".
std::optional<std::uint32_t> count_of(std::string_view word) {
  // Only one plus is removed; from_chars takes no plus itself, so "++3" fails.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  // Refuses trailing text such as "3x" and numbers that do not fit, such as 4294967296; "-1" fails
  // too, as an unsigned number takes no minus sign.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  // A limit of 0 would allow no session at all, so it is raised to 1.
  return std::max<std::uint32_t>(n, 1);
}

// With a limit the form is "1/3 sessions", plural whatever the numbers; the singular is used only
// without a limit.
std::string sessions_text(const Goal& g) {
  if (g.max_sessions) return std::to_string(g.sessions_used) + "/" + std::to_string(*g.max_sessions) + " sessions";
  if (g.sessions_used == 1) return "1 session";
  return std::to_string(g.sessions_used) + " sessions";
}

}  // namespace

std::optional<GoalCommand> parse_goal_command(std::string_view line) {
  line = text::trim_end(line);
  if (!line.starts_with("/goal")) return std::nullopt;
  std::string_view rest = line.substr(5);
  // Keeps longer words apart: "/goals" is not this command, while "/goal:status" is.
  if (!rest.empty() && rest.front() != ' ' && rest.front() != ':') return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
  rest = text::trim(rest);
  using Kind = GoalCommand::Kind;
  // The keywords count only when they are the whole rest, in lower case: "clear" clears the goal,
  // but "clear the cache" becomes an objective.
  if (rest.empty() || rest == "status") return GoalCommand{Kind::Status, {}, {}};
  if (rest == "clear") return GoalCommand{Kind::Clear, {}, {}};
  if (rest == "off") return GoalCommand{Kind::Off, {}, {}};
  if (rest == "stop") return GoalCommand{Kind::Stop, {}, {}};
  if (rest == "archive" || rest == "archived") return GoalCommand{Kind::Archive, {}, {}};
  GoalCommand out{Kind::Set, {}, {}};
  std::vector<std::string> kept;
  const auto words = text::split_white_space(rest);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with("--max-sessions=")) {
      // 15 is the length of "--max-sessions=". A number that cannot be read leaves the limit as it
      // was, so with repeated options the last readable one wins.
      if (auto n = count_of(words[i].substr(15))) out.max_sessions = n;
    } else if (words[i] == "--max-sessions") {
      if (i + 1 < words.size()) {
        if (auto n = count_of(words[i + 1])) out.max_sessions = n;
        // The word after the option is its value and is skipped even when it is not a number, so
        // it does not become part of the objective.
        ++i;
      }
    } else {
      kept.emplace_back(words[i]);
    }
  }
  // The words are joined by single spaces, so line breaks and runs of blanks in the typed
  // objective are not kept.
  out.objective = std::string(text::trim(text::join(kept, " ")));
  // Options without an objective, as in "/goal --max-sessions 3", set nothing and ask for the
  // status instead.
  if (out.objective.empty()) return GoalCommand{Kind::Status, {}, {}};
  return out;
}

Goal new_goal(std::string objective, std::optional<std::uint32_t> max_sessions, std::uint64_t now_ms) {
  Goal g;
  g.objective = std::move(objective);
  g.created_at_ms = now_ms;
  // Raised to at least 1 here too, for a limit that did not come through the parser.
  if (max_sessions) g.max_sessions = std::max<std::uint32_t>(*max_sessions, 1);
  return g;
}

std::string goal_status_text(const std::optional<Goal>& goal) {
  using hooks::goal::GoalState;
  if (!goal) return "no goal is active. Use /goal <objective> to start one.";
  const Goal& g = *goal;
  switch (g.state) {
    case GoalState::Active:
      return "goal active (" + sessions_text(g) + "): " + g.objective;
    case GoalState::Paused:
      return "goal paused (" + sessions_text(g) + "): " + g.objective;
    case GoalState::Complete:
      // The reason is added only if one was recorded. The archive hint belongs to this state
      // alone, because apply_goal_change archives nothing but a complete goal.
      return "goal complete (" + sessions_text(g) + "): " + g.objective + (g.completion_reason ? " Reason: " + *g.completion_reason : "") +
             "\nUse /goal archive to archive it.";
    case GoalState::Archived:
      return "goal archived after " + std::to_string(g.sessions_used) + " session(s): " + g.objective;
  }
  return "";
}

// Changes the slot in place and returns the reply. A refused command leaves the goal untouched, so
// the reply is the only sign of the refusal.
std::string apply_goal_change(std::optional<Goal>& goal, GoalCommand::Kind kind, std::uint64_t now_ms) {
  using hooks::goal::GoalState;
  using Kind = GoalCommand::Kind;
  switch (kind) {
    case Kind::Clear:
    case Kind::Off:
      // An empty slot is cleared as well, with the same reply as a filled one.
      goal.reset();
      return kind == Kind::Clear ? "goal cleared" : "goal turned off";
    case Kind::Stop:
      if (!goal) return "no goal is active";
      if (goal->state == GoalState::Complete) return "goal is complete";
      if (goal->state == GoalState::Archived) return "goal already archived";
      // Reached for an active or a paused goal; stopping a paused one again changes nothing and
      // repeats the reply.
      goal->state = GoalState::Paused;
      return "goal paused";
    case Kind::Archive:
      if (!goal) return "no goal is active";
      // Tested before the next check, which would otherwise tell the user that an archived goal is
      // not complete yet.
      if (goal->state == GoalState::Archived) return "goal already archived";
      if (goal->state != GoalState::Complete)
        return "goal is not complete yet; use /goal stop to pause or /goal clear to remove it";
      goal->state = GoalState::Archived;
      goal->archived_at_ms = now_ms;
      return "goal archived";
    case Kind::Status:
    case Kind::Set:
      break;
  }
  // Status and Set change nothing here and answer with the current goal, so a new goal must
  // already be in the slot to be shown.
  return goal_status_text(goal);
}

// The objective and the transcript come first, each in its own tags, and the rules and the reply
// format follow them. "nextPrompt" is asked for only in the shape for an unfinished goal, the case
// in which goal_next_prompt has a use for it.
std::string goal_audit_prompt(std::string_view objective, std::string_view transcript) {
  std::string out = "Persistent goal (user-provided objective):\n<goal>\n";
  out += objective;
  out += "\n</goal>\n\nRecent transcript:\n<transcript>\n";
  out += transcript;
  out +=
      "\n</transcript>\n\nCompletion audit:\n"
      "- Preserve the original goal scope; do not redefine success around partial progress or an easier subset.\n"
      "- Consider the goal complete only when the transcript contains concrete evidence that every explicit "
      "requirement, deliverable, command, test, invariant, and verification need from the goal is satisfied and no "
      "required work remains.\n"
      "- If evidence is missing, weak, indirect, uncertain, or shows incomplete/unverified work, the goal is not "
      "complete.\n"
      "- Do not mark complete merely because the assistant gave a final-looking answer, stopped, summarized progress, "
      "hit a limit, or could not find more work.\n\n"
      "Return ONLY compact JSON in this shape:\n"
      "{\"completed\":true,\"reason\":\"specific evidence proving completion\"}\n"
      "or\n"
      "{\"completed\":false,\"reason\":\"specific remaining or unverified work\",\"nextPrompt\":\"specific prompt to "
      "continue in a fresh session\"}";
  return out;
}

// Falls back from the specific to the general: the audit's own prompt, then its reason, then a
// fixed sentence, so the next session always has something to start from.
std::string goal_next_prompt(const hooks::goal::GoalCheckResult& verdict) {
  if (verdict.next_prompt) return *verdict.next_prompt;
  if (verdict.reason) return "Continue the goal; unresolved work: " + *verdict.reason;
  return "Continue the goal and verify what remains.";
}

std::string limit_pause_text(Goal& goal) {
  goal.state = hooks::goal::GoalState::Paused;
  // Without a limit the used count stands in for it, so the text still reads as a full pair such
  // as "2/2".
  return "Goal paused after reaching the max session limit (" + std::to_string(goal.sessions_used) + "/" +
         std::to_string(goal.max_sessions.value_or(goal.sessions_used)) + "): " + goal.objective;
}

// The count is printed as it stands, so it must already include the session about to start.
std::string continuation_notice(const Goal& goal, const std::optional<std::string>& reason) {
  std::string out = "Goal not complete; starting continuation session " + std::to_string(goal.sessions_used);
  if (goal.max_sessions) out += "/" + std::to_string(*goal.max_sessions);
  out += ".";
  if (reason) out += " Reason: " + *reason;
  return out;
}

}  // namespace tavik::commands
