#pragma once
// The persistent goal in the interface: `/goal` and its forms, and the audit after each turn that
// decides whether the goal is met. An unmet goal goes on in a fresh session with a continuation
// prompt, up to its maximum number of sessions; a met one is marked complete and stops.
//
// The audit is one model request of its own, run on the runtime; the interface keeps drawing
// while it runs and acts on the verdict once it arrives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "hooks/executor.hpp"
#include "hooks/goal_check.hpp"
#include "platform/async/runtime.hpp"
#include "protocol/transcript_row.hpp"
#include "tui/app/app.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

namespace goal_continuation {

// The goal check's executor body for one hook entry: the entry's prompt sent alone, to its own
// model or else `default_model`, and the JSON answer read as the run's result (labelled
// "goal-check", its message the verdict's status line). Entries other than prompts are refused.
async::Task<hooks::HookExecution> audit_goal(std::string default_model, std::shared_ptr<api::ModelClient> client,
                                             hooks::HookHandlerConfig handler, std::chrono::nanoseconds limit);

// "Goal complete: {reason}", "Goal complete.", "Goal continues: {reason}" or "Goal continues.".
std::string audit_status(const hooks::goal::GoalCheckResult& verdict);

}  // namespace goal_continuation

// A prompt the goal flow starts: shown as `display`, sent as `model_text`.
struct GoalPrompt {
  std::string display;
  std::string model_text;
};

// `/goal ...`: status and changes are answered; a new objective is stored and its first prompt
// returned (or, over a complete or archived goal, the replace-goal question opens).
std::optional<GoalPrompt> goal_command(App& app, std::string_view line);

// The first prompt of the goal set while the session was busy, once; none when there is none or
// the goal is no longer active.
std::optional<GoalPrompt> take_goal_start(App& app);

// The replace-goal question confirmed: the pending objective becomes the goal.
std::optional<GoalPrompt> confirm_goal_replacement(App& app);

// The recent conversation as the audit reads it: newest entries first kept, at most 16000 bytes,
// read oldest to newest. `filled`, when given, tells whether the budget was reached before the
// oldest entry (the entries before them would not have been read).
std::string goal_transcript(const std::vector<protocol::Message>& entries, bool* filled = nullptr);

// After a turn that ended normally: starts the audit when an active goal is set, its first
// prompt has been sent and no agent's conversation is shown in place of the session's.
void start_goal_audit(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime);

// Acts on an audit that ended: complete, paused at the limit, an error, or (returned) the
// continuation prompt to run in the fresh session this started.
std::optional<GoalPrompt> poll_goal_audit(App& app, local_session::LocalEngineSession& session);

}  // namespace tavik::tui::runner
