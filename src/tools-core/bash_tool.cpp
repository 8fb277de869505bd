#include "tools-core/bash_tool.hpp"

#include "platform/async/channel.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/async/abort_on_exit.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/text/text.hpp"
#include "tool/task_control.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/file_common.hpp"
#include "tools-core/sandbox_exclusion.hpp"
#include "tools-core/shell_run.hpp"
#include "tools-shell/git_bash.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tools_core {

using tool::ToolError;
using tool::ValidationResult;

namespace {

constexpr std::string_view kTool = "Bash";

constexpr std::string_view kPrompt =
    "Executes a given bash command and returns its output.\n\nUse this for system commands and terminal operations "
    "that require shell execution. Prefer dedicated file/search/edit tools when available. Supports `timeout` in "
    "milliseconds (up to 600000) and `run_in_background` for long-running commands.";

// It says what a call really gets: each one is a new shell (no profile is read), so neither a `cd`
// nor a variable outlives it. A model told that the directory carries over would `cd` once and
// then run the commands after it, a removal among them, in a directory it did not mean.
constexpr std::string_view kMainText =
    "Executes a given bash command and returns its output.\n"
    "\n"
    "Each command runs in a fresh, non-login shell started in the session's working directory: neither a `cd` "
    "nor exported variables or other shell state carry over to the next command.\n"
    "\n"
    "IMPORTANT: Avoid using this tool to run `find`, `grep`, `cat`, `head`, `tail`, `sed`, `awk`, or `echo` "
    "commands, unless explicitly instructed or when these commands are truly necessary for the task. Instead, "
    "always prefer using the dedicated tools for these commands:\n"
    "\n"
    " - File search: Use Glob (NOT find or ls)\n"
    " - Content search: Use Grep (NOT grep or rg)\n"
    " - Read files: Use Read (NOT cat/head/tail)\n"
    " - Edit files: Use Edit (NOT sed/awk)\n"
    " - Write files: Use Write (NOT echo >/cat <<EOF)\n"
    " - Communication: Output text directly (NOT echo/printf)\n"
    "While the Bash tool can do similar things, it's better to use the built-in tools as they provide a better "
    "user experience and make it easier to review tool calls and give permission.\n"
    "\n"
    "# Instructions\n"
    " - If your command will create new directories or files, first use this tool to run `ls` to verify the parent "
    "directory exists and is the correct location.\n"
    " - Always quote file paths that contain spaces with double quotes in your command (e.g., cd \"path with "
    "spaces/file.txt\")\n"
    " - Try to maintain your current working directory throughout the session by using absolute paths and avoiding "
    "usage of `cd`. You may use `cd` if the User explicitly requests it.\n"
    " - You may specify an optional timeout in milliseconds (up to 600000ms / 10 minutes). By default, your "
    "command will timeout after 60000ms (1 minute).\n"
    " - When issuing multiple commands:\n"
    "  - If the commands are independent and can run in parallel, make multiple Bash tool calls in a single "
    "message.\n"
    "  - If the commands depend on each other and must run sequentially, use a single Bash call with '&&' to chain "
    "them together.\n"
    "  - Use ';' only when you need to run commands sequentially but don't care if earlier commands fail.\n"
    "  - DO NOT use newlines to separate commands (newlines are ok in quoted strings).";

constexpr std::string_view kBackgroundText =
    " - You can use the `run_in_background` parameter to run the command in the background. Only use this if you "
    "don't need the result immediately and are OK being notified when the command completes later. You do not need "
    "to use '&' at the end of the command when using this parameter.";

constexpr std::string_view kGitText =
    "\n\n# Committing changes with git\n"
    "\n"
    "Only create commits when requested by the user. If unclear, ask first. When the user asks you to create a new "
    "git commit, follow these steps carefully. You can call multiple tools in a single response; run independent "
    "commands in parallel.\n"
    "\n"
    "Git Safety Protocol:\n"
    "- NEVER update the git config\n"
    "- NEVER run destructive git commands (push --force, reset --hard, checkout ., restore ., clean -f, branch -D) "
    "unless the user explicitly requests these actions\n"
    "- NEVER skip hooks (--no-verify, --no-gpg-sign, etc) unless the user explicitly requests it\n"
    "- NEVER run force push to main/master; warn the user if they request it\n"
    "- ALWAYS create NEW commits rather than amending: when a pre-commit hook fails the commit did not happen, so "
    "--amend would modify the PREVIOUS commit and could destroy work\n"
    "- When staging files, add specific files by name rather than `git add -A` or `git add .`\n"
    "- NEVER commit changes unless the user explicitly asks you to\n"
    "\n"
    "1. Run the following commands in parallel: git status (never use the -uall flag), git diff to see staged and "
    "unstaged changes, and git log to see recent commit messages and follow the repository's style.\n"
    "2. Analyze all changes and draft a concise commit message that focuses on the why rather than the what. Do not "
    "commit files that likely contain secrets (.env, credentials.json, ...); warn the user if they ask to.\n"
    "3. Run in parallel: add the relevant files to the staging area, create the commit, then run git status after "
    "the commit completes to verify success.\n"
    "4. If the commit fails due to a pre-commit hook, fix the issue and create a NEW commit.\n"
    "\n"
    "Important notes:\n"
    "- NEVER run additional commands to read or explore code besides the git commands above\n"
    "- NEVER use the TodoWrite or Agent tools while committing\n"
    "- DO NOT push to the remote repository unless the user explicitly asks you to\n"
    "- NEVER use git commands with the -i flag (like git rebase -i or git add -i): they need interactive input\n"
    "- DO NOT use --no-edit with git rebase commands\n"
    "- If there are no changes to commit, do not create an empty commit\n"
    "- ALWAYS pass the commit message via a HEREDOC, for example:\n"
    "<example>\n"
    "git commit -m \"$(cat <<'EOF'\n"
    "   Commit message here.\n"
    "   EOF\n"
    "   )\"\n"
    "</example>\n"
    "\n"
    "# Creating pull requests\n"
    "Use the gh command via the Bash tool for ALL GitHub-related tasks including issues, pull requests, checks and "
    "releases.\n"
    "\n"
    "1. Run in parallel: git status, git diff, check whether the current branch tracks a remote branch and is up to "
    "date, and git log with `git diff [base-branch]...HEAD` to understand the full history since the branch "
    "diverged.\n"
    "2. Review ALL commits that will be included in the pull request (not just the latest one) and draft a title "
    "under 70 characters and a summary.\n"
    "3. Run in parallel: create a new branch if needed, push to the remote with -u if needed, and create the pull "
    "request with `gh pr create`, passing the body via a HEREDOC:\n"
    "<example>\n"
    "gh pr create --title \"the pr title\" --body \"$(cat <<'EOF'\n"
    "## Summary\n"
    "<1-3 bullet points>\n"
    "\n"
    "## Test plan\n"
    "[Bulleted markdown checklist of TODOs for testing the pull request...]\n"
    "EOF\n"
    ")\"\n"
    "</example>\n"
    "\n"
    "Important:\n"
    "- DO NOT use the TodoWrite or Agent tools\n"
    "- Return the PR URL when you're done, so the user can see it\n"
    "\n"
    "# Other common operations\n"
    "- View comments on a GitHub PR: gh api repos/foo/bar/pulls/123/comments";

struct BashInput {
  std::string command;
  std::uint64_t timeout = kBashDefaultTimeoutMs;
  bool run_in_background = false;
  bool dangerously_disable_sandbox = false;
};

ToolError input_error(std::string message) {
  return ToolError::invalid_input(std::string(kTool), std::move(message), 400);
}

tool::ToolResult<BashInput> parse_bash_input(const json::Value& input, std::uint64_t default_timeout_ms) {
  if (!input.is_object()) return input_error("Bash input must be an object");
  BashInput out;
  auto command = input.find("command");
  if (command == input.end() || !command->is_string() || text::is_blank(command->get_ref<const std::string&>())) {
    return input_error("Bash input requires a non-empty `command` string");
  }
  out.command = std::string(text::trim(command->get_ref<const std::string&>()));
  auto timeout = read_shell_timeout(input, kTool, default_timeout_ms);
  if (!timeout.ok()) return std::move(timeout).error();
  out.timeout = timeout.value();
  auto background = optional_bool(input, "run_in_background", kTool);
  if (!background.ok()) return std::move(background).error();
  out.run_in_background = background.value();
  auto disable = optional_bool(input, "dangerouslyDisableSandbox", kTool);
  if (!disable.ok()) return std::move(disable).error();
  out.dangerously_disable_sandbox = disable.value();
  return out;
}

// The session's task control, when it lists shell tasks.
std::shared_ptr<tool::TaskControlService> task_control_of(const tool::ToolContext& context) {
  return std::dynamic_pointer_cast<tool::TaskControlService>(context.task_control);
}

bool background_runs_here(const tool::ToolContext& context) {
  auto control = task_control_of(context);
  return control && control->runs_background_shells();
}

// Where nothing keeps background tasks (a sub-agent, a run of one turn), a call that asks for one
// is refused. The sentence after the refusal names the fix, so the model runs the command again
// in the foreground instead of dropping it.
ValidationResult validate_parsed(const BashInput& in, bool background_available) {
  if (in.run_in_background && !background_available) {
    return ValidationResult::invalid(401, "`run_in_background` is not yet supported in the " +
                                              std::string(kImplementationWord) +
                                              " Bash slice; run the command without it");
  }
  return check_shell_timeout(in.timeout, kBashMaxTimeoutMs).value_or(ValidationResult::valid());
}

// What a command that ran on as a task ended with goes to its task: a time-out the call asked for
// kills it half way, and that is no finished task.
void record_task_end(tool::TaskControlService& control, const std::string& task_id, const std::string& command,
                     const tool::ToolResult<ShellRunOutcome>& run, const json::Value& extra) {
  if (!run.ok()) {
    control.end_foreground_shell(task_id, false, json::Value::object(), run.error().display());
    return;
  }
  std::optional<std::string> failure;
  if (run.value().timed_out) failure = std::string(kTool) + " timed out: the command was stopped before it finished";
  control.end_foreground_shell(task_id, false, shell_result_object(command, run.value(), extra), std::move(failure));
}

// A command run in the foreground that the user may move to the background: the call waits for
// it or for the move, whichever comes first.
struct ForegroundRun {
  std::optional<tool::ToolResult<ShellRunOutcome>> outcome;
  bool moved = false;  // the call has answered; the task keeps what the command ends with
};

async::Task<void> run_in_foreground(std::shared_ptr<ForegroundRun> state, ShellRunRequest request,
                                    tool::ToolContext context, std::string command, json::Value extra,
                                    std::shared_ptr<tool::TaskControlService> control, std::string task_id,
                                    async::InterruptSignal wake) {
  auto run = co_await run_shell_command(std::move(request), context);
  if (state->moved) {
    record_task_end(*control, task_id, command, run, extra);
    co_return;
  }
  state->outcome = std::move(run);
  wake.raise();
}

// What the listed command prints goes to its task as it comes, whether or not its call still
// waits for it.
async::Task<void> follow_output(async::Receiver<tool::ToolProgressEvent> events,
                                std::shared_ptr<tool::TaskControlService> control, std::string task_id) {
  while (auto event = co_await events.recv()) {
    if ((event->kind == "stdout" || event->kind == "stderr") && event->text)
      control->foreground_shell_output(task_id, event->kind, *event->text);
  }
}

// A command its call waited for to the end, or abandoned, leaves the list when the call ends.
struct Unlist {
  std::shared_ptr<tool::TaskControlService> control;
  std::string task_id;
  bool armed = true;
  Unlist(std::shared_ptr<tool::TaskControlService> c, std::string id) : control(std::move(c)), task_id(std::move(id)) {}
  Unlist(const Unlist&) = delete;
  Unlist& operator=(const Unlist&) = delete;
  ~Unlist() {
    if (armed) control->end_foreground_shell(task_id, true, json::Value::object(), std::nullopt);
  }
};

// While the call waits, the turn's interrupt stops the command.
async::Task<void> relay_interrupt(async::InterruptSignal from, async::InterruptSignal to) {
  co_await from.wait();
  to.raise();
}

// What a call answers for a command that runs on as a background task.
json::Value background_result(const std::string& command, const std::string& task_id, std::string interpretation) {
  json::Value result = json::Value::object();
  result["backgroundTaskId"] = task_id;
  result["command"] = command;
  result["interrupted"] = false;
  result["returnCodeInterpretation"] = std::move(interpretation);
  result["stderr"] = "";
  result["stdout"] = "";
  result["timedOut"] = false;
  return result;
}

json::Value moved_result(const std::string& command, const std::string& task_id, bool reported) {
  std::string text = "The user moved this command to the background, where it goes on running as task " + task_id + ".";
  if (reported) text += " You will be notified with its exit code and output when it ends; do not wait or poll for it.";
  return background_result(command, task_id, std::move(text));
}

json::Value started_result(const std::string& command, const std::string& task_id) {
  return background_result(command, task_id,
                           "Command running in the background as task " + task_id +
                               ". You will be notified with its exit code and output when it ends; do not wait or "
                               "poll for it. The user can stop it from the background tasks list.");
}

// A command started in the background: it runs until it ends or its task is stopped, and its
// task keeps what it ends with.
async::Task<void> run_as_background_task(ShellRunRequest request, tool::ToolContext context, std::string command,
                                         json::Value extra, std::shared_ptr<tool::TaskControlService> control,
                                         std::string task_id) {
  auto run = co_await run_shell_command(std::move(request), context);
  record_task_end(*control, task_id, command, run, extra);
}

}  // namespace

