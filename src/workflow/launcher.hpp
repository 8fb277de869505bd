#pragma once
// The workflow engine's entry point, placed on every turn's tool context: the Workflow tool asks
// it for a review of a request before the user approves it, then launches the run (or answers the
// running-workflows query) and turns the outcome into its result.
//
// A launch checks and resolves the request, refuses scripts that read the clock or draw random
// numbers, registers a `local_workflow` task, persists the script, runs it through the script
// host and, when it ends, finishes the task, writes the snapshot and sends a final progress
// record. A run is stopped through its task (the registry raises its signal) or by its caller's
// interrupt; a launch whose caller stops waiting stops the run too, marks its task killed and
// writes its snapshot. A run left going without its caller would be out of reach wherever the
// front end shows no task list: an editor driving a session sees only its prompt, no tool stops a
// task, so the run would go on spending tokens and changing files for a result nobody reads,
// until the process ends. Stopping the prompt is how the user stops what it started.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "permissions/project_rules.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "tool/services.hpp"
#include "tool/tool_context.hpp"
#include "workflow/launch_spec.hpp"
#include "workflow/resolve.hpp"
#include "workflow/review.hpp"

namespace tavik::workflow {

struct WorkflowLaunchResult {
  std::optional<std::uint64_t> agent_count;
  std::string status;  // "completed", "failed", "running", "idle" or "not_found"
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  std::optional<std::string> summary;
  std::optional<std::string> transcript_dir;
  std::optional<std::string> script_path;
  std::optional<std::string> warning;
  std::optional<std::string> error;
  std::optional<json::Value> result;
  std::optional<json::Value> workflow_progress;

  // The members that are set, keys sorted.
  json::Value to_json() const;
};

class Launcher final : public tool::WorkflowLauncher {
 public:
  struct Options {
    std::filesystem::path working_dir;
    std::filesystem::path config_dir;
    std::optional<std::string> session_id;
    coordinator::SharedTaskRegistry registry;
    // Empty: script_host_program().
    std::filesystem::path host_program;
    // The session's stored rules: a script file is read only where the Read tool may read.
    permissions::project_rules::SharedProjectPolicies policies;
  };

  explicit Launcher(Options options);

  async::Task<Result<WorkflowLaunchResult>> launch(WorkflowLaunchSpec spec, const tool::ToolContext& context) const;
  async::Task<Result<WorkflowReview>> review(WorkflowLaunchSpec spec, const tool::ToolContext& context) const;

  const LauncherPaths& paths() const { return paths_; }

 private:
  WorkflowLaunchResult running_query(const WorkflowLaunchSpec& spec) const;
  // The Read rules of the calling context's project.
  async::Task<ScriptReadCheck> read_check(const tool::ToolContext& context) const;

  LauncherPaths paths_;
  coordinator::SharedTaskRegistry registry_;
  std::filesystem::path host_program_;
  permissions::project_rules::SharedProjectPolicies policies_;
};

// Texts of the run's task and final record.
inline constexpr std::string_view kNoLauncher = "workflow launcher is not configured";
inline constexpr std::string_view kScriptChangedSinceReview =
    "The workflow script changed after it was reviewed; call Workflow again so the new text is reviewed before it "
    "runs";

}  // namespace tavik::workflow
