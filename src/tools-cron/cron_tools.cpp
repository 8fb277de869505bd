#include "tools-cron/cron_tools.hpp"

#include <filesystem>

#include "cron/expr.hpp"
#include "cron/tasks.hpp"
#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tools_cron {

namespace {

constexpr std::string_view kTeammate =
    "Cron scheduling is only supported from the main session in tavik; teammate cron routing is not available yet.";
constexpr std::string_view kDisabled = "Cron scheduling is disabled by TAVIK_DISABLE_CRON";
constexpr std::string_view kNoSessionStore =
    "Session-only cron scheduling is unavailable in this runtime. Set durable=true to persist the task.";
constexpr std::size_t kMaxJobs = 50;

struct CreateInput {
  std::string cron;
  std::string prompt;
  bool recurring = true;
  bool durable = false;
};

tool::ToolResult<CreateInput> read_create(const json::Value& input) {
  auto refuse = [](std::string_view m) { return tool::ToolError::invalid_input("CronCreate", std::string(m), 400); };
  if (!input.is_object()) return refuse("CronCreate input must be an object");
  auto cron = input.find("cron");
  if (cron == input.end() || !cron->is_string()) return refuse("CronCreate requires a string `cron`");
  auto prompt = input.find("prompt");
  if (prompt == input.end() || !prompt->is_string()) return refuse("CronCreate requires a string `prompt`");
  CreateInput out;
  out.cron = std::string(text::trim(cron->get_ref<const std::string&>()));
  out.prompt = prompt->get<std::string>();
  // Both switches are declared boolean in the schema, which the invocation checks before the call,
  // so a string such as "false" is refused there rather than read as the default here: taken as
  // true it would make a one-shot the model asked for recur.
  if (auto r = input.find("recurring"); r != input.end() && r->is_boolean()) out.recurring = r->get<bool>();
  if (auto d = input.find("durable"); d != input.end() && d->is_boolean()) out.durable = d->get<bool>();
  return out;
}

tool::ToolResult<std::string> read_delete(const json::Value& input) {
  auto refuse = [](std::string_view m) { return tool::ToolError::invalid_input("CronDelete", std::string(m), 400); };
  if (!input.is_object()) return refuse("CronDelete input must be an object");
  auto id = input.find("id");
  if (id == input.end() || !id->is_string()) return refuse("CronDelete requires a string `id`");
  std::string trimmed(text::trim(id->get_ref<const std::string&>()));
  if (trimmed.empty()) return refuse("`id` must not be empty");
  return trimmed;
}

std::filesystem::path project_dir(const tool::ToolContext& context) {
  if (context.cwd) return *context.cwd;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : cwd;
}

std::shared_ptr<cron::SessionCronStore> session_store(const tool::ToolContext& context) {
  return std::dynamic_pointer_cast<cron::SessionCronStore>(context.cron_store);
}

// Both stores, durable tasks first; the file is read on the blocking pool (it takes no lock to
// read, but a slow disk must not stall the loop).
async::Task<std::vector<cron::CronTask>> all_tasks(std::filesystem::path dir,
                                                   std::shared_ptr<cron::SessionCronStore> store) {
  auto durable = co_await async::blocking([dir] { return cron::load_durable_tasks(dir); });
  std::vector<cron::CronTask> out;
  for (auto& t : durable) out.push_back(cron::CronTask{std::move(t), std::nullopt, true});
  if (store) {
    for (auto& row : store->snapshot()) out.push_back(std::move(row));
  }
  co_return out;
}

tool::ToolError invalid(std::string_view tool, std::int64_t code, std::string message) {
  return tool::ToolError::invalid_input(std::string(tool), std::move(message), code);
}

}  // namespace

// ---- CronCreate ----------------------------------------------------------------------------------

std::string_view CronCreateTool::description() const {
  return "Schedule when to resume work in a future turn — the user has a task that should fire on a wall-clock "
         "schedule (cron). The harness wakes the agent at the scheduled time, injects the prompt as if the user had "
         "typed it, and resumes the conversation. \n"
         "## When to use\n"
         "- \"every Monday at 9am check my PRs\" → recurring=true, cron=\"0 9 * * 1\".\n"
         "- \"remind me at 3pm today to take meds\" → recurring=false, cron pinned to today 3pm.\n"
         "- \"run the healthcheck every 5 minutes\" → recurring=true, cron=\"*/5 * * * *\".\n"
         "\n"
         "## Cron syntax\n"
         "Standard 5 fields, local time: M H DoM Mon DoW. Supports `*`, `N`, `N-M`, `N-M/S`, `*/N`, comma lists. DoW: "
         "0=Sun, 7 also accepted as Sun.\n"
         "\n"
         "## Storage\n"
         "By default, tasks are session-only and disappear when this tavik process exits. Set `durable=true` to persist "
         "to `<cwd>/.tavik/scheduled_tasks.json` across restarts. Recurring durable tasks auto-expire after 7 days "
         "unless explicitly extended. Call `CronDelete` to cancel sooner.";
}