std::optional<std::string> find_executable(std::string_view name, std::string_view path_list) {
  std::string_view rest(path_list);
  while (true) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const std::string candidate = dir + "/" + std::string(name);
    // An empty or relative entry names the current directory, which the repository being worked
    // on controls: its own `bash` must never become the shell.
    if (!dir.empty() && dir.front() == '/' && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

const std::string& shell_program() {
  static const std::string program = [] {
    if (auto found = find_executable("bash", env::get("PATH").value_or(""))) return *found;
    return std::string("/bin/sh");
  }();
  return program;
}

ShellInvocation bash_invocation(bool windows, const std::function<const std::string&()>& git_bash,
                                std::string command) {
  if (!windows) return {shell_program(), {"-c", std::move(command)}};
  const std::string& bash = git_bash();
  if (!bash.empty()) return {bash, {"-c", std::move(command)}};
  return {"powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", std::move(command)}};
}

BashTool::BashTool(std::uint64_t default_timeout_ms) : default_timeout_ms_(default_timeout_ms) {
  description_.reserve(kMainText.size() + kBackgroundText.size() + kGitText.size() + 1);
  description_ += kMainText;
  description_ += '\n';
  description_ += kBackgroundText;
  description_ += kGitText;
}

std::string_view BashTool::prompt() const { return kPrompt; }

json::Value BashTool::input_schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"command", {{"type", "string"}}},
        {"timeout", {{"type", "integer"}, {"minimum", 1}}},
        {"run_in_background", {{"type", "boolean"}}},
        {"dangerouslyDisableSandbox", {{"type", "boolean"}}}}},
      {"required", {"command"}},
      {"additionalProperties", false},
  };
}

