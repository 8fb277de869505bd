#include "tui/agent_view/task_rows.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;

constexpr std::size_t kLabelChars = 40;

// At most `limit` characters: a longer text keeps limit - 1 of them and "…".
std::string cut(std::string_view text, std::size_t limit) {
  if (text::scalar_count(text) <= limit) return std::string(text);
  if (limit == 0) return std::string();
  return std::string(text::take_scalars(text, limit - 1)) + "\u2026";
}

// "done" for a finished run, else its status; ", unread" while nobody has been told it ended.
std::string marker(const co::TaskSnapshot& task) {
  std::string out(task.status == co::TaskStatus::Completed ? std::string_view("done")
                                                          : co::task_status_text(task.status));
  if (task.status == co::TaskStatus::Completed && !task.notified) out += ", unread";
  return out;
}

// The kind's own name: a sub-agent's type, a teammate's name, a workflow's name.
std::optional<std::string> own_name(const co::TaskSnapshot& task) {
  if (const auto* agent = std::get_if<co::AgentTaskDetail>(&task.detail)) return agent->agent_type;
  if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) return mate->agent_name;
  if (const auto* flow = std::get_if<co::WorkflowTaskDetail>(&task.detail)) return flow->name;
  return std::nullopt;
}

RowGroup group_of(const co::TaskSnapshot& task) {
  if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) {
    if (mate->awaiting_plan_approval) return RowGroup::NeedsInput;
    if (mate->idle && task.status == co::TaskStatus::Running) return RowGroup::Idle;
  }
  switch (task.status) {
    case co::TaskStatus::Pending:
    case co::TaskStatus::Running: return RowGroup::Working;
    case co::TaskStatus::Completed: return RowGroup::Completed;
    case co::TaskStatus::Failed: return RowGroup::Failed;
    case co::TaskStatus::Killed: return RowGroup::Stopped;
  }
  return RowGroup::Working;
}

}  // namespace

std::string task_row_label(const co::TaskSnapshot& task) {
  if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) {
    const std::string& text = task.description.starts_with("@") ? mate->prompt : task.description;
    return "@" + mate->agent_name + ": " + cut(text, kLabelChars);
  }
  if (const auto* flow = std::get_if<co::WorkflowTaskDetail>(&task.detail)) {
    const std::string& text = flow->label ? *flow->label : task.summary ? *task.summary : flow->name;
    std::string state;
    if (task.status == co::TaskStatus::Completed) {
      state = "done";
    } else if (task.status == co::TaskStatus::Running) {
      state = std::to_string(flow->agent_count) + (flow->agent_count == 1 ? " agent" : " agents");
    } else {
      state = std::string(co::task_status_text(task.status));
    }
    if (task.status == co::TaskStatus::Completed && !task.notified) state += ", unread";
    return cut(text, kLabelChars) + " (" + state + ")";
  }
  return cut(task.description, kLabelChars) + " (" + marker(task) + ")";
}

std::optional<AgentRow> build_task_row(const co::TaskSnapshot& task) {
  if (task.kind != co::TaskKind::LocalAgent && task.kind != co::TaskKind::InProcessTeammate &&
      task.kind != co::TaskKind::LocalWorkflow) {
    return std::nullopt;
  }
  AgentRow row;
  row.id = task.id;
  row.agent_type = own_name(task);
  row.name = row.agent_type.value_or(task.description);
  row.status_line = std::string(co::task_kind_text(task.kind)) + " \u00b7 " + std::string(co::task_status_text(task.status));
  row.detail_lines.push_back("title: " + task.description);
  if (task.summary) row.detail_lines.push_back("progress: " + *task.summary);
  if (task.error) row.detail_lines.push_back("error: " + *task.error);
  row.detail_lines.push_back("label: " + task_row_label(task));
  // The peek draws a workflow's run, figures, logs and phase table under the lines above.
  row.workflow = render::details::workflow_task_details(task);
  row.sort_order = static_cast<std::int64_t>(task.started_at_ms);
  row.kind = RowKind::InProcess;
  row.activity = co::is_terminal(task.status) ? RowActivity::Inactive : RowActivity::Active;
  row.group = group_of(task);
  return row;
}

}  // namespace tavik::tui::agent_view
