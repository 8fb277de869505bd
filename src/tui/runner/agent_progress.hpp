#pragma once
// How far each background agent has come, for the transcript's Agent rows: its state, its latest
// activity line, its tool uses and tokens. Recomputed from the task registry while the interface
// runs; the stored map (and its revision, which the transcript's render cache keys on) changes
// only when something shown changed.

#include "coordinator/task_registry.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// The progress of every launched agent the transcript shows (`app.async_launched_calls`): found
// by task id or agent id; a launch whose task the registry does not hold is "launched" with no
// counts. Replaces `app.agent_usage` and bumps `app.agent_usage_revision` only on a change.
void collect_usage_stats(App& app, const coordinator::TaskRegistry& registry);

// Takes in what the transcript's stored entries (a resumed or continued session, the rows of one
// brought in above its end) say of their background agents: each Agent call that launched one is
// linked to its task as a live launch is, and, when the model was sent the report of the agent's
// end, shows that end (state, tokens, tool uses) as the live rows did once it came. Launches
// already known are left as they are. Updates `app.agent_usage` at once, so the first frame drawn
// of the session shows it.
void note_stored_agents(App& app);

// A task's activity line: the last non-blank line of `text`, trimmed, cut to 160 characters
// with "..." after; none for blank text.
std::optional<std::string> activity_line(std::string_view text);

}  // namespace tavik::tui::runner
