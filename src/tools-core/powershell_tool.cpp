/*
 * Runs one PowerShell command through the shell runner shared with other tools and returns its
 * output as a JSON object. Input goes through a parse step for shape and a second step for limits;
 * both `validate_input` and `call` use the pair, so they accept and refuse the same input. The
 * permission step reads the raw input on its own and asks the user about each command.
 * Installation is tested by a PATH search for the same program name that a run later starts.
 */
#include "tools-core/powershell_tool.hpp"

#include "platform/base/environment.hpp"
#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/bash_tool.hpp"
#include "tools-core/file_common.hpp"
#include "tools-core/shell_run.hpp"

namespace tavik::tools_core {

namespace {

using tool::ToolError;
using tool::ValidationResult;

constexpr std::string_view kTool = "PowerShell";
// The description text below repeats this default and the maximum as literal numbers, so a change
// here must be made there too.
constexpr std::uint64_t kDefaultTimeoutMs = 60000;
constexpr std::uint64_t kMaxTimeoutMs = 600000;

// The input after parsing: `command` is trimmed and not blank, but `timeout` has yet to be checked
// against the maximum.
struct PowerShellInput {
  std::string command;
  std::uint64_t timeout = kDefaultTimeoutMs;
  bool run_in_background = false;
};

// Code 400 marks input of the wrong shape, as opposed to well-formed input that `validate_parsed`
// turns down.
ToolError input_error(std::string message) {
  return ToolError::invalid_input(std::string(kTool), std::move(message), 400);
}

tool::ToolResult<PowerShellInput> parse_powershell_input(const json::Value& input) {
  if (!input.is_object()) return input_error("PowerShell input must be an object");
  PowerShellInput out;
  auto command = input.find("command");
  // A missing key, a non-string and a string of whitespace all get the same message. The order
  // matters: `get_ref` may run only once the value is known to be a string.
  if (command == input.end() || !command->is_string() || text::is_blank(command->get_ref<const std::string&>())) {
    return input_error("PowerShell input requires a non-empty `command` string");
  }
  out.command = std::string(text::trim(command->get_ref<const std::string&>()));
  auto timeout = read_shell_timeout(input, kTool, kDefaultTimeoutMs);
  if (!timeout.ok()) return std::move(timeout).error();
  out.timeout = timeout.value();
  // Unlike Bash, a value that is not a boolean simply means "no".
  if (auto it = input.find("run_in_background"); it != input.end() && it->is_boolean())
    out.run_in_background = it->get<bool>();
  return out;
}

// Holds the rules that need a parsed input. Background use is refused first, so a request that
// also has an excessive time-out reports code 401.
ValidationResult validate_parsed(const PowerShellInput& in) {
  if (in.run_in_background) {
    return ValidationResult::invalid(401, "`run_in_background` is not yet supported in the " +
                                              std::string(kImplementationWord) + " PowerShell slice");
  }
  // The check yields a result only when it objects; an empty one means the time-out is acceptable.
  return check_shell_timeout(in.timeout, kMaxTimeoutMs).value_or(ValidationResult::valid());
}

}  // namespace

// Asked each time a run is set up, not once per process: a PowerShell installed while the
// program runs is offered from the next turn on.
bool powershell_installed() {
  // An unset PATH is searched as an empty one.
  return find_executable(kPowerShellProgram, env::get("PATH").value_or("")).has_value();
}

// The command stays a single argument, so its quotes and spaces reach PowerShell unchanged.
// -NoProfile keeps the user's profile scripts from altering the run, and -NonInteractive makes a
// prompt fail instead of waiting for an answer nobody can give.
std::vector<std::string> powershell_arguments(std::string command) {
  return {"-NoProfile", "-NonInteractive", "-Command", std::move(command)};
}

std::string_view PowerShellTool::description() const {
  return "Executes a PowerShell command and returns its output.\n\nIMPORTANT: Avoid using this tool to run commands "
         "when "
         "a dedicated tool is provided:\n- File search: Use Glob (NOT Get-ChildItem)\n- Content search: Use Grep (NOT "
         "Select-String)\n- Read files: Use Read (NOT Get-Content)\n- Edit files: Use Edit (NOT Set-Content for "
         "in-place "
         "edits)\n- Write files: Use Write (NOT Set-Content for new files)\n\nInstructions:\n- You may specify an "
         "optional timeout in milliseconds (up to 600000ms / 10 minutes). By default, your command will timeout after "
         "60000ms (1 minute).\n- Always quote file paths that contain spaces.";
}

// States only the lower bound of `timeout`; the upper bound and the refusal of background runs
// come from `validate_parsed`.
json::Value PowerShellTool::input_schema() const {
  return {{"type", "object"},
          {"properties",
           {{"command", {{"type", "string"}}},
            {"timeout", {{"type", "integer"}, {"minimum", 1}}},
            {"run_in_background", {{"type", "boolean"}}}}},
          {"required", {"command"}},
          {"additionalProperties", false}};
}

async::Task<tool::ToolResult<ValidationResult>> PowerShellTool::validate_input(const json::Value& input) const {
  auto in = parse_powershell_input(input);
  // Bad input is an ordinary invalid result here, not a failure of the validation call itself.
  if (!in.ok()) co_return ValidationResult::from_error(in.error());
  co_return validate_parsed(in.value());
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> PowerShellTool::check_permissions(
    const json::Value& input, const tool::ToolContext&) const {
  // Reads the command leniently, so malformed input still produces a question, with the generic
  // wording, rather than an error. Trimming matches the parser, so the text shown is the text that
  // would run.
  const std::string command(text::trim(string_member(input, "command").value_or("")));
  std::string message = command.empty() ? "PowerShell wants to run a command" : "PowerShell wants to run: " + command;
  co_return permissions::PermissionCheck::ask(input, "Run PowerShell command", std::move(message));
}

// Parses and validates again instead of relying on an earlier `validate_input`, so the limits hold
// for a direct call too.
async::Task<tool::ToolCallOutcome> PowerShellTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_powershell_input(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  const PowerShellInput in = std::move(parsed).value();
  if (auto v = validate_parsed(in); !v.result) {
    // The validation code is passed on, so a background request ends in 401 here as well.
    co_return ToolError::invalid_input(std::string(kTool), v.message.value_or("PowerShell input is invalid"),
                                       v.error_code);
  }
  ShellRunRequest request;
  request.tool_name = std::string(kTool);
  request.program = std::string(kPowerShellProgram);
  request.args = powershell_arguments(in.command);
  request.working_dir = context.cwd;
  request.timeout_ms = shell_run_timeout(input, in.timeout, context);
  auto run = co_await run_shell_command(std::move(request), context);
  if (!run.ok()) co_return std::move(run).error();
  // Reports the trimmed command, the one that was run, rather than the raw input string.
  co_return shell_result_object(in.command, run.value(), json::Value::object());
}

}  // namespace tavik::tools_core
