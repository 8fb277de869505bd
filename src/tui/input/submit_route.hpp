#pragma once
// Where a submitted composer text goes: the interface's own commands, the commands whose
// subsystems this build does not have yet (they answer one line saying so), or the model. A text
// that begins with "/" but names no command is a prompt, sent as typed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tui::input {

enum class SubmitRoute : std::uint8_t {
  Prompt,        // to the model (queued while a turn runs)
  AgentView,     // /background-agents: the list of background jobs
  Quit,          // /exit, /quit
  NotAvailable,  // a known command this build cannot carry out yet
  Resume,        // /resume: the list of the project's other stored sessions
  NewSession,    // /new, /clear: a fresh session
  Help,          // /help: the help overlay
  Model,         // /model: show or switch the active custom provider's model
  Skills,        // /skills: the skills the session's prompts may invoke
  Memory,        // /memory: the instruction and memory files the model reads
  Mcp,           // /mcp: the configured MCP servers and the MCP tools the model is offered
  Logout,        // /logout: sign out of the stored OAuth session
  Update,        // /update: update status, check and preferences
  RemoteControl, // /remote-control, /bridge: the Remote Control dialog
  Agents,        // /agents [name]: the agents dialog
  Background,    // /background, /bg: hand the idle session to a background job and leave
  Onboarding,    // /onboarding, /login, /theme, a bare /provider: the onboarding wizard's dialogs
  Local,         // a local command with a reply of its own (/fast, /effort, /prune, /compact, ...)
  Ultraplan,     // /ultraplan: start, list or resume a planning run
  Ultrawork,     // /ultrawork, /ulw: the request as a workflow the model orchestrates
  Tasks,         // /tasks [id]: the Background tasks dialog, the task's details open
  Stop,          // /stop: stop the background job this interface took over
};

struct SubmitDecision {
  SubmitRoute route = SubmitRoute::Prompt;
  std::string command;  // the command's name as typed, without the slash

  friend bool operator==(const SubmitDecision&, const SubmitDecision&) = default;
};

SubmitDecision classify_submission(std::string_view text);

// "/name is not available yet."
std::string not_available_text(std::string_view command);

}  // namespace tavik::tui::input