json::Value CronCreateTool::input_schema() const {
  return {{"type", "object"},
          {"properties",
           {{"cron",
             {{"type", "string"},
              {"description",
               "Standard 5-field cron expression in local time: \"M H DoM Mon DoW\" (e.g. \"*/5 * * * *\" = every 5 "
               "minutes, \"30 14 28 2 *\" = Feb 28 at 2:30pm local once)."}}},
            {"prompt", {{"type", "string"}, {"description", "The prompt to enqueue at each fire time."}}},
            {"recurring",
             {{"type", "boolean"},
              {"description",
               "true (default) = fire on every cron match until deleted or auto-expired after 7 days. false = fire once "
               "at the next match, then auto-delete. Use false for \"remind me at X\" one-shot requests with pinned "
               "minute/hour/dom/month."}}},
            {"durable",
             {{"type", "boolean"},
              {"description",
               "false (default) = session-only task that disappears when this tavik process exits. true = persist to "
               "<cwd>/.tavik/scheduled_tasks.json and survive restarts."}}}}},
          {"required", {"cron", "prompt"}},
          {"additionalProperties", false}};
}

async::Task<tool::ToolResult<tool::ValidationResult>> CronCreateTool::validate_input(const json::Value& input) const {
  auto in = read_create(input);
  if (!in.ok()) co_return tool::ValidationResult::from_error(in.error());
  const std::string& e = in.value().cron;
  if (!cron::expr::parse(e)) {
    co_return tool::ValidationResult::invalid(1, "Invalid cron expression '" + e + "'. Expected 5 fields: M H DoM Mon DoW.");
  }
  if (!cron::next_fire_after_ms(e, cron::now_ms())) {
    co_return tool::ValidationResult::invalid(
        2, "Cron expression '" + e + "' does not match any calendar date in the next year.");
  }
  if (cron::cron_disabled()) co_return tool::ValidationResult::invalid(4, std::string(kDisabled));
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolResult<tool::ValidationResult>> CronCreateTool::validate_in_context(
    const json::Value& input, const tool::ToolContext& context) const {
  auto plain = co_await validate_input(input);
  if (!plain.ok() || !plain.value().result) co_return plain;
  if (context.teammate) co_return tool::ValidationResult::invalid(5, std::string(kTeammate));
  auto store = session_store(context);
  if (!read_create(input).value().durable && !store) {
    co_return tool::ValidationResult::invalid(6, std::string(kNoSessionStore));
  }
  if ((co_await all_tasks(project_dir(context), store)).size() >= kMaxJobs) {
    co_return tool::ValidationResult::invalid(3, "Too many scheduled jobs (max 50). Cancel one first.");
  }
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> CronCreateTool::call(json::Value input, const tool::ToolContext& context) const {
  auto read = read_create(input);
  if (!read.ok()) co_return std::move(read).error();
  CreateInput in = std::move(read).value();
  if (cron::cron_disabled()) co_return invalid(name(), 4, std::string(kDisabled));
  if (context.teammate) co_return invalid(name(), 5, std::string(kTeammate));
  auto store = session_store(context);
  if (!in.durable && !store) co_return invalid(name(), 6, std::string(kNoSessionStore));
  const auto dir = project_dir(context);
  const std::int64_t now = cron::now_ms();
  std::string id;
  if (in.durable) {
    auto added = co_await async::blocking(
        [dir, in, now] { return cron::add_durable_task(dir, in.cron, in.prompt, in.recurring, now); });
    if (!added.ok()) co_return tool::ToolError::execution_failed(name(), added.error().message());
    id = std::move(added).value();
  } else {
    id = store->add(in.cron, in.prompt, in.recurring, now);
  }
  const std::string human = cron::expr::describe(in.cron);
  const std::string storage = in.durable ? "durable; persisted to .tavik/scheduled_tasks.json"
                                         : "session-only; will disappear when this tavik process exits";
  std::string content;
  if (in.recurring) {
    content = "Scheduled recurring job " + id + " (" + human + ") as " + storage + "." +
              (in.durable ? " Auto-expires after 7 days." : "") + " Use CronDelete to cancel sooner.";
  } else {
    content = "Scheduled one-shot task " + id + " (" + human + ") as " + storage + ". It will fire once then auto-delete.";
  }
  co_return json::Value{{"content", std::move(content)},
                        {"durable", in.durable},
                        {"humanSchedule", human},
                        {"id", id},
                        {"recurring", in.recurring}};
}

// ---- CronList ------------------------------------------------------------------------------------

std::string_view CronListTool::description() const {
  return "List active scheduled cron jobs. Returns each job's id, cron expression, human-readable schedule, and "
         "prompt. Use to show the user what's pending or to pick an id for `CronDelete`.";
}

json::Value CronListTool::input_schema() const {
  return {{"type", "object"}, {"properties", json::Value::object()}, {"additionalProperties", false}};
}

async::Task<tool::ToolCallOutcome> CronListTool::call(json::Value, const tool::ToolContext& context) const {
  if (context.teammate) co_return invalid(name(), 1, std::string(kTeammate));
  if (cron::cron_disabled()) {
    co_return json::Value{{"content", "Cron scheduling is disabled by TAVIK_DISABLE_CRON."},
                          {"jobs", json::Value::array()}};
  }
  const auto tasks = co_await all_tasks(project_dir(context), session_store(context));
  json::Value jobs = json::Value::array();
  std::string content;
  for (const auto& row : tasks) {
    const auto& t = row.task;
    const std::string human = cron::expr::describe(t.cron);
    jobs.push_back({{"agentId", row.agent_id ? json::Value(*row.agent_id) : json::Value(nullptr)},
                    {"cron", t.cron},
                    {"durable", row.durable},
                    {"humanSchedule", human},
                    {"id", t.id},
                    {"prompt", t.prompt},
                    {"recurring", t.recurring}});
    std::string shown(text::take_scalars(t.prompt, 80));
    if (shown.size() < t.prompt.size()) shown += "…";
    if (!content.empty()) content += "\n";
    content += t.id + " — " + human + " (" + (t.recurring ? "recurring" : "one-shot") + ", " +
               (row.durable ? "durable" : "session-only") + "): " + shown;
  }
  if (tasks.empty()) content = "No scheduled jobs.";
  co_return json::Value{{"content", std::move(content)}, {"jobs", std::move(jobs)}};
}

// ---- CronDelete ----------------------------------------------------------------------------------

std::string_view CronDeleteTool::description() const {
  return "Cancel a scheduled cron job by id. Use `CronList` first to discover ids. Removing a non-existent id is a "
         "validation error, not a silent no-op, so the user sees a clear failure when they mistype.";
}

json::Value CronDeleteTool::input_schema() const {
  return {{"type", "object"},
          {"properties",
           {{"id", {{"type", "string"}, {"description", "Job id returned by CronCreate or shown by CronList."}}}}},
          {"required", {"id"}},
          {"additionalProperties", false}};
}

async::Task<tool::ToolResult<tool::ValidationResult>> CronDeleteTool::validate_input(const json::Value& input) const {
  auto id = read_delete(input);
  if (!id.ok()) co_return tool::ValidationResult::from_error(id.error());
  if (cron::cron_disabled()) co_return tool::ValidationResult::invalid(2, std::string(kDisabled));
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolResult<tool::ValidationResult>> CronDeleteTool::validate_in_context(
    const json::Value& input, const tool::ToolContext& context) const {
  auto plain = co_await validate_input(input);
  if (!plain.ok() || !plain.value().result) co_return plain;
  if (context.teammate) co_return tool::ValidationResult::invalid(3, std::string(kTeammate));
  const std::string id = read_delete(input).value();
  for (const auto& row : co_await all_tasks(project_dir(context), session_store(context))) {
    if (row.task.id == id) co_return tool::ValidationResult::valid();
  }
  co_return tool::ValidationResult::invalid(1, "No scheduled job with id '" + id + "'");
}

async::Task<tool::ToolCallOutcome> CronDeleteTool::call(json::Value input, const tool::ToolContext& context) const {
  auto read = read_delete(input);
  if (!read.ok()) co_return std::move(read).error();
  const std::string id = std::move(read).value();
  if (cron::cron_disabled()) co_return invalid(name(), 2, std::string(kDisabled));
  if (context.teammate) co_return invalid(name(), 3, std::string(kTeammate));
  const auto dir = project_dir(context);
  auto store = session_store(context);
  auto removed = co_await async::blocking([dir, id] { return cron::remove_durable_tasks(dir, {id}); });
  if (!removed.ok()) co_return tool::ToolError::execution_failed(name(), removed.error().message());
  const std::size_t from_session = store ? store->remove({id}) : 0;
  co_return json::Value{{"content", "Cancelled job " + id + "."},
                        {"id", id},
                        {"removed", removed.value() + from_session}};
}

}  // namespace tavik::tools_cron
