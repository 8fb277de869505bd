#pragma once
// The status panel of an active ultraplan run above the composer: the task, round and elapsed
// time, plan mode, the latest verdict and coverage, a seven-step phase strip, the action the open
// plan review offers, the agents working for the run and the session's plan entries. Built afresh
// from the App and a snapshot of the task registry on every frame; it keeps nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "term/text.hpp"
#include "tui/app/app.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

// A worker as the panel lists it.
struct AgentRow {
  enum class Role : std::uint8_t { Supervisor, Research, Review };
  std::string name;
  std::optional<std::string> detail;
  Role role = Role::Research;
  coordinator::TaskStatus status = coordinator::TaskStatus::Pending;

  friend bool operator==(const AgentRow&, const AgentRow&) = default;
};

// The row of one task: named by its description (its id when it has none), with its latest
// progress line as the detail; its role from the metadata's "ultraplan_role" (reviewer, researcher,
// supervisor), else review when its texts speak of reviewing or verifying, else supervisor for a
// remote agent and research for the rest.
AgentRow agent_row(const coordinator::TaskSnapshot& task);

// The agents of `run` among `tasks` (shells, workflows and other kinds left out), oldest first:
// those whose metadata names the run; for a run without an id, those started since the run (a
// second's grace) or still pending or running.
std::vector<AgentRow> run_agents(const ActiveUltraplan& run, const std::vector<coordinator::TaskSnapshot>& tasks);

// Where the run stands by what the panel sees (the plan review open, plan entries, reviewers or
// researchers at work), else by its recorded phase: the phase the panel's strip marks current.
ultraplan::Phase shown_phase(const App& app, const std::vector<AgentRow>& agents);

// The panel's lines (without its top rule) for an area `width` columns wide; none without a run.
std::vector<term::Line> widget_lines(const App& app, const std::vector<AgentRow>& agents, std::uint64_t now_ms,
                                     std::uint16_t width, const screen::Palette& palette);

// The rows the panel wants (its rule included, at least 3), capped at `max_rows`; 0 without a run.
std::uint16_t widget_height(const App& app, const std::vector<AgentRow>& agents, std::uint16_t max_rows,
                            std::uint64_t now_ms);

// Draws the rule and the lines into `area`.
void render_widget(term::Buffer& buf, term::Rect area, const App& app, const std::vector<AgentRow>& agents,
                   std::uint64_t now_ms, const screen::Palette& palette);

}  // namespace tavik::tui::runner::ultraplan_cmd
