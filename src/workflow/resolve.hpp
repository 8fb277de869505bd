#pragma once
// Turning a launch request into exactly one script: a file (`scriptPath`), a library workflow
// (`name`), the inline text (`script`) or the snapshot of an earlier run (`resumeFromRunId`),
// in that order of precedence.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "coordinator/task_registry.hpp"
#include "platform/base/error.hpp"
#include "tool/tool_context.hpp"
#include "workflow/launch_spec.hpp"
#include "workflow/library.hpp"

namespace tavik::workflow {

// What resolution reads of the launcher.
struct LauncherPaths {
  std::filesystem::path working_dir;
  std::filesystem::path config_dir;
  std::filesystem::path projects_dir;  // `projects` inside the configuration directory
  std::optional<std::string> session_id;
};

// The calling context's session id, else the launcher's; refused when there is none or when it
// is neither empty nor one plain path component (it names a directory of the run files).
Result<std::string> launch_session_id(const LauncherPaths& paths, const tool::ToolContext* context);

// The reason of a file reader's error without its leading "failed to read {path}: ", for messages
// that name the path themselves.
std::string read_error_reason(const Error& error, const std::filesystem::path& path);

// Whether `path` (absolute) lies, after lexical normalisation and with links resolved, inside the
// user's or the project's workflow directory: the only scripts a run under a restricting tool
// policy may read.
bool within_workflow_dirs(const std::filesystem::path& path, const LauncherPaths& paths);

// Whether the session's Read rules let a script file be read: nothing, or why not (the text
// that follows "Failed to read ... at {path}: "). Empty: no rules to consult.
using ScriptReadCheck = std::function<std::optional<std::string>(const std::filesystem::path& path)>;

inline constexpr std::string_view kRestrictedScriptPath =
    "Workflow scriptPath is restricted during /ultraplan to configured workflow directories";

Result<WorkflowScript> resolve_launch_request(const LauncherPaths& paths, const coordinator::TaskRegistry* registry,
                                              const WorkflowLaunchSpec& spec, const tool::ToolContext* context,
                                              const ScriptReadCheck& read_check = {});

}  // namespace tavik::workflow
