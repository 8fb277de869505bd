/*
 * Turns a task snapshot into the fields of a workflow run and draws them as rows of a dialog. The
 * snapshot is first checked and its progress entries parsed; drawing then folds those entries into
 * phases and logs and styles the resulting table. Every row goes through `push_line`, which moves
 * one shared row counter down and drops what falls below the bottom, so the drawing code needs no
 * height arithmetic of its own.
 */
#include "tui/render/workflow_details_view.hpp"

#include "platform/text/control_escape.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tui/screen/palette.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::render::details {

namespace {

constexpr std::string_view kSep = " \u00b7 ";

term::Color role_color(const ThemePalette& palette, screen::Role role) {
  return theme::parse_theme_color(palette.specs[screen::role_entry(role)]);
}

// The dialogs' cut ("..." past the width) padded to exactly the column.
std::string fit_cell(std::string_view text, std::size_t width) {
  // A double-width character that does not fit can leave the cut text a column short, so the
  // padding measures the result and not the input.
  std::string out = screen::text_width::truncate_with_ellipsis(text, width);
  for (std::size_t w = text::display_width(out); w < width; ++w) out += ' ';
  return out;
}

// Holds references for the length of one draw. `row` is the caller's own counter, so each line
// painted here also moves the position the caller sees afterwards.
struct Painter {
  term::Buffer& buf;
  term::Rect area;
  std::uint16_t& row;
  std::uint16_t bottom;
  const term::Style& text;
  const term::Style& inactive;

  void line(term::Line l) { push_line(buf, area, row, bottom, l); }

  // A labelled value, left out when it holds nothing but white space.
  void named(std::string_view label, const std::optional<std::string>& value) {
    if (!value || text::is_blank(*value)) return;
    line(term::Line({term::Span(" " + std::string(label) + ": ", inactive),
                     term::Span(text::escape_format_characters(*value), text)}));
  }
};

}  // namespace

// Both the kind and the payload held in `detail` must be a workflow's, or there is no result.
// Progress entries that do not parse are dropped without failing the rest.
std::optional<WorkflowTaskDetails> workflow_task_details(const coordinator::TaskSnapshot& task) {
  if (task.kind != coordinator::TaskKind::LocalWorkflow) return std::nullopt;
  const auto* flow = std::get_if<coordinator::WorkflowTaskDetail>(&task.detail);
  if (!flow) return std::nullopt;
  WorkflowTaskDetails out;
  out.run_id = flow->run_id;
  out.name = flow->name;
  for (const auto& e : flow->progress)
    if (auto parsed = workflow_progress::parse_entry(e.entry)) out.entries.push_back(std::move(*parsed));
  out.summary = flow->label;
  out.output = flow->output_path;
  out.script = flow->script_path;
  out.agent_count = flow->agent_count;
  out.total_tokens = flow->total_tokens;
  out.tool_calls = flow->tool_call_count;
  return out;
}

// `row` moves on even when the row lies outside the buffer and nothing is written, so a clipped
// pane keeps the same layout as a fully visible one.
void push_line(term::Buffer& buf, term::Rect area, std::uint16_t& row, std::uint16_t bottom, const term::Line& line) {
  if (row >= bottom) return;
  const term::Rect one{area.x, row, area.width, 1};
  if (!one.intersection(buf.area()).is_empty()) buf.set_line(one.x, one.y, line, one.width);
  ++row;
}

std::string normalize_state(std::string_view state) { return workflow_progress::normalize_status(state); }

void render_details_view(term::Buffer& buf, term::Rect area, std::uint16_t& row, std::uint16_t bottom,
                         const WorkflowTaskDetails& flow, const term::Style& text, const term::Style& inactive,
                         const ThemePalette& palette) {
  // Every text of the view but its labels comes from the run (its name, id, summary, paths, logs,
  // phases and agents): a hidden or reordering character in one is shown as its escape, as the
  // workflow's panel in the transcript shows it, so the dialog cannot be made to read otherwise.
  Painter paint{buf, area, row, bottom, text, inactive};
  paint.line(term::Line({term::Span(" Workflow: ", inactive), term::Span(text::escape_format_characters(flow.name), text),
                         term::Span(" \u00b7 run " + text::escape_format_characters(flow.run_id), inactive)}));
  // The agent count shows even at zero, the other figures only above it: 3 agents, 0 tokens and 12
  // tool calls read "3 agents · 12 tool calls".
  std::vector<std::string> stats = {std::to_string(flow.agent_count) + " agents"};
  if (flow.total_tokens > 0) stats.push_back(std::to_string(flow.total_tokens) + " tokens");
  if (flow.tool_calls > 0) stats.push_back(std::to_string(flow.tool_calls) + " tool calls");
  paint.line(term::Line({term::Span(" Stats: ", inactive), term::Span(text::join(stats, kSep), text)}));
  paint.named("Summary", flow.summary);
  paint.named("Output", flow.output);
  paint.named("Script", flow.script);

  workflow_progress::GroupedProgress folded =
      workflow_progress::group_progress(flow.entries, workflow_progress::FoldRule::Details);
  // Must come before `phase_table_lines`, which measures the columns from these texts; an escape
  // takes more columns than the character it replaces. The logs are not covered and are escaped as
  // they are painted.
  workflow_progress::escape_table_texts(folded.groups);
  const term::Style heading = term::fg(role_color(palette, screen::Role::Text)).bold();
  if (!folded.logs.empty()) {
    paint.line(term::Line::styled(" Logs:", heading));
    for (const auto& l : folded.logs) paint.line(term::Line::styled("   \u2022 " + text::escape_format_characters(l), text));
  }
  if (folded.groups.empty()) return;
  paint.line(term::Line::styled(" Phases:", heading));
  const transcript::TableLineStyles cells{text, text.with_fg(role_color(palette, screen::Role::Success)), false};
  for (const auto& l : workflow_progress::phase_table_lines(folded.groups, {.exact_tokens = true, .fit = fit_cell})) {
    // `push_line` would drop the remaining lines anyway; leaving here saves styling them.
    if (row >= bottom) break;
    paint.line(transcript::style_table_line(l, cells));
  }
}

}  // namespace tavik::tui::render::details
