#pragma once
// The state of one workflow run, shared by the script driver, its nested runs and the agent
// calls in flight. Everything runs on the runtime's loop thread (the JavaScript itself runs in
// the script host process), so the state needs no lock; the agent tasks hold a shared handle
// until they end.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/json/json.hpp"
#include "tool/tool_context.hpp"
#include "workflow/kept_log.hpp"
#include "workflow/library.hpp"
#include "workflow/resolve.hpp"

namespace tavik::workflow {

inline constexpr std::uint64_t kAgentCallLimit = 1000;

struct RunState {
  // ---- From the launch ----
  std::optional<std::uint64_t> token_budget;
  tool::ToolContext context;  // the Workflow tool call's; its progress channel gets the updates
  std::string task_id;
  std::string run_id;
  std::filesystem::path transcript_dir;
  std::filesystem::path script_path;
  std::filesystem::path journal_path;
  LauncherPaths paths;  // nested script paths resolve against its working directory
  std::vector<WorkflowScript> library;
  coordinator::SharedTaskRegistry registry;
  // Raised when the run is stopped (its task killed, its caller cancelled).
  async::InterruptSignal interrupt;
  std::map<std::string, json::Value> resume_results;
  std::filesystem::path host_program;
  // The session's Read rules, for nested scripts named by path.
  ScriptReadCheck read_check;

  // ---- Bookkeeping ----
  std::uint64_t nesting_depth = 0;
  KeptLog logs;
  std::optional<std::string> current_phase;
  std::uint64_t tokens_spent = 0;
  std::map<std::string, std::uint64_t> call_key_counts;
  std::uint64_t agent_call_count = 0;
};

using SharedRunState = std::shared_ptr<RunState>;

}  // namespace tavik::workflow
