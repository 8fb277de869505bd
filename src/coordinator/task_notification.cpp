#include "coordinator/task_notification.hpp"

#include <algorithm>

#include "platform/text/xml_escape.hpp"

namespace tavik::coordinator {
namespace {

// A shell command the model started in the background is reported as an agent is: the model
// was told it would hear of the command's end, and no tool of its own reads a task's output.
bool is_reported_shell(const TaskSnapshot& task) {
  const auto* shell = std::get_if<LocalBashTaskDetail>(&task.detail);
  return task.kind == TaskKind::LocalBash && shell && shell->reported_to_model;
}

bool is_due(const TaskSnapshot& task) {
  return (task.kind == TaskKind::LocalAgent || task.kind == TaskKind::LocalWorkflow || is_reported_shell(task)) &&
         is_terminal(task.status) && task.background && !task.notified;
}

const json::Value* field(const std::optional<json::Value>& object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(std::string(key));
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> non_empty_string(const json::Value* v) {
  if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
  return std::nullopt;
}

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> count(const json::Value* v) {
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::string element(std::string_view tag, std::string_view escaped) {
  std::string out;
  out.reserve(tag.size() * 2 + escaped.size() + 5);
  out.append("<").append(tag).append(">").append(escaped).append("</").append(tag).append(">");
  return out;
}

std::string summary_text(const TaskSnapshot& task) {
  const bool shell = task.kind == TaskKind::LocalBash;
  const std::string noun = task.kind == TaskKind::LocalWorkflow ? "Workflow " : shell ? "Background command " : "Agent ";
  const std::string quoted = "\"" + task.description + "\"";
  const auto* bash = std::get_if<LocalBashTaskDetail>(&task.detail);
  switch (task.status) {
    case TaskStatus::Completed:
      if (shell && bash && bash->exit_code)
        return noun + quoted + " completed (exit code " + std::to_string(*bash->exit_code) + ")";
      return noun + quoted + " completed";
    case TaskStatus::Failed: return noun + quoted + " failed: " + task.error.value_or("Unknown error");
    case TaskStatus::Killed: return noun + quoted + " was stopped";
    case TaskStatus::Pending:
    case TaskStatus::Running: break;
  }
  return noun + quoted;
}

std::optional<std::uint64_t> duration_from_stamps(const TaskSnapshot& task) {
  if (!task.ended_at_ms) return std::nullopt;
  return *task.ended_at_ms >= task.started_at_ms ? *task.ended_at_ms - task.started_at_ms : 0;
}

std::string usage_line(std::optional<std::uint64_t> tokens, std::optional<std::uint64_t> tools,
                       std::optional<std::uint64_t> duration) {
  if (!tokens && !tools && !duration) return {};
  std::string out = "<usage>";
  if (tokens) out += element("total_tokens", std::to_string(*tokens));
  if (tools) out += element("tool_uses", std::to_string(*tools));
  if (duration) out += element("duration_ms", std::to_string(*duration));
  return out + "</usage>";
}

// What a shell command printed, as its task's result holds it: its standard output, then its
// standard error under a line of its own.
std::optional<std::string> shell_output_text(const TaskSnapshot& task) {
  const auto out = non_empty_string(field(task.result, "stdout"));
  const auto err = non_empty_string(field(task.result, "stderr"));
  if (!out && !err) return task.summary && !task.summary->empty() ? task.summary : std::nullopt;
  std::string text = out.value_or("");
  if (err) text += (text.empty() ? "" : "\n\n") + std::string("stderr:\n") + *err;
  return text;
}

std::string git_line(const json::Value& git) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"worktree_path", "worktree_path"},       {"worktree_branch", "branch"},
      {"base_commit", "base"},                  {"head_commit", "head"},
      {"commit_hash", "commit"},                {"validation_status", "validation_status"},
      {"validation_error", "validation_error"}, {"status_output", "status_output"}};
  std::string out = "<git>";
  if (git.is_object()) {
    for (const auto& [key, tag] : kKeys) {
      auto it = git.find(std::string(key));
      if (auto text = non_empty_string(it == git.end() ? nullptr : &*it)) out += element(tag, xml_escape(*text));
    }
    if (auto it = git.find("dirty_after_commit"); it != git.end() && it->is_boolean()) {
      out += element("dirty", it->get<bool>() ? "true" : "false");
    }
  }
  return out + "</git>";
}

}  // namespace

std::string xml_escape(std::string_view text) { return text::escape_xml(text); }

