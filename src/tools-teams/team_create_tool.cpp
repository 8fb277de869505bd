/*
 * Creates a team on disk and makes it the process's current team. The input is parsed by
 * parse_team_create_input for both validate_input and call; call then settles the lead's session
 * id and does the rest in one blocking step under a process-wide mutex. That step runs in a fixed
 * order: check that no team is current, find a free key, make the task directory, write the team
 * file, set the current team. Each failure returns before the later steps, so the current team is
 * set only once its directory and file have been written.
 */
#include "tools-teams/team_create_tool.hpp"

#include <mutex>

#include "platform/process/inherited_env.hpp"
#include "platform/text/text.hpp"
#include "tasks/team_file.hpp"
#include "tools-tasks/task_tool_common.hpp"

namespace tavik::tools_teams {

namespace {

constexpr std::string_view kTool = "TeamCreate";

// Two TeamCreate calls of one process would each see no current team before either sets it.
std::mutex g_create_mutex;

}  // namespace

// prompt() returns this same text. Two of its promises are kept by call: a second team is refused
// while one is current, and a taken name leads to a variant through unique_team_name.
std::string_view TeamCreateTool::description() const {
  return "Create a new multi-agent team and switch the current session into that team.\n"
         "\n"
         "Use this when the work benefits from multiple agents collaborating in parallel.\n"
         "After TeamCreate succeeds:\n"
         "- The shared team config lives at ~/.tavik/teams/{team-name}/config.json\n"
         "- The shared task list lives at ~/.tavik/tasks/{team-name}/\n"
         "- TaskCreate / TaskList / TaskUpdate automatically operate on that team task list\n"
         "- Spawn teammates with Agent using `name` plus `team_name` (or omit `team_name` to use the current team)\n"
         "\n"
         "Team workflow:\n"
         "1. Call TeamCreate once to create the team.\n"
         "2. Use Agent with `name` and `team_name` to create teammates.\n"
         "3. Use TaskCreate / TaskUpdate to create and assign shared tasks. Task owners must use teammate names.\n"
         "4. Teammates read and update the shared task list while they work.\n"
         "5. When all work is done, shut down teammates via SendMessage with `message: {type: \"shutdown_request\"}`.\n"
         "\n"
         "Automatic message delivery:\n"
         "Messages from teammates are automatically delivered to you. You do NOT need to manually check an inbox or "
         "poll for replies.\n"
         "- Teammates send you messages when they complete tasks or need help.\n"
         "- These messages appear automatically as new conversation turns.\n"
         "- If you are busy (mid-turn), messages are queued and delivered when your turn ends.\n"
         "\n"
         "Teammate idle state:\n"
         "Teammates go idle after every turn \u2014 this is completely normal and expected. A teammate going idle "
         "immediately after sending you a message does NOT mean they are done or unavailable. Idle simply means they "
         "are waiting for input.\n"
         "- Idle teammates can receive messages. Sending a message wakes them up.\n"
         "- Idle notifications are automatic. You do not need to react to them unless you want to assign new work.\n"
         "- Do not treat idle as an error.\n"
         "\n"
         "Important rules:\n"
         "- Only one active team is supported per session.\n"
         "- Teammates are identified by NAME for task ownership and messaging.\n"
         "- Your plain text output is NOT visible to other agents \u2014 use SendMessage to communicate.\n"
         "- Do NOT send structured JSON status messages. Use TaskUpdate to mark tasks completed.\n"
         "- If the requested team name already exists, a unique variant is created automatically.";
}

json::Value TeamCreateTool::input_schema() const {
  // Only `team_name` is required. The schema cannot express that a name of spaces is refused;
  // parse_team_create_input does that.
  return {{"additionalProperties", false},
          {"properties",
           {{"agent_type", {{"description", "Optional role/type label for the team lead."}, {"type", "string"}}},
            {"description", {{"description", "Optional team purpose/description."}, {"type", "string"}}},
            {"team_name", {{"description", "Name for the new team."}, {"type", "string"}}}}},
          {"required", {"team_name"}},
          {"type", "object"}};
}

// Checks run in the order object, `team_name`, `description`, `agent_type`, and the first failure
// is the one reported.
tool::ToolResult<TeamCreateInput> parse_team_create_input(const json::Value& input) {
  using tools_tasks::input_error;
  if (!input.is_object()) return input_error(kTool, "TeamCreate input must be an object");
  auto it = input.find("team_name");
  // A view into `input`, copied into the result at the end. Missing, non-string and blank names
  // all become an empty view, so one test covers them; " alpha " gives "alpha".
  const std::string_view trimmed =
      it != input.end() && it->is_string() ? text::trim(it->get_ref<const std::string&>()) : std::string_view();
  if (trimmed.empty()) return input_error(kTool, "TeamCreate input requires a non-empty string `team_name`");
  // The outer result tells whether the member was acceptable; the optional inside it tells whether
  // there is a value.
  auto description = tools_tasks::optional_string(input, kTool, "description");
  if (!description) return std::move(description).error();
  auto agent_type = tools_tasks::optional_string(input, kTool, "agent_type");
  if (!agent_type) return std::move(agent_type).error();
  return TeamCreateInput{std::string(trimmed), std::move(description).value(), std::move(agent_type).value()};
}

async::Task<tool::ToolResult<tool::ValidationResult>> TeamCreateTool::validate_input(const json::Value& input) const {
  auto parsed = parse_team_create_input(input);
  // Bad input is reported as a verdict, so the task itself still succeeds.
  if (!parsed) co_return tool::ValidationResult::from_error(parsed.error());
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> TeamCreateTool::call(json::Value input, const tool::ToolContext& context) const {
  // Works from the raw JSON again, so a call that skipped validate_input meets the same checks.
  auto parsed = parse_team_create_input(input);
  if (!parsed) co_return std::move(parsed).error();
  TeamCreateInput in = std::move(parsed).value();
  // The session of the call, where the front end names one (a protocol host serves several
  // sessions and sets no variable); a reloaded session finds its team by it.
  std::optional<std::string> lead_session = context.session_id;
  // An empty session id is treated like a missing one, so both fall back to the variable.
  if (!lead_session || lead_session->empty()) lead_session = process::child_variable("TAVIK_SESSION_ID");
  // JSON text has to be valid Unicode, so an id with other bytes is dropped. The team is then
  // created without a session id instead of failing.
  if (lead_session && !text::is_valid_utf8(*lead_session)) lead_session.reset();
  // The lambda captures copies, so it does not depend on the coroutine's variables. The mutex is
  // taken and released inside it with no co_await in between, so it is never held across a
  // suspension.
  auto created = co_await async::blocking([in, lead_session]() -> Result<json::Value> {
    std::lock_guard lock(g_create_mutex);
    // Has to be tested under the lock that also covers set_current_team. Of two simultaneous calls
    // the second waits, then finds the first one's team and is refused before it creates anything.
    if (auto current = tasks::current_team_name()) {
      return Error("already leading team `" + *current + "`; only one active team is supported per session");
    }
    // From here on the key, not the requested name, is used for the directory, the file, the
    // lead's id and the reply.
    auto key = tasks::unique_team_name(in.team_name);
    if (!key) return std::move(key).error();
    if (Status made = tasks::ensure_team_task_dir(*key); !made) return std::move(made).error();
    // Built once because it is stored twice, as the lead member's agent_id and as the team's
    // lead_agent_id, and the two must match.
    const std::string lead_id = tasks::format_agent_id(tasks::kTeamLead, *key);
    const std::string cwd = tasks::working_dir_text();
    tasks::TeamFile team;
    team.name = *key;
    team.description = in.description;
    team.created_at = tasks::epoch_ms();
    team.lead_session_id = lead_session;
    tasks::TeamMember lead;
    lead.agent_id = lead_id;
    lead.name = std::string(tasks::kTeamLead);
    // Describes the lead, not teammates added later; it stays empty when the input gave no type.
    lead.agent_type = in.agent_type;
    lead.joined_at = tasks::epoch_ms();
    lead.cwd = cwd;
    lead.is_active = true;
    lead.mode = "default";
    team.lead_agent_id = lead_id;
    // `lead` is moved from here and must not be read afterwards; the reply uses the separate
    // lead_id.
    team.members.push_back(std::move(lead));
    if (Status written = tasks::write_team_file(*key, team); !written) return std::move(written).error();
    // Comes last, because other calls take the current team as existing. Set earlier, a failed
    // write would leave the process in a team without a file, and the next TeamCreate would be
    // refused.
    tasks::set_current_team(*key);
    // `team_name` is the key, which may differ from the name asked for; the caller needs this one
    // to address the team.
    return json::Value{{"lead_agent_id", lead_id},
                       {"team_file_path", (tasks::team_dir(*key) / "config.json").string()},
                       {"team_name", *key}};
  });
  // Errors from inside the step, the refusal of a second team among them, are reported as
  // execution failures, not as invalid input.
  if (!created) co_return tool::ToolError::execution_failed(std::string(kTool), created.error());
  co_return std::move(created).value();
}

}  // namespace tavik::tools_teams
