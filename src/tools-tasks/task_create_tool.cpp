/*
 * Checks the model's input, builds a pending task from it and stores that task in the list chosen
 * by the tool context. Validation and the call go through the same parser, so they accept the same
 * inputs, and the call does not depend on validation having run. Creation is handed to
 * async::blocking and awaited, and its failure becomes a tool error.
 */
#include "tools-tasks/task_create_tool.hpp"

#include "tool/tool_context.hpp"
#include "tools-tasks/task_tool_common.hpp"

namespace tavik::tools_tasks {

namespace {
// Passed to the input helpers and to the execution error, so failures from this tool carry the
// same name.
constexpr std::string_view kTool = "TaskCreate";
}  // namespace

std::string_view TaskCreateTool::description() const {
  return "Use this tool to create a structured task list for your current coding session. This helps you track "
         "progress, organize complex tasks, and demonstrate thoroughness to the user.\n"
         "\n"
         "## When to Use This Tool\n"
         "Use this tool proactively in these scenarios:\n"
         "- Complex multi-step tasks - When a task requires 3 or more distinct steps or actions\n"
         "- Non-trivial and complex tasks - Tasks that require careful planning or multiple operations\n"
         "- User explicitly requests todo list - When the user directly asks you to create tasks\n"
         "- User provides multiple tasks - When users provide a list of things to be done\n"
         "- After receiving new instructions - Immediately capture user requirements as tasks\n"
         "\n"
         "## When NOT to Use This Tool\n"
         "Skip using this tool when there is only a single, straightforward task, the task is trivial, or the task "
         "is purely conversational.\n"
         "\n"
         "## Task Fields\n"
         "- subject: A brief, actionable title in imperative form (e.g., \"Fix authentication bug\")\n"
         "- description: What needs to be done\n"
         "- activeForm (optional): Present continuous form shown in the spinner (e.g., \"Fixing authentication "
         "bug\")\n"
         "\n"
         "All tasks are created with status `pending`.";
}

std::string_view TaskCreateTool::prompt() const {
  return "Create a structured task for tracking current-session coding work. Use for complex or multi-step tasks; "
         "created tasks start pending.";
}

// The property names must match the ones parse_task_create_input reads. The parser does not itself
// look for additional properties; that rule is stated only in this schema.
json::Value TaskCreateTool::input_schema() const {
  return {{"type", "object"},
          {"properties",
           {{"subject", {{"type", "string"}, {"description", "A brief title for the task"}}},
            {"description", {{"type", "string"}, {"description", "What needs to be done"}}},
            {"activeForm",
             {{"type", "string"},
              {"description", "Present continuous form shown in spinner when in_progress (e.g., \"Running tests\")"}}},
            {"metadata",
             {{"type", "object"},
              {"description", "Arbitrary metadata to attach to the task"},
              {"additionalProperties", true}}}}},
          {"required", {"subject", "description"}},
          {"additionalProperties", false}};
}

// The same switch governs TaskGet and TaskList, so the three are offered or withheld together.
bool TaskCreateTool::is_enabled() const { return task_tools_on(); }

// Checks run in a fixed order and the first failure is returned, so an input lacking both required
// fields is reported for `subject`. The optional fields arrive as a result holding an optional:
// the outer layer tells of an error, the inner one of absence.
tool::ToolResult<TaskCreateInput> parse_task_create_input(const json::Value& input) {
  if (!input.is_object()) return input_error(kTool, "TaskCreate input must be an object");
  auto subject = required_string(input, kTool, "subject", "TaskCreate input requires a string `subject`");
  if (!subject) return std::move(subject).error();
  auto description = required_string(input, kTool, "description", "TaskCreate input requires a string `description`");
  if (!description) return std::move(description).error();
  auto active_form = optional_string(input, kTool, "activeForm");
  if (!active_form) return std::move(active_form).error();
  auto metadata = optional_object(input, kTool, "metadata");
  if (!metadata) return std::move(metadata).error();
  return TaskCreateInput{std::move(subject).value(), std::move(description).value(), std::move(active_form).value(),
                         std::move(metadata).value()};
}

async::Task<tool::ToolResult<tool::ValidationResult>> TaskCreateTool::validate_input(const json::Value& input) const {
  auto parsed = parse_task_create_input(input);
  // Bad input is a normal answer of validation, so it is wrapped in a ValidationResult and not
  // returned as a tool error.
  if (!parsed) co_return tool::ValidationResult::from_error(parsed.error());
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> TaskCreateTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_task_create_input(input);
  if (!parsed) co_return std::move(parsed).error();
  TaskCreateInput in = std::move(parsed).value();
  if (const auto agent = calling_agent_id(context)) {
    // Metadata is created only when there is an agent to record; without one, absent metadata
    // stays absent. The object has to exist before the lookup and the assignment below can use it.
    if (!in.metadata) in.metadata = json::Value::object();
    // The test is for the key and not its value, so even an `agent_id` of null given in the input
    // is left alone.
    if (!in.metadata->contains("agent_id")) (*in.metadata)["agent_id"] = *agent;
  }
  // The values are positional and must follow the field order of tasks::NewTask. They are copied
  // from `in`, which leaves `in.subject` intact for the answer.
  tasks::NewTask fresh{in.subject, in.description, in.active_form, std::nullopt, tasks::TaskListStatus::Pending, {},
                       {},         in.metadata};
  // The list is worked out here, so the function given to async::blocking needs no access to
  // `context`.
  const std::string list = task_list_for(context);
  // Both captures are copies, so the work holds no reference to this coroutine's locals.
  auto id = co_await async::blocking([list, fresh]() { return tasks::create_task(list, fresh); });
  if (!id) co_return tool::ToolError::execution_failed(std::string(kTool), id.error());
  // The answer carries the id from the store and the subject only; description and metadata are
  // not echoed.
  co_return json::Value{{"task", {{"id", *id}, {"subject", in.subject}}}};
}

}  // namespace tavik::tools_tasks