TaskNotification render_task_notification(const TaskSnapshot& task) {
  TaskNotification out;
  out.task_id = task.id;
  std::vector<std::string> lines;
  lines.push_back("<task-notification>");
  lines.push_back(element("task-id", xml_escape(task.id)));
  const bool workflow = task.kind == TaskKind::LocalWorkflow;
  const auto* flow = std::get_if<WorkflowTaskDetail>(&task.detail);
  const auto* agent = std::get_if<AgentTaskDetail>(&task.detail);
  if (workflow) lines.push_back("<task-type>local_workflow</task-type>");

  std::optional<std::string> output_file;
  std::optional<std::string> result_text;
  std::optional<std::uint64_t> tokens, tools, duration;
  std::string git;
  std::string workflow_line;
  if (workflow) {
    auto first_present = [&](std::string_view a, std::string_view b, const std::optional<std::string>& fallback) {
      const json::Value* v = field(task.result, a);
      if (!v) v = field(task.result, b);
      if (auto s = non_empty_string(v)) return std::optional<std::string>(*s);
      if (flow && fallback) return fallback;
      return std::optional<std::string>();
    };
    output_file = first_present("outputPath", "output_path", flow ? flow->output_path : std::nullopt);
    const auto script = first_present("scriptPath", "script_path", flow ? flow->script_path : std::nullopt);
    workflow_line = "<workflow>" + element("run_id", xml_escape(flow ? flow->run_id : "")) +
                    element("name", xml_escape(flow ? flow->name : task.description));
    if (script) workflow_line += element("script_path", xml_escape(*script));
    workflow_line += element("agent_count", std::to_string(flow ? flow->agent_count : 0)) + "</workflow>";
    if (task.result) {
      result_text = task.result->dump(-1, ' ', false, json::Value::error_handler_t::replace);
    } else if (task.summary) {
      result_text = task.summary;
    }
    if (flow && flow->total_tokens != 0) tokens = flow->total_tokens;
    if (flow && flow->tool_call_count != 0) tools = flow->tool_call_count;
    duration = duration_from_stamps(task);
  } else if (task.kind == TaskKind::LocalBash) {
    result_text = shell_output_text(task);
    duration = duration_from_stamps(task);
  } else {
    output_file = non_empty_string(field(task.result, "output_file"));
    const json::Value* final_text = field(task.result, "final_text");
    if (final_text && final_text->is_string()) {
      if (!final_text->get_ref<const std::string&>().empty()) result_text = final_text->get<std::string>();
    } else if (task.summary && !task.summary->empty()) {
      result_text = task.summary;
    }
    if (const json::Value* g = field(task.result, "git")) git = git_line(*g);
    if (auto n = count(field(task.result, "total_tokens"))) {
      tokens = n;
    } else if (agent && agent->total_tokens != 0) {
      tokens = agent->total_tokens;
    }
    const json::Value* calls = field(task.result, "tool_call_count");
    if (!calls) calls = field(task.result, "tool_use_count");
    if (auto n = count(calls)) {
      tools = n;
    } else if (agent && agent->tool_use_count != 0) {
      tools = agent->tool_use_count;
    }
    duration = count(field(task.result, "duration_ms"));
    if (!duration) duration = duration_from_stamps(task);
  }

  if (output_file) lines.push_back(element("output-file", xml_escape(*output_file)));
  if (workflow) lines.push_back(workflow_line);
  lines.push_back(element("status", task_status_text(task.status)));
  lines.push_back(element("summary", xml_escape(summary_text(task))));
  if (result_text) lines.push_back(element("result", xml_escape(*result_text)));
  if (!git.empty()) lines.push_back(git);
  if (auto usage = usage_line(tokens, tools, duration); !usage.empty()) lines.push_back(usage);
  lines.push_back("</task-notification>");

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.text.push_back('\n');
    out.text += lines[i];
  }
  if (output_file && !output_file->empty()) out.output_file = output_file;
  return out;
}

std::vector<TaskNotification> render_task_notifications(const TaskRegistry& registry) {
  std::vector<TaskSnapshot> due;
  for (auto& task : registry.list_task_snapshots()) {
    if (is_due(task)) due.push_back(std::move(task));
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const TaskSnapshot& a, const TaskSnapshot& b) { return a.started_at_ms < b.started_at_ms; });
  std::vector<TaskNotification> out;
  out.reserve(due.size());
  for (const auto& task : due) out.push_back(render_task_notification(task));
  return out;
}

std::string join_notifications(const std::vector<TaskNotification>& notifications) {
  std::string out;
  for (const auto& n : notifications) {
    if (!out.empty()) out += "\n\n";
    out += n.text;
  }
  return out;
}

}  // namespace tavik::coordinator
