#pragma once
// What a workflow call shows under its header: the progress panel (a summary line, a table of
// phases and their agents with each agent's figures, the log lines and, fully expanded, the run's
// details), read from the call's output map where the live updates gathered the run's progress
// events. Pure text; `style_panel_line` gives a table row its colours.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"
#include "term/text.hpp"
#include "tui/render/theme.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui::workflow_progress {

struct PhaseEntry {
  std::string title;
  std::string state = "start";
};

struct AgentEntry {
  std::optional<std::uint64_t> duration_ms;
  std::string state = "start";
  std::string label = "agent";
  std::vector<json::Value> tool_call_details;
  std::optional<std::string> phase_title;
  std::optional<std::string> error;
  std::uint64_t index = 0;
  std::uint64_t tokens = 0;
  std::uint64_t tool_calls = 0;
};

struct LogEntry {
  std::string message;
};

using WorkflowProgressEntry = std::variant<PhaseEntry, AgentEntry, LogEntry>;

// The value under `key` when it is a string with something besides white space: that text trimmed.
std::optional<std::string> object_text(const json::Value& object, std::string_view key);
std::optional<std::string> map_text(const std::optional<json::Value>& map, std::string_view key);
// "workflowProgress" of the output, when it is an object.
const json::Value* progress_object(const std::optional<json::Value>& raw_output);
// The output's "status" string, else the progress object's; untrimmed.
std::optional<std::string> workflow_status(const std::optional<json::Value>& raw_output);
// "completed" reads "done", "error" reads "failed", "started" and "start" read "running".
std::string normalize_status(std::string_view status);
// One element of "entries"; none when it is not a complete phase, agent or log event.
std::optional<WorkflowProgressEntry> parse_progress_entry(const json::Value& element);
// The entry of an event alone ({type, ...}), as a workflow task keeps it.
std::optional<WorkflowProgressEntry> parse_entry(const json::Value& entry);

// How an agent's later entry finds the one it replaces, and the order of a phase's agents.
enum class FoldRule : std::uint8_t {
  // A label matches only when one of the two entries has no index: differently numbered calls
  // are different agents.
  Panel,    // the first agent with the same non-zero index or the same label; sorted by index
  Details,  // the agent with the same non-zero index, else the one with the same label; arrival order
};
// The entries folded into phases (in order of first appearance, each agent's latest entry in the
// place of its first) and the log messages.
struct PhaseGroup {
  std::string title;
  std::string state;
  std::vector<AgentEntry> agents;
};
struct GroupedProgress {
  std::vector<PhaseGroup> groups;
  std::vector<std::string> logs;
};
GroupedProgress group_progress(const std::vector<WorkflowProgressEntry>& entries, FoldRule rule = FoldRule::Panel);
// The run's texts in the table (phase titles, agent labels, states, errors) with their hidden and
// reordering characters as escapes. Done before the columns are measured: an escape is wider than
// the character it shows, and columns measured without it would not line up with the rows drawn.
void escape_table_texts(std::vector<PhaseGroup>& groups);
// The text cut (with "…") or padded with spaces to exactly `width` columns.
std::string fit_to_width(std::string_view text, std::size_t width);

struct PhaseTableFormat {
  bool tool_call_details = false;  // a row per tool call under its agent
  bool exact_tokens = false;       // "1200 tokens" rather than "1.2k tokens"
  std::string (*fit)(std::string_view, std::size_t) = fit_to_width;  // cuts and pads the phase column
};
// The "Phase │ Agents" table: heading, rule and one row per agent.
std::vector<std::string> phase_table_lines(const std::vector<PhaseGroup>& groups, const PhaseTableFormat& format);
// The usable elements of an "entries" array, in array order.
std::vector<WorkflowProgressEntry> progress_entries(const json::Value& entries);
std::vector<std::string> phase_titles(const std::optional<json::Value>& raw_output);
std::vector<std::string> string_items(const json::Value& array);
// The name shown after "Workflow: " for a call named "Workflow"; none for any other call.
std::optional<std::string> workflow_display_name(const ToolSegment& call);

// The panel's lines at detail level 0, 1 or 2; none when the call's output gives nothing to show.
std::optional<std::vector<std::string>> render_workflow_panel(const ToolSegment& call, std::uint8_t verbose);
std::string tool_call_detail_line(const json::Value& detail);
// A string as it is, an object as its one-line argument summary, anything else as compact JSON.
std::string value_text(const json::Value& value);
// "999ms", "1.1s", "9.9s", "12s": tenths below ten seconds, truncated.
std::string duration_figure(std::uint64_t ms);

}  // namespace tavik::tui::workflow_progress

namespace tavik::tui::transcript {

// One panel line in colour: a table row's status words ("done" in green) and its phase title and
// agent label in bold; any other line plain.
term::Line style_panel_line(std::string_view line, const ThemeStyles& styles);

// How `style_table_line` colours a "Phase │ Agents" row.
struct TableLineStyles {
  term::Style plain;
  term::Style done;  // the status word "done"
  // The panel's tool-call rows (a right cell opening with two spaces) stay plain, and a phase
  // title is bold to the end of its cell; otherwise every cell is bold only up to its first " · ".
  bool panel_rows = true;
};
term::Line style_table_line(std::string_view line, const TableLineStyles& styles);

// The panel of a running call kept within `max_rows` rows under a header of `header_text` at
// `width` columns: its first line, a "… N rows hidden" notice and as many of its newest lines as
// fit.
std::vector<std::string> fold_live_panel(std::vector<std::string> panel, std::string_view header_text,
                                         std::uint16_t max_rows, std::uint16_t width);

}  // namespace tavik::tui::transcript
