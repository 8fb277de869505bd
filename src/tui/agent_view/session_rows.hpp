#pragma once
// The sessions this interface can talk to while local agents or teammates of the session are at
// work: "Main" first, then one row per active agent or teammate, earliest started first. The
// agent footer under the status line draws them (at most four rows), the attached agent's
// conversation records its place among them, and the teammate count is taken from the same
// snapshots. Pure functions of the task snapshots, recomputed on every use.
//
//   collect_session_rows(tasks, /*main_idle=*/true);  // {} with no active agent, else Main + agents

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"

namespace tavik::tui::agent_view {

struct SessionRow {
  std::string name;                    // "Main", a teammate's name, a local agent's type
  std::string label;                   // "idle"/"active" for Main, else the entry label
  std::optional<std::string> task_id;  // absent for Main
  std::optional<std::string> color;    // a colour name; "blue" for every local agent
  bool idle = false;
};

struct TeammateName {
  std::string name;
  bool flag = false;
};

// What a task's row says: its latest output or description, then its state in brackets
// ("fix the parser (running)"); the state word alone when there is no text.
std::string session_entry_label(const coordinator::TaskSnapshot& task);

// One active local agent or teammate as the session rows list it, sorted by `sort_key` (its
// start) and then `task_id`.
struct InProcessRow {
  std::string task_id;
  std::uint64_t sort_key = 0;
  std::string label;     // a teammate's name, a local agent's type
  std::string activity;  // its entry label
  std::optional<std::string> color;
  bool flag = false;  // a teammate idle between turns
};

// The row of the first snapshot of `snapshots` that gives one (a pending or running local agent
// or teammate), which is taken off the front together with the snapshots skipped before it; none
// when no snapshot left gives a row.
std::optional<InProcessRow> next_in_process_row(std::span<const coordinator::TaskSnapshot>& snapshots);

// Main, then the pending or running local agents and teammates by start time (ties by id); no
// rows at all, not even Main, when none is active.
std::vector<SessionRow> collect_session_rows(const std::vector<coordinator::TaskSnapshot>& tasks, bool main_idle);

// The names of the pending or running teammates, in snapshot order.
std::vector<TeammateName> active_teammate_names(const std::vector<coordinator::TaskSnapshot>& tasks);

// Rows the agent footer takes for `rows` (from collect_session_rows): one each, at most four.
std::uint16_t agent_rows_height(const std::vector<SessionRow>& rows);

// The place of the task among the session rows; 0 (Main) when it is not listed.
std::size_t session_row_of(const std::vector<coordinator::TaskSnapshot>& tasks, std::string_view task_id);

}  // namespace tavik::tui::agent_view
