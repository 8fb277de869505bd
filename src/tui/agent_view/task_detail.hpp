#pragma once
// The texts of one background task's detail view, as pure functions of what the caller read
// from its snapshot: a shell command's status, run time, command and the tail of its output; a
// local agent's heading, status line, plan or prompt, error and latest output; and the one-line
// activity every task list shows beside a task.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"

namespace tavik::tui::agent_view {

struct ShellDetailInput {
  std::optional<std::uint64_t> ended_at_ms;
  std::string command;
  std::optional<std::int32_t> exit_code;
  std::uint64_t started_at_ms = 0;
  std::uint64_t now_ms = 0;
  bool is_monitor = false;  // a monitor script rather than a shell command
  coordinator::TaskStatus status = coordinator::TaskStatus::Pending;
};

struct ShellDetailView {
  std::string title;         // "Shell details" / "Monitor details"
  std::string status_word;   // the status name
  std::string outcome_word;  // "background", "success" or "error"
  std::optional<std::string> exit_code_text;  // " (exit code: N)"
  std::string command_label;                  // "Command:" / "Script:"
  std::string command_text;                   // at most 280 characters
  std::uint64_t elapsed_ms = 0;
};

ShellDetailView render_shell_detail(const ShellDetailInput& input);

// The last lines of a command's output (at most ten lines back from its end), blank ones left
// out, oldest first.
std::vector<std::string> output_tail(std::string_view text);

struct AgentDetailInput {
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> tool_use_count;
  std::string agent_type;
  std::string description;
  std::string runtime;  // already formatted
  std::string prompt;
  std::optional<std::string> error;
  std::optional<std::string> recent_output;
  coordinator::TaskStatus status = coordinator::TaskStatus::Pending;
};

enum class StatusTone : std::uint8_t { Completed, Failed, Killed, Pending };

struct AgentDetailView {
  bool plan_untagged = false;  // `plan` is the prompt itself, not a <plan> element's content
  std::string plan;
  std::string heading;  // "<agent type> › <description>"
  std::string runtime;
  std::optional<std::string> status_prefix;  // "Completed · ", "Failed · ", "Stopped · "; none while running
  StatusTone status_tone = StatusTone::Pending;
  std::optional<std::string> tokens_text;  // " · 1200 tokens"
  std::optional<std::string> tools_text;   // " · 3 tools"
  std::optional<std::string> error;          // a failed agent's error
  std::optional<std::string> recent_output;  // a running agent's latest output, its last 600 characters
};

AgentDetailView render_agent_detail(const AgentDetailInput& input);

// The trimmed content of the first <tag>...</tag> element, or none.
std::optional<std::string> extract_tagged(std::string_view text, std::string_view tag);

// A task's latest activity as one line: the last non-blank line of what it last reported,
// trimmed, at most 160 characters and "..."; none when it reported nothing.
std::optional<std::string> task_activity_line(const coordinator::TaskSnapshot& task);

// A local agent's token and tool-call totals, from the usage its metadata reports in any of the
// shapes agents write, else from the task's own counters.
std::optional<std::uint64_t> agent_token_total(const coordinator::TaskSnapshot& task);
std::optional<std::uint64_t> agent_tool_call_total(const coordinator::TaskSnapshot& task);

}  // namespace tavik::tui::agent_view
