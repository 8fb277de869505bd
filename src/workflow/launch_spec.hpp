#pragma once
// The Workflow tool's input as a record, how it is read, and the rules on which fields may go
// together. A text field is "blank" when absent or only white space; "given" is its opposite.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::workflow {

struct WorkflowLaunchSpec {
  std::optional<std::string> script;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> title;
  std::optional<json::Value> args;
  std::optional<std::string> script_path;
  std::optional<std::string> resume_from_run_id;
  std::optional<std::string> status;
  std::optional<std::uint64_t> budget;
  // Set by the approval, never by the model: the SHA-256 of the script the user reviewed.
  std::optional<std::string> reviewed_sha256;

  // `status` trimmed equals "running" in any ASCII case.
  bool is_running_status_query() const;
};

// Reads the tool input: an object (unknown keys ignored) or an array of the nine values in
// declaration order. The error names the expected type ("a string", "u64",
// "struct WorkflowLaunchSpec").
Result<WorkflowLaunchSpec> read_launch_spec(const json::Value& input);

bool blank_field(const std::optional<std::string>& field);

// The combination rules: nothing, or the refusal.
std::optional<std::string> check_launch_spec(const WorkflowLaunchSpec& spec);

// The tool's own input check (presence, combinations, script size); nothing when valid.
std::optional<std::string> validate_launch_input(const WorkflowLaunchSpec& spec);

// The input key under which an approval carries the reviewed script's SHA-256 to the launch.
inline constexpr std::string_view kReviewedShaKey = "__reviewedScriptSha256";

inline constexpr std::string_view kResumeCombination =
    "resumeFromRunId may only be used by itself or with scriptPath for RFC-compatible resume";
inline constexpr std::string_view kRunningWithScript =
    "status: \"running\" is a query and cannot be combined with script or scriptPath";
inline constexpr std::string_view kUnsupportedStatus =
    "Unsupported workflow status query; only status: \"running\" is supported";

}  // namespace tavik::workflow
