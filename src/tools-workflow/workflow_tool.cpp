#include "tools-workflow/workflow_tool.hpp"

#include "permissions/permission.hpp"
#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"
#include "tools-workflow/workflow_prompt.hpp"
#include "workflow/launch_spec.hpp"
#include "workflow/launcher.hpp"
#include "workflow/review.hpp"
#include "workflow/script_driver.hpp"

namespace tavik::tools_workflow {

namespace {

constexpr const char* kName = "Workflow";

tool::ToolError read_error(const Error& error) { return tool::ToolError::invalid_input(kName, error.message(), 400); }

std::shared_ptr<workflow::Launcher> launcher_of(const tool::ToolContext& context) {
  return std::dynamic_pointer_cast<workflow::Launcher>(context.workflow_launcher);
}

// The question when no launcher can build the review: what the request says about itself.
workflow::WorkflowReview fallback_review(const workflow::WorkflowLaunchSpec& spec) {
  workflow::WorkflowReview r;
  const std::optional<std::string>& named = spec.name ? spec.name : (spec.title ? spec.title : spec.resume_from_run_id);
  r.name = named && !text::is_blank(*named) ? std::string(text::trim(*named)) : "inline";
  r.title = spec.title;
  r.description = spec.description.value_or("");
  r.source = spec.script_path;
  if (spec.args) {
    std::string compact = json::dump(*spec.args);
    if (text::scalar_count(compact) > 240) compact = std::string(text::take_scalars(compact, 240)) + "...";
    r.args = compact;
  }
  r.warnings.emplace_back("review builder unavailable; showing metadata and script details only");
  if (spec.script) {
    r.script_excerpt = std::string(text::take_scalars(*spec.script, 800));
    if (text::scalar_count(*spec.script) > 800) r.script_excerpt += "...";
  } else if (spec.script_path) {
    r.script_excerpt = *spec.script_path;
  }
  r.overview = workflow::fallback_preview_text(r);
  return r;
}

}  // namespace

std::string_view WorkflowTool::description() const {
  return "Run deterministic JavaScript workflow orchestration with local sub-agents.";
}

std::string_view WorkflowTool::prompt() const { return workflow_usage_prompt(); }

std::optional<std::string_view> WorkflowTool::search_hint() const {
  return "orchestrate subagents deterministic javascript workflow";
}

json::Value WorkflowTool::input_schema() const {
  json::Value properties = {
      {"script",
       {{"type", "string"}, {"maxLength", workflow::kMaxScriptBytes}, {"description", script_field_description()}}},
      {"name", {{"type", "string"}, {"description", "Name of a predefined workflow."}}},
      {"description",
       {{"type", "string"}, {"description", "Ignored; set the workflow description in the script's meta block."}}},
      {"title", {{"type", "string"}, {"description", "Ignored; set the workflow title in the script's meta block."}}},
      {"args", {{"description", "Optional input value exposed to the script as the global `args`."}}},
      {"budget",
       {{"type", "integer"},
        {"minimum", 0},
        {"description",
         "Optional hard output-token ceiling for the whole run, exposed to the script as `budget.total`. "
         "`budget.spent()` reports output tokens generated so far across all agents (input context is not charged) "
         "and `budget.remaining()` the difference; once spent reaches the ceiling, `agent()` throws. Omit for an "
         "unbounded run (`budget.total` is null, `budget.remaining()` Infinity)."}}},
      {"status",
       {{"type", "string"},
        {"description",
         "Status filter. Use `running` to inspect live workflow progress, or omit for the current invocation "
         "result."}}},
      {"scriptPath",
       {{"type", "string"},
        {"description", "Path to a workflow script file on disk. Takes precedence over `name` and `script`."}}},
      {"resumeFromRunId",
       {{"type", "string"},
        {"description",
         "Workflow run ID to resume. Completed agent() calls with unchanged prompt/options are reused."}}},
  };
  return {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
}

bool workflow_runs_available() { return workflow::script_host_program().ok(); }

bool WorkflowTool::is_enabled() const { return workflow_runs_available(); }

bool WorkflowTool::requires_permission(const json::Value& input) const {
  auto spec = workflow::read_launch_spec(input);
  return !spec || !spec->is_running_status_query();
}

async::Task<tool::ToolResult<tool::ValidationResult>> WorkflowTool::validate_input(const json::Value& input) const {
  auto spec = workflow::read_launch_spec(input);
  if (!spec) co_return read_error(spec.error());
  if (auto refused = workflow::validate_launch_input(*spec)) co_return tool::ValidationResult::invalid(400, *refused);
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> WorkflowTool::check_permissions(
    const json::Value& input, const tool::ToolContext& context) const {
  auto spec = workflow::read_launch_spec(input);
  if (!spec) co_return read_error(spec.error());
  if (spec->is_running_status_query()) co_return permissions::PermissionCheck::allow(input);
  workflow::WorkflowReview review;
  if (auto launcher = launcher_of(context)) {
    auto built = co_await launcher->review(*spec, context);
    if (!built) co_return tool::ToolError::invalid_input(kName, built.error().message(), 400);
    review = std::move(*built);
  } else {
    review = fallback_review(*spec);
  }
  permissions::PermissionPrompt prompt;
  prompt.title = "Review workflow " + review.name;
  prompt.message = std::string(text::trim(review.overview));
  if (prompt.message.empty()) prompt.message = review.overview;
  prompt.options = {std::string(permissions::kAllowOnce), std::string(permissions::kRejectOnce)};
  prompt.metadata = workflow::review_detail_json(review);
  permissions::PermissionCheck check;
  check.behavior = permissions::PermissionBehavior::Ask;
  check.updated_input = input;
  if (!review.script_sha256.empty() && check.updated_input->is_object()) {
    (*check.updated_input)[std::string(workflow::kReviewedShaKey)] = review.script_sha256;
  }
  check.prompt = std::move(prompt);
  co_return check;
}

async::Task<tool::ToolCallOutcome> WorkflowTool::call(json::Value input, const tool::ToolContext& context) const {
  auto spec = workflow::read_launch_spec(input);
  if (!spec) co_return read_error(spec.error());
  if (input.is_object()) {
    if (auto sha = input.find(std::string(workflow::kReviewedShaKey)); sha != input.end() && sha->is_string()) {
      spec->reviewed_sha256 = sha->get<std::string>();
    }
  }
  auto launcher = launcher_of(context);
  if (!launcher) co_return tool::ToolError::execution_failed(kName, std::string(workflow::kNoLauncher));
  auto outcome = co_await launcher->launch(std::move(*spec), context);
  if (!outcome) co_return tool::ToolError::execution_failed(kName, outcome.error().message());
  co_return outcome->to_json();
}

}  // namespace tavik::tools_workflow