async::Task<tool::ToolResult<ValidationResult>> BashTool::validate_input(const json::Value& input) const {
  auto in = parse_bash_input(input, default_timeout_ms_);
  if (!in.ok()) co_return ValidationResult::from_error(in.error());
  co_return validate_parsed(in.value(), false);
}

async::Task<tool::ToolResult<ValidationResult>> BashTool::validate_in_context(const json::Value& input,
                                                                            const tool::ToolContext& context) const {
  auto in = parse_bash_input(input, default_timeout_ms_);
  if (!in.ok()) co_return ValidationResult::from_error(in.error());
  co_return validate_parsed(in.value(), background_runs_here(context));
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> BashTool::check_permissions(
    const json::Value& input, const tool::ToolContext&) const {
  const std::string command(text::trim(string_member(input, "command").value_or("")));
  std::string message = command.empty() ? "Bash wants to run a command" : "Bash wants to run: " + command;
  co_return permissions::PermissionCheck::ask(input, "Run shell command", std::move(message));
}

async::Task<tool::ToolCallOutcome> BashTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_bash_input(input, default_timeout_ms_);
  if (!parsed.ok()) co_return std::move(parsed).error();
  const BashInput in = std::move(parsed).value();
  if (auto v = validate_parsed(in, background_runs_here(context)); !v.result) {
    co_return ToolError::invalid_input(std::string(kTool), v.message.value_or("Bash input is invalid"), v.error_code);
  }
  if (const auto& policy = context.sandbox_policy;
      policy && policy->enabled && policy->mode < 2 && in.dangerously_disable_sandbox && policy->strict) {
    if (!is_sandbox_excluded_command(policy->excluded_commands, in.command)) {
      co_return ToolError::permission_denied(std::string(kTool),
                                             "Strict sandbox mode is active \xE2\x80\x94 `dangerouslyDisableSandbox` "
                                             "is not allowed. All commands must run "
                                             "in sandbox or be excluded via the `excludedCommands` option.");
    }
  }

  ShellRunRequest request;
  request.tool_name = std::string(kTool);
  ShellInvocation shell = bash_invocation(kWindowsBuild, tools_shell::git_bash_path, in.command);
  request.program = std::move(shell.program);
  request.args = std::move(shell.args);
  request.working_dir = context.cwd;
  request.timeout_ms = shell_run_timeout(input, in.timeout, context);
  const json::Value extra{{"dangerouslyDisableSandbox", in.dangerously_disable_sandbox}};
  auto control = task_control_of(context);
  // The flag is run, not refused, wherever the session keeps background tasks: the tool's own
  // prompt and description offer it and tell the model it will be notified when the command
  // completes, so refusing it there would offer the model what does not work.
  if (in.run_in_background) {
    std::optional<tool::BackgroundShell> task = control ? control->begin_background_shell(in.command) : std::nullopt;
    if (!task) {
      co_return ToolError::invalid_input(std::string(kTool), validate_parsed(in, false).message.value_or(""), 401);
    }
    // As for a command the user sent to the background: no default time-out (a build or a
    // server would die a minute in), a `timeout` the call named still holds. Only the task's
    // stop ends it: the turn that started it may end or be interrupted meanwhile, and the turn's
    // progress view is gone once the call has answered.
    if (!input.contains("timeout")) request.timeout_ms = std::nullopt;
    auto [output, printed] = async::channel<tool::ToolProgressEvent>();
    (void)async::spawn(follow_output(std::move(printed), control, task->task_id));
    request.output_copy = std::move(output);
    tool::ToolContext run_context = tool::ToolContext(context).with_interrupt(task->stop);
    run_context.progress.reset();
    (void)async::spawn(run_as_background_task(std::move(request), std::move(run_context), in.command, extra, control,
                                              task->task_id));
    co_return started_result(in.command, task->task_id);
  }
  // Where the session lists its tasks, the command is one while it runs, so that the user can
  // move it to the background and let the turn go on.
  async::InterruptSignal wake;
  std::optional<tool::ForegroundShell> listed = control ? control->begin_foreground_shell(in.command, wake) : std::nullopt;
  if (!listed) {
    auto run = co_await run_shell_command(std::move(request), context);
    if (!run.ok()) co_return std::move(run).error();
    co_return shell_result_object(in.command, run.value(), extra);
  }
  Unlist unlist{control, listed->task_id};
  auto state = std::make_shared<ForegroundRun>();
  auto [output, printed] = async::channel<tool::ToolProgressEvent>();
  // Ends with the command's run, which holds the only sender.
  (void)async::spawn(follow_output(std::move(printed), control, listed->task_id));
  request.output_copy = std::move(output);
  // Once the user moves the command to the background it runs until it ends or is stopped, as a
  // command started there does: the default time-out only bounds how long the call waits for it,
  // and the call no longer waits (it would kill a build or a server a minute after it began). A
  // `timeout` the call named stays. The wake is also raised when the command ends, which lifts
  // nothing then.
  if (!input.contains("timeout")) request.lift_timeout = wake;
  tool::ToolContext run_context = tool::ToolContext(context).with_interrupt(listed->stop);
  // Abandoning the call (a cancelled turn) ends the command while it is the call's; once it is
  // the task's it runs on.
  async::AbortOnExit runner_guard, relay_guard;
  auto runner = async::spawn(run_in_foreground(state, std::move(request), std::move(run_context), in.command, extra,
                                               control, listed->task_id, wake));
  runner_guard.handles.push_back(runner.abort_handle());
  if (context.interrupt) {
    relay_guard.handles.push_back(async::spawn(relay_interrupt(*context.interrupt, listed->stop)).abort_handle());
  }
  co_await wake.wait();
  if (state->outcome) {
    auto run = std::move(*state->outcome);
    if (!run.ok()) co_return std::move(run).error();
    co_return shell_result_object(in.command, run.value(), extra);
  }
  state->moved = true;
  unlist.armed = false;
  runner_guard.handles.clear();
  co_return moved_result(in.command, listed->task_id, control->runs_background_shells());
}

}  // namespace tavik::tools_core
