#include "coordinator/spawner.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "api/cache_trace.hpp"
#include "coordinator/cache_plan.hpp"
#include "coordinator/commit_validation.hpp"
#include "coordinator/delivery_validators.hpp"
#include "coordinator/sub_agent_activity.hpp"
#include "coordinator/worker_prompt.hpp"
#include "coordinator/worker_report_file.hpp"
#include "coordinator/worker_stats.hpp"
#include "coordinator/worker_task_release.hpp"
#include "coordinator/worktree.hpp"
#include "engine-core/permission/sub_agent_broker.hpp"
#include "engine-core/permission/turn_broker.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "engine-core/prompt/web_search_runner.hpp"
#include "engine-core/prompt/worker_report.hpp"
#include "engine-core/query/run_loop.hpp"
#include "permissions/project_rules.hpp"
#include "platform/async/abort_on_exit.hpp"
#include "platform/base/scope_exit.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/process/inherited_env.hpp"
#include "platform/text/text.hpp"
#include "tasks/task_list_id.hpp"
#include "tool/agent_notes.hpp"
#include "tool/filter_rules.hpp"
#include "tool/handoff_capsule.hpp"
#include "tool/structured_output.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/powershell_tool.hpp"
#include "types/ultraplan/worker_context.hpp"

namespace tavik::coordinator {

const std::string_view kWorkerNotes = tool::kAgentNotes;

namespace {

constexpr std::string_view kTarget = "tavik_coordinator::spawner";
constexpr std::string_view kTaskStreamClosed = "worker stream closed prematurely";

using tool::SubAgentRequest;
using tool::SubAgentResult;

std::optional<std::string> metadata_text(const json::Value& metadata, std::string_view key, bool trim) {
  if (!metadata.is_object()) return std::nullopt;
  auto it = metadata.find(std::string(key));
  if (it == metadata.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (!trim) return value;
  value = std::string(text::trim(value));
  if (value.empty()) return std::nullopt;
  return value;
}

tool::CoordinatorTaskKind task_kind_of(const SubAgentRequest& request) {
  if (request.task_kind) return *request.task_kind;
  const auto word = metadata_text(request.metadata, "coordinator_task_kind", true);
  if (!word) return tool::CoordinatorTaskKind::Other;
  const std::string lower = text::ascii_lower(*word);
  if (lower == "research") return tool::CoordinatorTaskKind::Research;
  if (lower == "implementation") return tool::CoordinatorTaskKind::Implementation;
  if (lower == "verification") return tool::CoordinatorTaskKind::Verification;
  return tool::CoordinatorTaskKind::Other;
}

// The metadata's description, else the prompt's first line cut to 120 characters.
std::string description_of(const SubAgentRequest& request) {
  if (auto d = metadata_text(request.metadata, "description", false)) return *d;
  std::string_view line = request.prompt;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (chars == 120) return std::string(line.substr(0, i));
    ++chars;
  }
  return std::string(line);
}

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint32_t add32(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t(a) + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

std::uint32_t normalized_input(const api::RawUsage& u) {
  if (u.prompt_cache_hit_tokens == 0 && u.prompt_cache_miss_tokens == 0) {
    return add32(add32(u.input_tokens, u.cache_read_input_tokens), u.cache_creation_input_tokens);
  }
  return u.input_tokens != 0 ? u.input_tokens : add32(u.prompt_cache_hit_tokens, u.prompt_cache_miss_tokens);
}

std::string_view status_text(WorkerStatus status) {
  switch (status) {
    case WorkerStatus::Running: return "running";
    case WorkerStatus::Completed: return "completed";
    case WorkerStatus::Cancelled: return "cancelled";
    case WorkerStatus::Failed: return "failed";
  }
  return "failed";
}

// A run that ended while still calling itself running ends failed, for the user's agent too:
// its worker is gone once it reports its end, so a task left running would show a live agent
// that nothing drives, take queued messages nobody reads, and never be reported as ended.
TaskStatus task_status_of(WorkerStatus status) {
  switch (status) {
    case WorkerStatus::Completed: return TaskStatus::Completed;
    case WorkerStatus::Cancelled: return TaskStatus::Killed;
    case WorkerStatus::Running:
    case WorkerStatus::Failed: return TaskStatus::Failed;
  }
  return TaskStatus::Failed;
}

json::Value tool_call_summary(const WorkerToolCall& call) {
  json::Value out = json::Value::object();
  out["tool_use_id"] = call.id;
  out["toolUseId"] = call.id;
  out["name"] = call.name;
  out["input"] = call.input;
  // Only a failure says not ok: a call still waiting for its result (the run ended under it) is not one.
  out["ok"] = !call.result || call.result->is_success();
  return out;
}

// What the waiting task and the run share: the outcome, once the worker finished, unless the
// run stopped waiting first (the worker was moved to the background).
class WaitState {
 public:
  // False when the run was abandoned: the outcome is then the waiting task's to settle.
  bool deliver(WorkerOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      if (run_gone_) return false;
      outcome_ = std::move(outcome);
    }
    delivered_.raise();
    return true;
  }
  // The outcome, or none while the worker still runs.
  std::optional<WorkerOutcome> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcome_, std::nullopt);
  }
  // Raised once the outcome was delivered.
  const async::InterruptSignal& delivered() const { return delivered_; }
  // The run was abandoned: the status of an outcome delivered but never taken, else none (the
  // waiting task then settles the outcome when it comes).
  std::optional<WorkerStatus> abandon() {
    std::lock_guard lock(mutex_);
    run_gone_ = true;
    if (!outcome_) return std::nullopt;
    return outcome_->status;
  }

 private:
  std::mutex mutex_;
  std::optional<WorkerOutcome> outcome_;
  bool run_gone_ = false;
  async::InterruptSignal delivered_;
};

// Follows the worker's events to its end; then hands the outcome to the run and raises `wake`.
// A run that was abandoned checks nothing the worker delivered, so the tasks the worker left in
// progress are handed back here, by the worker's own status.
async::Task<void> await_worker_outcome(WorkerEventReceiver events, SharedTaskRegistry registry, std::string id,
                                       std::optional<tool::ToolContext> parent, std::shared_ptr<WaitState> state,
                                       async::InterruptSignal wake, std::optional<std::string> task_list,
                                       TextEntries texts, async::InterruptSignal stop_worker) {
  WorkerOutcome outcome = co_await outcome_or_wait_failure(
      track_sub_agent_activity(std::move(events), registry, id, std::move(parent), texts));
  // Nothing follows the worker once its events are no longer read: it is stopped rather than left
  // running unseen, and the run ends failed with the cause.
  if (!outcome.stream_closed && outcome.error && outcome.error->starts_with(kWorkerWaitFailed)) {
    stop_worker.raise();
  }
  const WorkerStatus status = outcome.status;
  if (!state->deliver(std::move(outcome)) && task_list) {
    co_await async::blocking([list = *task_list, id, status] { release_tasks_of_finished_worker(list, id, status); });
  }
  wake.raise();
}

async::Task<void> release_tasks_later(std::string task_list, std::string id, WorkerStatus status) {
  co_await async::blocking([&] { release_tasks_of_finished_worker(task_list, id, status); });
}

async::Task<void> relay_interrupt(async::InterruptSignal from, async::InterruptSignal to) {
  co_await from.wait();
  to.raise();
}

// The messages sent to a running agent (a tool's TaskControl, the interface), each delivered as
// a user message before the worker's next model request.
class AgentMessageControl final : public engine::TurnSessionControl {
 public:
  AgentMessageControl(SharedTaskRegistry registry, std::string id) : registry_(std::move(registry)), id_(std::move(id)) {}

  std::vector<api::ModelMessage> pending_messages(std::uint64_t /*iteration*/) override {
    std::vector<api::ModelMessage> out;
    for (QueuedAgentMessage& message : registry_->take_agent_messages(id_)) {
      // The text first, then its images, as a prompt typed with pasted images reaches the model.
      // A message carrying only its text would drop the images the user attached to it unseen.
      std::vector<api::ContentBlock> blocks;
      blocks.emplace_back(api::block::Text{std::move(message.text)});
      for (MessageImage& image : message.images)
        blocks.emplace_back(api::block::Image{api::MediaSource::base64(std::move(image.media_type), std::move(image.data))});
      out.push_back(api::ModelMessage{api::ModelRole::User, std::move(blocks)});
    }
    return out;
  }
  void note_task_tools_used(std::uint64_t) override {}
  void on_tool_result(std::string_view, bool, const json::Value*) override {}
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override { return std::nullopt; }

 private:
  SharedTaskRegistry registry_;
  std::string id_;
};

// The category a request is routed by: the first non-blank of "category", "agent_category",
// "agentCategory".
std::optional<std::string> metadata_category(const json::Value& metadata) {
  for (std::string_view key : {"category", "agent_category", "agentCategory"}) {
    if (auto value = metadata_text(metadata, key, true)) return value;
  }
  return std::nullopt;
}

// The model profile a request names: its own, else the metadata's "modelProfile", else
// "model_profile".
std::optional<std::string> requested_profile(const SubAgentRequest& request) {
  if (request.model_profile) return request.model_profile;
  if (request.metadata.is_object() && request.metadata.contains("modelProfile")) {
    return metadata_text(request.metadata, "modelProfile", false);
  }
  return metadata_text(request.metadata, "model_profile", false);
}

// The provider, model, client and effort a worker runs with, by the session's routes and the
// profiles of the provider that serves it.
async::Task<Result<routing::ModelRoute>> route_worker_model(std::shared_ptr<const WorkerEngine> engine,
                                                            SubAgentRequest request) {
  routing::ModelRouteRequest wanted;
  wanted.provider = request.provider;
  wanted.model = request.model;
  wanted.model_profile = requested_profile(request);
  // A built-in type's profile applies only where the provider has it (or a fallback role).
  if (!wanted.model_profile) wanted.model_profile_hint = metadata_text(request.metadata, "__model_profile_hint", true);
  wanted.agent_type = metadata_text(request.metadata, "agent_type", true);
  wanted.category = metadata_category(request.metadata);
  wanted.reasoning_effort = routing::resolve_task_reasoning_effort(request.metadata);
  co_return co_await route_model(std::move(engine), std::move(wanted));
}

}  // namespace

async::Task<Result<routing::ModelRoute>> route_model(std::shared_ptr<const WorkerEngine> engine,
                                                     routing::ModelRouteRequest wanted) {
  if (engine->model_router) co_return co_await engine->model_router->route(std::move(wanted));
  const std::string client_name(engine->client->name());
  routing::DefaultModelRouter router{engine->provider_name.empty() ? client_name : engine->provider_name, client_name,
                                     engine->model, engine->routes, engine->model_roles};
  auto chosen = router.route(wanted);
  if (!chosen) co_return std::move(chosen).error();
  co_return routing::ModelRoute{router.provider_name, std::move(chosen->model), engine->client,
                                chosen->reasoning_effort};
}

namespace {

std::string new_agent_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t low = (ns > 0 ? static_cast<std::uint64_t>(ns) : 0) & 0xFFFFFFFFFFFFull;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(low));
  return "agent-" + std::string(buf);
}

// The worktree a run works in: one the caller prepared (`__runtime_git`), one made here, or none.
// A worktree asked for and not made fails the run.
struct RunWorktree {
  std::optional<tool::WorktreeOutcome> outcome;
  // Made by this spawner (here, or by the background launch): removed at the end of a run its
  // caller waited for when clean, kept by a run in the background.
  std::optional<worktree::AgentWorktree> owned;
};

// The metadata's "isolation" is the word "worktree" in any letter case.
bool worktree_requested(const json::Value& metadata) {
  if (!metadata.is_object()) return false;
  auto it = metadata.find("isolation");
  return it != metadata.end() && it->is_string() && text::ascii_lower(it->get<std::string>()) == "worktree";
}

// `required`: an implementation worker under isolated implementation workers, which must have one.
async::Task<Result<RunWorktree>> prepare_worktree(SubAgentRequest& request, const std::string& agent_id,
                                                  bool required) {
  RunWorktree out;
  if (request.metadata.contains("__runtime_git")) {
    const json::Value& git = request.metadata["__runtime_git"];
    tool::WorktreeOutcome o;
    auto text = [&](std::string_view a, std::string_view b) -> std::optional<std::string> {
      if (!git.is_object()) return std::nullopt;
      for (auto key : {a, b}) {
        if (key.empty()) continue;
        auto it = git.find(std::string(key));
        if (it != git.end() && it->is_string()) return it->get<std::string>();
      }
      return std::nullopt;
    };
    o.worktree_path = text("worktree_path", "");
    o.worktree_branch = text("worktree_branch", "branch");
    o.base_commit = text("base_commit", "base");
    o.validation_status = "pending";
    out.outcome = std::move(o);
    co_return out;
  }
  if (!required && !worktree_requested(request.metadata)) co_return out;
  std::filesystem::path base;
  if (request.cwd) {
    base = *request.cwd;
  } else {
    std::error_code ec;
    base = std::filesystem::current_path(ec);
    if (ec) co_return Error("cannot determine cwd for agent worktree");
  }
  const std::string slug = worktree::worktree_slug(agent_id);
  auto made = co_await worktree::create_agent_worktree(base, slug);
  if (!made) {
    if (required) {
      co_return Error("required implementation worktree creation failed for " + agent_id + ": " +
                      made.error().message());
    }
    log::warn(kTarget, "agent worktree creation failed", {{"slug", slug}, {"error", made.error().message()}});
    // Asked-for isolation that cannot be had stops the run rather than let the agent edit the
    // user's own checkout, which is what the isolation was asked to prevent (so the log line does
    // not say the run goes on without it). The reason is part of the text: the caller sees only
    // that, and it names what to mend (a repository without a commit).
    co_return made.error().context("isolation \"worktree\" was asked for but the agent's worktree could not be made (" +
                                   made.error().message() + "); the agent was not started");
  }
  request.cwd = made->path.string();
  request.allowed_roots = {made->path};
  tool::WorktreeOutcome o;
  o.worktree_path = made->path.string();
  o.worktree_branch = made->branch;
  o.base_commit = made->base_commit;
  o.validation_status = "pending";
  out.outcome = o;
  out.owned = std::move(*made);
  if (request.metadata.is_object()) request.metadata["__runtime_git"] = tool::worktree_outcome_json(o);
  co_return out;
}

// Coordinator mode with isolated implementation workers: an implementation worker must have a
// worktree (its caller's, or one made for it).
bool implementation_worktree_required(tool::CoordinatorTaskKind kind, bool isolation) {
  return isolation && kind == tool::CoordinatorTaskKind::Implementation;
}

// The caller's folder: its context's, else the request's (before any worktree), else ours.
std::filesystem::path caller_project_dir(const SubAgentRequest& request, const std::optional<tool::ToolContext>& parent) {
  if (parent && parent->cwd) return *parent->cwd;
  if (request.cwd) return *request.cwd;
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

bool coordinator_mode_on(const WorkerEngine& engine) {
  return engine.coordinator_switch && engine.coordinator_switch->load();
}

// The run's end for a worktree made for it. A run its caller waited for removes it when clean and
// keeps (and reports) it otherwise: the caller is answered right then with what became of it. A
// run in the background (launched there, or moved there while its caller waited) keeps it, clean
// or not, with its branch: nobody is waiting on that run's answer, its end reaches the coordinator
// only through its task, whose result names the worktree, and the worktree is where a later look
// at the agent's work (or a continuation of it) starts.
async::Task<void> settle_owned_worktree(RunWorktree& tree, bool background) {
  if (!tree.owned) co_return;
  if (background) co_return;
  if (co_await worktree::has_changes(tree.owned->path, tree.owned->base_commit)) {
    // Said under the Agent tool's target, where the rest of the call's own log lines are.
    log::debug("tavik_tool::agent", "agent worktree has changes \u2014 preserving", {{"path", tree.owned->path.string()}});
    co_return;
  }
  (void)co_await worktree::remove_agent_worktree(*tree.owned);
  tree.outcome->worktree_path.reset();
  tree.outcome->worktree_branch.reset();
}

// Keys with two leading underscores are instructions to the spawner; the worker and the task
// registry never see them.
void erase_instructions(json::Value& metadata) {
  if (!metadata.is_object()) return;
  for (auto it = metadata.begin(); it != metadata.end();) {
    it = it.key().starts_with("__") ? metadata.erase(it) : std::next(it);
  }
}

std::vector<api::ModelMessage> opening_messages(const SubAgentRequest& request, std::string task_prompt) {
  std::vector<api::ModelMessage> out;
  auto user = [](std::string text) { return api::ModelMessage{api::ModelRole::User, {api::block::Text{std::move(text)}}}; };
  if (request.context && request.context->mode != tool::ContextMode::None) {
    if (request.context_capsule && request.context_capsule->text) {
      out.push_back(user(*request.context_capsule->text));
    } else {
      out.push_back(user(tool::worker_handoff_instructions(*request.context)));
    }
  }
  out.push_back(user(std::move(task_prompt)));
  return out;
}

// The report check of a completed coordinator worker: an explore worker that left no valid
// report gets one written from its answer; a report still invalid then fails the run with the
// reason. True when the report is valid.
bool settle_report(const std::string& report_path, bool explore, const std::string& kind_name, bool commit_required,
                   WorkerOutcome& outcome) {
  namespace cm = engine::coordinator_mode;
  if (explore && !cm::validate_worker_report(report_path, kind_name, commit_required).valid) {
    // A report that cannot be written fails the run as a result, not as an error of the whole
    // run: an error would skip recording the end, and the worker's task would stay "running"
    // with its end never reported.
    if (auto written = write_auto_report(report_path, outcome.final_text); !written) {
      outcome.status = WorkerStatus::Failed;
      outcome.error = written.error().message();
      return false;
    }
  }
  const auto validation = cm::validate_worker_report(report_path, kind_name, commit_required);
  if (validation.valid) return true;
  const std::string reason = cm::report_invalid_message(validation);
  log::warn(kTarget, "worker completed without a structurally valid report file (coercion retry was attempted)",
            {{"path", report_path}, {"reason", reason}});
  outcome.status = WorkerStatus::Failed;
  outcome.error = invalid_report_error(report_path, reason);
  return false;
}

// The commit check of a completed implementation worker whose report is valid: it must have
// committed in its worktree, left nothing uncommitted, and named that commit in its report. A
// failure fails the run and is recorded on the worktree record.
async::Task<void> check_implementation_commit(const std::string& report_path, std::optional<tool::WorktreeOutcome>& tree,
                                              WorkerOutcome& outcome) {
  if (!tree) {
    outcome.status = WorkerStatus::Failed;
    outcome.error = "implementation worker did not receive a required worktree";
    co_return;
  }
  std::optional<std::string> reported;
  if (auto text = fs::read_file(report_path)) reported = engine::coordinator_mode::extract_implementation_commit(*text);
  auto checked = co_await validate_implementation_commit(*tree, std::move(reported));
  if (checked) {
    tree->validation_status = "passed";
    co_return;
  }
  tree->validation_status = "failed";
  tree->validation_error = checked.error().message();
  outcome.status = WorkerStatus::Failed;
  outcome.error = checked.error().message();
}

}  // namespace

permissions::SharedPermissionBroker worker_permission_broker(permissions::SharedPermissionBroker parent,
                                                             std::function<bool()> background,
                                                             permissions::SharedPolicyStore rules, bool confined) {
  permissions::SharedPermissionBroker broker =
      std::make_shared<permissions::SubAgentPermissionBroker>(std::move(parent), std::move(background), confined);
  if (!rules) return broker;
  return permissions::build_turn_broker({std::move(broker), std::move(rules), nullptr, nullptr});
}

std::string ensure_agent_id(json::Value& metadata) {
  if (!metadata.is_object()) metadata = json::Value::object();
  auto it = metadata.find("agent_id");
  if (it != metadata.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  std::string id = new_agent_id();
  metadata["agent_id"] = id;
  return id;
}

// Workers and teammates alike run in a context that carries none of what these need: a person
// to answer (AskUserQuestion: its call would run unasked and find no answers), the coordinator's
// pending questions (ResolveEscalation), a workflow launcher (Workflow, also offered as
// RunWorkflow), a skill registry (Skill), an /ultraplan run's state (PlanLedger), and, since
// every tool they may use is given in full and nothing is deferred, an index for ToolSearch to
// search. Each of them could only fail there.
const std::vector<std::string>& agent_unserved_tools() {
  static const std::vector<std::string> names{"AskUserQuestion", "PlanLedger", "ResolveEscalation", "RunWorkflow",
                                              "Skill",           "ToolSearch", "Workflow"};
  return names;
}

// A worker's calls go through the sub-agent broker, which runs a call that asks for approval
// unasked unless it is a shell command needing the user's own word. Plan mode's two tools ask
// the user to switch modes and to approve a plan: in a worker nobody would see either question,
// so the model would be told "approved" and "entered plan mode" for what no one approved and what
// never changed. Agent needs a spawner, which only the session's own turns hold, and the team
// tools the session's team (TeamCreate, TeamDelete, SendMessage, which would also speak for the
// lead). In a worker each of them could only fail, so every worker goes without them, as it
// goes without what no agent's context serves.
const std::vector<std::string>& worker_denied_tools() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out{"Agent", "EnterPlanMode", "ExitPlanMode", "SendMessage", "TeamCreate", "TeamDelete"};
    const auto& unserved = agent_unserved_tools();
    out.insert(out.end(), unserved.begin(), unserved.end());
    return out;
  }();
  return names;
}

std::optional<tool::ToolFilter> chosen_worker_filter(const std::optional<tool::ToolFilter>& session,
                                                     const std::optional<tool::ToolFilter>& requested,
                                                     bool coordinator) {
  if (requested && (coordinator || !session)) return requested;
  if (requested) return tool::filter::intersect_tool_filters(*session, *requested);
  return session;
}

std::optional<tool::ToolFilter> run_tool_filter(const ultraplan::RuntimePolicy* run) {
  if (!run) return std::nullopt;
  tool::ToolFilter out = tool::filter::allow_only(run->allowed_tools);
  out.denied.insert(run->denied_tools.begin(), run->denied_tools.end());
  if (run->deny_shell) out.denied.insert({"Bash", "PowerShell"});
  return out;
}

std::optional<tool::ToolFilter> held_to_run(std::optional<tool::ToolFilter> chosen, const ultraplan::RuntimePolicy* run) {
  std::optional<tool::ToolFilter> from_run = run_tool_filter(run);
  if (!from_run) return chosen;
  if (!chosen) return from_run;
  return tool::filter::intersect_tool_filters(*chosen, *from_run);
}

// The worker-denied tools removed from the chosen filter, and those the worker cannot run, by
// the rule the session's own turns follow. A worker's tools are given no MCP client (see
// worker_context), so Mcp could only fail whatever its caller has.
tool::ToolFilter worker_tool_filter(const std::optional<tool::ToolFilter>& chosen, const tool::RunCapabilities& run) {
  tool::ToolFilter out = chosen.value_or(tool::ToolFilter{});
  for (const auto& name : worker_denied_tools()) out.denied.insert(name);
  tool::RunCapabilities worker = run;
  worker.mcp_client = false;
  tool::filter::deny_unrunnable_tools(out, worker);
  return out;
}

bool refuse_toolless_worker(const std::optional<tool::ToolFilter>& chosen) {
  return chosen && (chosen->allowed || !chosen->denied.empty());
}

std::uint64_t worker_iteration_limit(std::uint64_t requested, bool coordinator) {
  constexpr std::uint64_t kCoordinatorFloor = 600;
  return coordinator ? std::max(requested, kCoordinatorFloor) : requested;
}

std::uint64_t total_tokens(const api::RawUsage& usage) {
  return std::uint64_t(normalized_input(usage)) + usage.output_tokens;
}

json::Value usage_json(const api::RawUsage& usage, std::uint64_t cumulative_output_tokens) {
  json::Value out = json::Value::object();
  out["input_tokens"] = normalized_input(usage);
  out["output_tokens"] = usage.output_tokens;
  out["cumulative_output_tokens"] = cumulative_output_tokens;
  out["cache_creation_input_tokens"] = usage.cache_creation_input_tokens;
  out["cache_read_input_tokens"] = usage.cache_read_input_tokens;
  out["prompt_cache_hit_tokens"] = usage.prompt_cache_hit_tokens;
  out["prompt_cache_miss_tokens"] = usage.prompt_cache_miss_tokens;
  return out;
}

CoordinatorSubAgentSpawner::CoordinatorSubAgentSpawner(std::shared_ptr<const WorkerEngine> engine,
                                                       SharedTaskRegistry registry, bool notifications_delivered)
    : engine_(std::move(engine)), registry_(std::move(registry)), notifications_delivered_(notifications_delivered) {}

async::Task<Result<SubAgentResult>> CoordinatorSubAgentSpawner::run(SubAgentRequest request) {
  co_return co_await spawn_worker(std::move(request), std::nullopt);
}

async::Task<Result<SubAgentResult>> CoordinatorSubAgentSpawner::run_with_context(SubAgentRequest request,
                                                                                 tool::ToolContext context) {
  co_return co_await spawn_worker(std::move(request), std::move(context));
}

namespace {

// What a run settles before anything of its worker starts: who it is, where it works, on which
// model, and what the spawner was told about it.
struct WorkerPlan {
  std::string agent_id;
  tool::CoordinatorTaskKind kind = tool::CoordinatorTaskKind::Other;
  bool coordinator = false;
  // Coordinator mode with isolated implementation workers, where an implementation worker must
  // also commit its work.
  bool isolation = false;
  bool commit_required = false;
  // The project whose stored rules hold for the worker: the caller's, even when the worker runs
  // in a worktree of its own.
  std::filesystem::path project_dir;
  // The client may still be replaced by one that carries the prompt-cache key.
  routing::ModelRoute route;
  RunWorktree tree;
  // A workflow call's result schema, and its digest for the cache plan.
  std::optional<json::Value> output_schema;
  std::string schema_hash;
  std::optional<std::string> raw_type;
  std::string agent_type;
  std::string description;
};

// Routed before a worktree is made, so a refused route leaves nothing behind: a worktree made
// first would stay in the user's repository with its branch, named by no result, one more for
// every refused call. The request loses the instructions meant for the spawner.
async::Task<Result<WorkerPlan>> plan_worker_run(std::shared_ptr<const WorkerEngine> engine, SubAgentRequest& request,
                                                const std::optional<tool::ToolContext>& parent,
                                                std::optional<std::filesystem::path> project_dir,
                                                std::optional<worktree::AgentWorktree> launched_worktree) {
  WorkerPlan plan;
  plan.agent_id = ensure_agent_id(request.metadata);
  plan.kind = task_kind_of(request);
  if (!request.metadata.contains("coordinator_task_kind")) {
    request.metadata["coordinator_task_kind"] = std::string(tool::task_kind_name(plan.kind));
  }
  plan.coordinator = coordinator_mode_on(*engine);
  plan.isolation = plan.coordinator && engine->isolate_implementation_workers;
  plan.commit_required = plan.isolation && plan.kind == tool::CoordinatorTaskKind::Implementation;
  plan.project_dir = project_dir ? *project_dir : caller_project_dir(request, parent);

  auto chosen = co_await route_worker_model(engine, request);
  if (!chosen) co_return std::move(chosen).error();
  plan.route = std::move(*chosen);
  auto prepared =
      co_await prepare_worktree(request, plan.agent_id, implementation_worktree_required(plan.kind, plan.isolation));
  if (!prepared) co_return std::move(prepared).error();
  plan.tree = std::move(*prepared);
  if (launched_worktree && plan.tree.outcome && !plan.tree.owned) plan.tree.owned = std::move(launched_worktree);
  // A workflow call that asks for structured output gets a StructuredOutput slot holding its schema,
  // so a non-conforming value is refused to the worker, which can call again.
  if (request.metadata.is_object()) {
    if (auto it = request.metadata.find("__structured_output_schema"); it != request.metadata.end()) {
      plan.output_schema = *it;
    }
  }
  plan.schema_hash = api::cache_trace::json_sha256(plan.output_schema ? *plan.output_schema : json::Value(nullptr));
  erase_instructions(request.metadata);

  plan.raw_type = metadata_text(request.metadata, "agent_type", true);
  plan.agent_type = plan.raw_type.value_or("general-purpose");
  plan.description = description_of(request);
  co_return plan;
}

void log_resolved_model(const WorkerPlan& plan, const SubAgentRequest& request) {
  const routing::ModelRoute& chosen = plan.route;
  log::info(kTarget, "sub-agent model resolved",
            {{"agent_id", plan.agent_id}, {"agent_type", plan.agent_type}, {"provider", chosen.provider},
             {"model", chosen.model}, {"model_profile", requested_profile(request).value_or("")}});
}

struct WorkerTools {
  tool::ToolFilter filter;
  std::vector<engine::tool_projection::ProjectedTool> projected;
  // Only a background worker puts its questions to the coordinator: the coordinator takes them up
  // between its own turns, and a foreground worker's caller is inside its turn waiting on the
  // worker, so a foreground question would hold both until the escalation timed out.
  bool can_escalate = false;
  // The search runner, on the worker's own client and model, when that client can search.
  std::shared_ptr<tool::WebSearchService> web_search;
};

bool worker_can_escalate(const WorkerEngine& engine, const SubAgentRequest& request) {
  return engine.escalations && request.run_in_background;
}

// The filter the worker's caller chose (the session's and the request's), held to the run the
// worker serves.
std::optional<tool::ToolFilter> chosen_filter_of(const WorkerEngine& engine, const SubAgentRequest& request,
                                                 bool coordinator) {
  std::optional<tool::ToolFilter> session_filter;
  if (engine.session_filter) session_filter = engine.session_filter();
  return held_to_run(chosen_worker_filter(session_filter, request.allowed_tools, coordinator),
                     request.ultraplan_worker.get());
}

// The filter the worker runs with, from the one its caller chose (`chosen_filter_of`);
// `web_search` when its client can run WebSearch.
tool::ToolFilter worker_filter_of(const WorkerEngine& engine, const SubAgentRequest& request,
                                  const std::optional<tool::ToolFilter>& chosen, bool web_search) {
  return worker_tool_filter(
      chosen, {web_search, false, tools_core::powershell_installed(), worker_can_escalate(engine, request)});
}

// The worker's tools: never more than the session's own. A request that names tools of which
// the engine has none is refused rather than run without tools.
Result<WorkerTools> choose_worker_tools(const WorkerEngine& engine, const SubAgentRequest& request, bool coordinator,
                                        const routing::ModelRoute& route) {
  const std::optional<tool::ToolFilter> chosen_filter = chosen_filter_of(engine, request, coordinator);
  WorkerTools out;
  if (route.client && route.client->uses_chatgpt_backend()) {
    out.web_search = std::make_shared<engine::NativeWebSearchRunner>(route.model, route.client);
  }
  out.filter = worker_filter_of(engine, request, chosen_filter, out.web_search != nullptr);
  out.can_escalate = worker_can_escalate(engine, request);
  out.projected = engine::tool_projection::filtered_tool_definitions(*engine.tools, out.filter);
  if (out.projected.empty() && refuse_toolless_worker(chosen_filter)) {
    // The names as the call listed them, in its order; a request that came with a filter alone
    // is named by what that filter allows.
    const std::vector<std::string> listed =
        !request.listed_tools.empty()
            ? request.listed_tools
            : tool::filter::allowed_tool_names(out.filter).value_or(std::vector<std::string>{});
    std::string names;
    for (const auto& n : listed) names += (names.empty() ? "\"" : ", \"") + n + "\"";
    return Error("worker spec lists tools but none are registered on the engine: [" + names + "]");
  }
  return out;
}

// The request's own prompt; else, for a coordinator's worker (the coordinator's plain "worker"
// names none), the worker prompt; else none at all. A worker of an ultraplan run has the run's
// worker context before it. Every prompt set here ends with the notes.
std::optional<std::string> worker_system_prompt(const SubAgentRequest& request, bool coordinator, bool isolation) {
  std::optional<std::string> base = request.system;
  if (!base && coordinator) base = coordinator_worker_prompt(isolation);
  base = ultraplan::ultraplan_role_context(std::move(base), request.ultraplan_worker.get(), request.metadata);
  if (!base) return std::nullopt;
  return text::trim(*base).empty() ? std::string(kWorkerNotes) : *base + "\n\n" + std::string(kWorkerNotes);
}

std::optional<std::string> worker_system_prompt(const SubAgentRequest& request, const WorkerPlan& plan) {
  return worker_system_prompt(request, plan.coordinator, plan.isolation);
}

// A coordinator's worker leaves its whole deliverable in a report file, which the coordinator's
// notification names; an explore worker is not asked to (its answer becomes the report).
struct WorkerReport {
  bool explore = false;
  std::string kind_name;
  std::optional<std::string> path;
  // The task as the worker is given it: after the report's instructions when it must write one.
  std::string task_prompt;
  std::shared_ptr<CoercionCounters> counters;
  engine::SharedPostTurnValidator check;
};

WorkerReport plan_worker_report(const WorkerPlan& plan, const SubAgentRequest& request) {
  WorkerReport out;
  out.explore = plan.coordinator && plan.raw_type && text::ascii_lower(text::trim(*plan.raw_type)) == "explore";
  out.kind_name = std::string(tool::task_kind_name(plan.kind));
  if (plan.coordinator) out.path = worker_report_path(plan.agent_id);
  out.task_prompt = request.prompt;
  out.counters = std::make_shared<CoercionCounters>();
  if (out.path && !out.explore) {
    out.task_prompt =
        engine::coordinator_mode::report_deliverable_instructions(*out.path, plan.isolation) + "\n" + out.task_prompt;
    out.check = std::make_shared<ReportFileValidator>(*out.path, out.kind_name, plan.isolation, out.counters);
  }
  return out;
}

// The worker's signal: the one its task was registered with (a background launch), else new.
async::InterruptSignal worker_interrupt(const SharedTaskRegistry& registry, const std::string& agent_id) {
  async::InterruptSignal interrupt;
  if (registry) {
    if (auto existing = registry->task_interrupt_signal(agent_id)) interrupt = *existing;
  }
  return interrupt;
}

// Permission: the commands that need the user's own approval go to the caller's broker (the
// person the caller asks), or are refused while the worker runs in the background.
async::Task<permissions::SharedPermissionBroker> worker_broker(const WorkerEngine& engine, SharedTaskRegistry registry,
                                                               const SubAgentRequest& request, const WorkerPlan& plan) {
  permissions::SharedPermissionBroker parent_broker = request.permission_broker ? request.permission_broker
                                                                                : engine.fallback_broker;
  permissions::AgentBackgroundCheck in_background = [registry = std::move(registry), agent_id = plan.agent_id,
                                                     background = request.run_in_background]() {
    if (background) return true;
    if (!registry) return false;
    auto task = registry->get_task_snapshot(agent_id);
    return task && task->background;
  };
  permissions::SharedPolicyStore rules;
  if (engine.policies) rules = co_await engine.policies->for_project(plan.project_dir);
  // A worker in a worktree has that worktree as its only granted root.
  co_return worker_permission_broker(parent_broker, std::move(in_background), std::move(rules),
                                     plan.tree.outcome.has_value());
}

struct WorkerContext {
  tool::ToolContext context;
  // The worker's task list is fixed at its start, so its tools and the hand-back at its end agree.
  std::optional<std::string> task_list;
  // Where a worker given a result schema delivers (null without a schema).
  std::shared_ptr<tool::SchemaOutputSlot> output_slot;
};

// What the worker's tools receive. Takes the plan's output schema into the output slot.
WorkerContext worker_context(const WorkerEngine& engine, const SubAgentRequest& request,
                             const std::optional<tool::ToolContext>& parent, WorkerPlan& plan,
                             const WorkerTools& tools, const permissions::SharedPermissionBroker& broker,
                             const async::InterruptSignal& interrupt, const std::optional<std::string>& report_path) {
  WorkerContext out;
  tool::ToolContext context = tool::ToolContext{}.with_permission_broker(broker).with_interrupt(interrupt);
  if (request.cwd) context = std::move(context).with_cwd(std::filesystem::path(*request.cwd));
  if (parent && parent->session_id) context = std::move(context).with_session_id(*parent->session_id);
  out.task_list = request.task_list_id;
  // A request that names no list (one not made by the Agent tool, which passes its caller's) falls
  // back to the parent's session id after the environment, as the session's own turns do: the
  // interface never writes TAVIK_SESSION_ID into its own environment, so the process's fallback
  // id would give the worker a list of its own that the coordinator's task tools never show.
  if (!out.task_list) {
    out.task_list = tasks::task_list_id_from_env([](std::string_view n) { return process::child_variable(n); });
  }
  if (!out.task_list && parent && parent->session_id && !parent->session_id->empty()) out.task_list = parent->session_id;
  if (out.task_list) context = std::move(context).with_task_list_id(*out.task_list);
  context.agent_id = plan.agent_id;
  context.allowed_roots = request.allowed_roots;
  if (context.allowed_roots.empty() && request.cwd) context.allowed_roots.push_back(*request.cwd);
  // The report file lies outside the project (in the configuration directory's task folder): the worker may write
  // that one file, nothing else beside it.
  if (report_path && !context.allowed_roots.empty()) context.allowed_roots.emplace_back(*report_path);
  context.subagent_scope = true;
  context.pre_write_hook = engine.pre_write_hook;
  context = std::move(context).with_tool_filter(tools.filter);
  // An agent a workflow starts under a run's controller answers to the policy derived for it:
  // every call is checked, and a refusal tells the worker why.
  if (request.ultraplan_policy) {
    context = std::move(context).with_tool_policy(
        tool::ToolPolicy{request.ultraplan_policy->run_id, request.ultraplan_policy->allowed_tools, request.ultraplan_policy});
  }
  // A worker given a result schema delivers through StructuredOutput or a conforming object in its
  // answer; ending its turn with neither brings one more turn with that tool forced.
  if (plan.output_schema) {
    out.output_slot = std::make_shared<tool::SchemaOutputSlot>(std::move(plan.output_schema));
    context = std::move(context).with_structured_output(out.output_slot);
  }
  if (tools.web_search) context = std::move(context).with_web_search_service(tools.web_search);
  if (tools.can_escalate) {
    context = std::move(context).with_escalation_client(std::make_shared<RegistryEscalationClient>(
        engine.escalations, plan.agent_id, plan.description, engine.escalation_timeout));
  }
  out.context = std::move(context);
  return out;
}

// Every request of the worker carries its prompt-cache plan; workers that share provider,
// model, tool names and input schemas, output schema and profile share one key, so a provider
// can serve their common prefix from its cache. A client that takes the key replaces the plan's.
void attach_cache_plan(engine::QueryParams& params, const SubAgentRequest& request,
                       const std::optional<std::string>& system_prompt,
                       WorkerPlan& plan) {
  std::shared_ptr<api::ModelClient>& client = plan.route.client;
  CachePlanInputs cache;
  cache.strategy = request.cache_strategy.value_or(tool::CacheStrategy::Auto);
  cache.context_policy = request.context ? std::string(tool::context_mode_name(request.context->mode)) : "none";
  cache.provider = std::string(client->name());
  cache.model = plan.route.model;
  cache.profile = requested_profile(request);
  cache.shared_preamble = system_prompt;
  cache.api_path = std::string(provider_api_path(client->name()));
  cache.tools_hash = api::cache_trace::json_sha256(api::cache_trace::tool_definitions_digest(params.request.tools));
  cache.schema_hash = plan.schema_hash;
  if (request.context_capsule) cache.capsule = &*request.context_capsule;
  cache.messages = &params.messages;
  params.request.cache_context = worker_cache_plan(cache);
  count_tool_tokens(*params.request.cache_context, tool_schema_token_estimate(params.request.tools));
  if (const auto& key = params.request.cache_context->prompt_cache_key) {
    if (auto keyed = client->with_prompt_cache_key(key)) client = std::move(keyed);
  }
}

// The worker's query: its model, prompt, tools, checks of what it delivers, and limits. Takes
// the report's task prompt.
engine::QueryParams worker_query_params(const WorkerEngine& engine, const SubAgentRequest& request, WorkerPlan& plan,
                                        const WorkerTools& tools, WorkerReport& report,
                                        const std::optional<std::string>& system_prompt,
                                        const permissions::SharedPermissionBroker& broker,
                                        const std::shared_ptr<tool::SchemaOutputSlot>& output_slot,
                                        const SharedTaskRegistry& registry) {
  engine::QueryParams params;
  params.request.model = plan.route.model;
  params.request.reasoning_effort = plan.route.reasoning_effort;
  params.request.system = system_prompt;
  params.request.tools = engine::tool_projection::to_definitions(tools.projected);
  params.request.max_tokens = engine.max_tokens;
  params.messages = opening_messages(request, std::move(report.task_prompt));
  // The user's /compact and /prune sweep are the session's; the worker may share its client.
  params.takes_queued_context_requests = false;
  attach_cache_plan(params, request, system_prompt, plan);
  params.post_turn_validator = combine_post_turn_validators(
      {report.check, output_slot ? std::make_shared<StructuredOutputValidator>(output_slot, report.counters) : nullptr});
  params.max_iterations = worker_iteration_limit(request.max_iterations, plan.coordinator);
  params.answer_token_reserve = kWorkerAnswerReserve;
  params.tool_filter = tools.filter;
  params.base_tool_filter = tools.filter;
  params.hooks = engine.hooks;
  params.turn_broker = broker;
  if (registry) params.session_control = std::make_shared<AgentMessageControl>(registry, plan.agent_id);
  return params;
}

// The worker's task: registered now, or, when its background launch registered it, running again
// with the prompt and tools the run settled on.
void register_worker_task(const SharedTaskRegistry& registry, const SubAgentRequest& request, const WorkerPlan& plan,
                          const tool::ToolFilter& filter, const std::optional<std::string>& system_prompt,
                          const async::InterruptSignal& interrupt) {
  if (!registry) return;
  if (registry->get_task_snapshot(plan.agent_id)) {
    registry->update(plan.agent_id, [&](TaskSnapshot& task) {
      // Running from the worker's start, not from its first event: only a running agent can be
      // stopped or sent to the background, and its model may think for a long while before it
      // streams a word. One stopped before its worker started stays stopped.
      if (task.status == TaskStatus::Pending) task.status = TaskStatus::Running;
      if (auto* agent = std::get_if<AgentTaskDetail>(&task.detail)) {
        agent->system_prompt = system_prompt;
        agent->allowed_tools = tool::filter::allowed_tool_names(filter);
      }
    });
    return;
  }
  TaskSnapshot task;
  task.kind = TaskKind::LocalAgent;
  task.status = TaskStatus::Running;
  task.description = plan.description;
  AgentTaskDetail detail;
  detail.prompt = request.prompt;
  detail.agent_type = plan.agent_type;
  detail.model = plan.route.model;
  detail.system_prompt = system_prompt;
  detail.allowed_tools = tool::filter::allowed_tool_names(filter);
  task.detail = std::move(detail);
  task.metadata = request.metadata;
  task.started_at_ms = now_ms();
  task.background = request.run_in_background;
  registry->register_task(plan.agent_id, std::move(task), interrupt);
}

// Starts the worker's turns and the task that forwards their events, then waits until the worker
// ends or moves to the background (`state` then holds no outcome yet).
async::Task<void> start_and_await_worker(const WorkerEngine& engine, const SharedTaskRegistry& registry,
                                         const WorkerPlan& plan, engine::QueryParams params, tool::ToolContext context,
                                         std::optional<std::string> task_list, async::InterruptSignal interrupt,
                                         const std::optional<tool::ToolContext>& parent, bool background,
                                         TextEntries texts, std::shared_ptr<WaitState> state) {
  engine::QueryEventReceiver query_events =
      engine::run_loop::spawn_query(engine.tools, plan.route.client, std::move(params), std::move(context), interrupt);
  auto [worker_tx, worker_rx] = async::channel<WorkerEvent>();
  async::spawn(run_worker_turns(std::move(query_events), std::move(worker_tx)));

  async::InterruptSignal wake;
  async::JoinHandle<void> waiter = async::spawn(
      await_worker_outcome(std::move(worker_rx), registry, plan.agent_id, parent, state, wake, std::move(task_list), texts,
                           interrupt));
  if (registry && !background) registry->subscribe_background_flag(plan.agent_id, wake);
  co_await wake.wait();
}

// What the run answers with, as far as it is known before the worker ends.
SubAgentResult started_result(const WorkerPlan& plan) {
  SubAgentResult result;
  result.agent_id = plan.agent_id;
  result.agent_type = plan.raw_type;
  result.provider = std::string(plan.route.client->name());
  result.model = plan.route.model;
  result.worktree = plan.tree.outcome;
  return result;
}

// Moved to the background: the worker and its waiting task go on; the run answers at once (its
// end is settled when the worker ends). The caller's interrupt no longer reaches it (the relay
// ends with this run).
SubAgentResult moved_to_background(SubAgentResult result, std::chrono::steady_clock::time_point start) {
  result.status = "async_launched";
  result.duration_ms = millis_since(start);
  result.read_file_count = 0;
  return result;
}

// A completed coordinator worker's report and an implementation worker's commit are checked
// (either may fail the run), then a worktree made for the run is settled. Whether the report
// was valid; none when it was not checked.
async::Task<std::optional<bool>> check_deliverables(const WorkerReport& report, WorkerPlan& plan,
                                                    WorkerOutcome& outcome, SubAgentResult& result, bool background) {
  std::optional<bool> report_valid;
  if (report.path && outcome.status == WorkerStatus::Completed) {
    report_valid = settle_report(*report.path, report.explore, report.kind_name, plan.isolation, outcome);
    result.output_file = *report_valid ? report.path : std::nullopt;
    if (*report_valid && plan.commit_required) {
      co_await check_implementation_commit(*report.path, plan.tree.outcome, outcome);
    }
  } else if (report.path) {
    result.output_file = report.path;
  }
  co_await settle_owned_worktree(plan.tree, background);
  result.worktree = plan.tree.outcome;
  co_return report_valid;
}

void fill_outcome(SubAgentResult& result, const WorkerOutcome& outcome, std::chrono::steady_clock::time_point start) {
  result.duration_ms = millis_since(start);
  result.status = std::string(status_text(outcome.status));
  result.final_text = outcome.final_text;
  if (outcome.stop_reason) result.stop_reason = outcome.stop_reason->debug_text();
  result.error = outcome.error;
  result.total_tokens = total_tokens(outcome.usage);
  result.cumulative_output_tokens = outcome.cumulative_output_tokens;
  result.usage = usage_json(outcome.usage, outcome.cumulative_output_tokens);
  std::vector<json::Value> calls;
  calls.reserve(outcome.tool_calls.size());
  for (const auto& call : outcome.tool_calls) calls.push_back(tool_call_summary(call));
  result.tool_call_count = calls.size();
  result.sub_agent_tool_calls = std::move(calls);
}

void settle_structured_output(SubAgentResult& result, const WorkerOutcome& outcome, std::optional<bool> report_valid,
                              const std::shared_ptr<tool::SchemaOutputSlot>& output_slot,
                              const CoercionCounters& counters, const std::optional<std::set<std::string>>& eager_tools) {
  DeliveryFacts facts;
  facts.eager_tools = eager_tools;
  facts.report_valid = report_valid;
  facts.schema_present = output_slot != nullptr;
  facts.slot_filled = output_slot && output_slot->is_filled();
  facts.context_reset = outcome.context_reset;
  facts.tool_search_enabled = engine::tool_projection::tool_search_enabled();
  result.structured_output = structured_output_outcome(facts, json::Value(*result.sub_agent_tool_calls), result.status,
                                                       result.error, counters);
}

// The roll-up a tool's worker moved to the background keeps: its caller was answered at the move,
// so no route or duration of the run is recorded, only its answer and usage.
json::Value rolled_up_task_result(const SubAgentResult& result) {
  json::Value stored = json::Value::object();
  stored["status"] = result.status;
  stored["final_text"] = result.final_text;
  stored["tool_call_count"] = result.tool_call_count;
  stored["sub_agent_tool_calls"] = result.sub_agent_tool_calls.value_or(std::vector<json::Value>{});
  stored["subAgentToolCalls"] = stored["sub_agent_tool_calls"];
  stored["total_tokens"] = result.total_tokens.value_or(0);
  stored["usage"] = result.usage.value_or(json::Value::object());
  return stored;
}

// The result the task of a tool's worker keeps once the spawner settled the run it waited for:
// the roll-up with the run's route and duration, and what it delivered (the checked report file,
// the worktree it ran in). The notification reads its output file, git facts and duration here.
// A worktree made for the run and removed at its end (nothing changed) is recorded like any other:
// its path and branch left the record when it was removed, so the record names nothing that is gone.
json::Value stored_task_result(const SubAgentResult& result) {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value stored = rolled_up_task_result(result);  // keys sorted: the order of filling does not show
  stored["output_file"] = text_or_null(result.output_file);
  stored["duration_ms"] = result.duration_ms.value_or(0);
  stored["provider"] = text_or_null(result.provider);
  stored["model"] = text_or_null(result.model);
  stored["git"] = result.worktree ? tool::worktree_outcome_json(*result.worktree) : json::Value(nullptr);
  return stored;
}

// What a run delivered beyond its answer, kept beside the record of a user's agent or the roll-up
// of a moved worker because the task notification reads it there and nowhere else: the checked
// report file (its <output-file> element, and the report-file list the coordinator is shown) and
// the worktree left for the run with its validation facts (its <git> element). Without them the
// coordinator would never be told where a moved worker left its report or its work, which stays
// in that worktree. A run without them keeps neither key.
void add_deliveries(json::Value& stored, const SubAgentResult& result) {
  if (result.output_file) stored["output_file"] = *result.output_file;
  if (result.worktree && result.worktree->worktree_path) stored["git"] = tool::worktree_outcome_json(*result.worktree);
}

}  // namespace

json::Value worker_run_result_json(const WorkerOutcome& outcome) {
  json::Value out = json::Value::object();
  out["final_text"] = outcome.final_text;
  out["status"] = std::string(status_text(outcome.status));
  out["stop_reason"] = outcome.stop_reason ? json::Value(outcome.stop_reason->debug_text()) : json::Value(nullptr);
  json::Value records = json::Value::array();
  json::Value calls = json::Value::array();
  for (const auto& call : outcome.tool_calls) {
    json::Value record = tool_call_summary(call);
    json::Value plain = json::Value::object();
    plain["input"] = record["input"];
    plain["name"] = record["name"];
    plain["ok"] = record["ok"];
    plain["tool_use_id"] = record["tool_use_id"];
    records.push_back(std::move(record));
    calls.push_back(std::move(plain));
  }
  out["sub_agent_tool_calls"] = std::move(records);
  out["tool_calls"] = std::move(calls);
  const api::RawUsage& u = outcome.usage;
  out["total_usage"] = {{"cache_creation_input_tokens", u.cache_creation_input_tokens},
                        {"cache_read_input_tokens", u.cache_read_input_tokens},
                        {"input_tokens", normalized_input(u)},
                        {"output_tokens", u.output_tokens},
                        {"prompt_cache_hit_tokens", u.prompt_cache_hit_tokens},
                        {"prompt_cache_miss_tokens", u.prompt_cache_miss_tokens}};
  return out;
}

void record_agent_task_end(TaskRegistry& registry, const std::string& agent_id, const tool::SubAgentResult& result,
                           const WorkerOutcome& outcome, bool started_by_user, bool moved) {
  // An agent the user started keeps its run's own record, a tool's worker moved to the background
  // the roll-up of it, and a tool's worker the spawner waited for the spawner's record.
  json::Value stored;
  if (started_by_user || moved) {
    stored = started_by_user ? worker_run_result_json(outcome) : rolled_up_task_result(result);
    add_deliveries(stored, result);
  } else {
    stored = stored_task_result(result);
  }
  const TaskStatus status = task_status_of(outcome.status);
  registry.update(agent_id, [&](TaskSnapshot& task) {
    // A tool's worker stopped by the user or a tool stays as the stop left it: its caller already
    // heard of the stop. An agent the user started takes its run's end whatever came before, so
    // its row says how the run really ended.
    if (!started_by_user && task.status != TaskStatus::Pending && task.status != TaskStatus::Running) return;
    if (outcome.stream_closed) {
      // A worker that vanished mid-run leaves its task as its stream left it: the summary, result,
      // activity and counts it recorded as it went are the last that is known of it, and a closed
      // stream knows none of them (it would show a task that made three tool calls as making none).
      // It is still marked failed, or its row would stay running for good. An agent the user
      // started is named in its tracker's words; a tool's worker keeps the run's own error.
      task.status = TaskStatus::Failed;
      task.error = started_by_user ? std::optional<std::string>(std::string(kTaskStreamClosed)) : result.error;
      task.ended_at_ms = now_ms();
      return;
    }
    task.status = status;
    // An agent the user started names an error only when its run failed; any other end clears
    // what an earlier end left.
    task.error = !started_by_user || outcome.status == WorkerStatus::Failed ? result.error : std::nullopt;
    task.summary = result.final_text;
    task.ended_at_ms = now_ms();
    // An agent the user started keeps a result only when it completed: any other end clears
    // what an earlier end left.
    if (!started_by_user || outcome.status == WorkerStatus::Completed) {
      task.result = std::move(stored);
    } else {
      task.result.reset();
    }
    if (auto* agent = std::get_if<AgentTaskDetail>(&task.detail)) {
      agent->live_text.reset();
      agent->tool_use_count = result.tool_call_count;
      agent->total_tokens = *result.total_tokens;
      if (text::trim(result.final_text).empty()) return;
      auto& activity = agent->activity;
      if (started_by_user) {
        // The final answer is the agent's last word: it takes over the text entry its last
        // message left, and opens one after a tool step or a queued message.
        if (!activity.empty() && activity.back().kind == AgentActivityEntry::Kind::Text) {
          activity.back().text = result.final_text;
        } else {
          activity.push_back({AgentActivityEntry::Kind::Text, result.final_text, {}, {}, true, {}});
        }
      } else if (std::none_of(activity.begin(), activity.end(), [&](const AgentActivityEntry& e) {
                   return e.kind == AgentActivityEntry::Kind::Text && e.text == result.final_text;
                 })) {
        // A tool's worker keeps the final answer once: its stream usually recorded it already.
        activity.push_back({AgentActivityEntry::Kind::Text, result.final_text, {}, {}, true, {}});
      }
    }
  });
}

namespace {

// What settling a run's end needs, once its worker ended: owned, so that a run moved to the
// background can be settled after it answered.
struct RunEnd {
  std::shared_ptr<const WorkerEngine> engine;
  SharedTaskRegistry registry;
  WorkerPlan plan;
  WorkerReport report;
  std::shared_ptr<tool::SchemaOutputSlot> output_slot;
  std::optional<std::string> task_list;
  std::optional<std::set<std::string>> eager_tools;
  // The worker's task is a background one (launched so, or moved there).
  bool background = false;
  // The user started the agent from the terminal (not a tool's worker).
  bool started_by_user = false;
  // The run answered its caller when the user sent it to the background; it is settled later.
  bool moved = false;
  std::chrono::steady_clock::time_point start;
};

// Checks what the worker delivered, hands back its tasks, records its end in its task, and gives
// the result.
async::Task<SubAgentResult> settle_run_end(RunEnd& end, WorkerOutcome outcome) {
  WorkerPlan& plan = end.plan;
  SubAgentResult result = started_result(plan);
  // Only a worker that was stopped or failed can have left questions waiting for an answer. A run
  // sent to the background keeps its questions: it started in the foreground, so it was never
  // offered any to ask, and none of its can be waiting.
  if (end.engine->escalations && !end.moved &&
      (outcome.status == WorkerStatus::Cancelled || outcome.status == WorkerStatus::Failed)) {
    end.engine->escalations->cancel_agent(plan.agent_id, kWorkerEndedReason);
  }
  // A run sent to the background is held to its report and commit as well: its end is recorded
  // in its task below, and unchecked, a worker that owed a report or commit and delivered neither
  // would reach the coordinator as completed, naming a report file nobody checked or wrote.
  const std::optional<bool> report_valid =
      co_await check_deliverables(end.report, plan, outcome, result, end.background);
  fill_outcome(result, outcome, end.start);
  settle_structured_output(result, outcome, report_valid, end.output_slot, *end.report.counters, end.eager_tools);
  // Handed back by the run's verdict (a report or commit check may have failed a completed worker:
  // its tasks are then not done), and before anyone learns the run ended, so they are free by then.
  if (end.task_list) {
    const WorkerStatus verdict = result.status == "completed" ? WorkerStatus::Completed : WorkerStatus::Failed;
    co_await async::blocking([list = *end.task_list, id = plan.agent_id, verdict] {
      release_tasks_of_finished_worker(list, id, verdict);
    });
  }
  if (end.registry) {
    record_agent_task_end(*end.registry, plan.agent_id, result, outcome, end.started_by_user, end.moved);
  }
  log::info(kTarget, "sub-agent finished",
            {{"agent_id", plan.agent_id}, {"status", result.status},
             {"tool_calls", std::to_string(result.tool_call_count)}});
  co_return result;
}

// A run moved to the background is settled when its worker ends, as one that waited would be:
// otherwise its task would stay running and its end would reach nobody.
async::Task<void> settle_when_ended(std::shared_ptr<WaitState> state, std::shared_ptr<RunEnd> end) {
  co_await state->delivered().wait();
  std::optional<WorkerOutcome> outcome = state->take();
  if (!outcome) co_return;
  end->background = true;
  end->moved = true;
  (void)co_await settle_run_end(*end, std::move(*outcome));
}

}  // namespace

async::Task<Result<SubAgentResult>> CoordinatorSubAgentSpawner::spawn_worker(
    SubAgentRequest request, std::optional<tool::ToolContext> parent, std::optional<std::filesystem::path> project_dir,
    std::optional<worktree::AgentWorktree> launched_worktree) {
  std::shared_ptr<const WorkerEngine> engine = engine_;
  if (!engine) co_return Error(std::string(kEngineDropped));
  const auto start = std::chrono::steady_clock::now();
  auto planned =
      co_await plan_worker_run(engine, request, parent, std::move(project_dir), std::move(launched_worktree));
  if (!planned) co_return std::move(planned).error();
  WorkerPlan plan = std::move(*planned);
  log_resolved_model(plan, request);
  auto tools = choose_worker_tools(*engine, request, plan.coordinator, plan.route);
  if (!tools) co_return std::move(tools).error();
  const std::optional<std::string> system_prompt = worker_system_prompt(request, plan);
  WorkerReport report = plan_worker_report(plan, request);
  async::InterruptSignal interrupt = worker_interrupt(registry_, plan.agent_id);
  const permissions::SharedPermissionBroker broker = co_await worker_broker(*engine, registry_, request, plan);
  WorkerContext context = worker_context(*engine, request, parent, plan, *tools, broker, interrupt, report.path);
  engine::QueryParams params = worker_query_params(*engine, request, plan, *tools, report, system_prompt, broker,
                                                   context.output_slot, registry_);
  register_worker_task(registry_, request, plan, tools->filter, system_prompt, interrupt);

  // From here on, abandoning the run (the turn that waits for it was stopped) stops the worker,
  // and its task says so: nothing else is left to record its end.
  ScopeExit stop_guard{[interrupt, registry = registry_, id = plan.agent_id]() mutable {
    interrupt.raise();
    if (!registry) return;
    registry->update(id, [](TaskSnapshot& task) {
      if (task.status != TaskStatus::Pending && task.status != TaskStatus::Running) return;
      task.status = TaskStatus::Killed;
      task.ended_at_ms = now_ms();
    });
  }};
  // The relay ends with the run, however the run ends.
  async::AbortOnExit relay;
  if (parent && parent->interrupt) {
    relay.handles.push_back(async::spawn(relay_interrupt(*parent->interrupt, interrupt)).abort_handle());
  }
  auto state = std::make_shared<WaitState>();
  // A run abandoned after its worker ended still hands back the tasks the worker left in progress.
  std::optional<WorkerStatus> taken_status;
  ScopeExit release_guard{[state, &taken_status, list = context.task_list, id = plan.agent_id] {
    const std::optional<WorkerStatus> status = taken_status ? taken_status : state->abandon();
    if (status && list) async::spawn(release_tasks_later(*list, id, *status));
  }};
  co_await start_and_await_worker(*engine, registry_, plan, std::move(params), std::move(context.context),
                                  context.task_list, interrupt, parent, request.run_in_background,
                                  request.started_by_user ? TextEntries::PerAnswer : TextEntries::PerMessage, state);
  stop_guard.release();
  auto end = std::make_shared<RunEnd>(RunEnd{engine, registry_, std::move(plan), std::move(report), context.output_slot,
                                             context.task_list, request.eager_tools, request.run_in_background,
                                             request.started_by_user, false, start});
  std::optional<WorkerOutcome> finished = state->take();
  if (!finished) {
    release_guard.release();
    async::spawn(settle_when_ended(state, end));
    co_return moved_to_background(started_result(end->plan), start);
  }
  taken_status = finished->status;
  SubAgentResult result = co_await settle_run_end(*end, std::move(*finished));
  release_guard.release();
  co_return result;
}

async::Task<Result<std::string>> CoordinatorSubAgentSpawner::launch_background(SubAgentRequest request) {
  if (!engine_) co_return Error(std::string(kEngineDropped));
  if (!registry_ || !notifications_delivered_) co_return Error(std::string(kNoNotificationRoute));
  const std::string agent_id = ensure_agent_id(request.metadata);
  const tool::CoordinatorTaskKind kind = task_kind_of(request);
  request.task_kind = kind;
  if (!request.metadata.contains("coordinator_task_kind")) {
    request.metadata["coordinator_task_kind"] = std::string(tool::task_kind_name(kind));
  }
  // A route the session cannot serve is the launch's answer, before anything is made or registered:
  // asked after the worktree was made, a refused route would leave that worktree and its branch in
  // the user's repository, named by no task or result and removed by nothing.
  auto chosen = co_await route_worker_model(engine_, request);
  if (!chosen) co_return std::move(chosen).error();
  // The entry's background flag: the user's agent starts as its caller asked, a tool's worker in
  // the background. The worker itself always runs as a background one.
  const bool entry_in_background = request.started_by_user ? request.run_in_background : true;
  request.run_in_background = true;
  const bool coordinator = coordinator_mode_on(*engine_);
  // The user's own agent is refused here when its worker cannot be prepared (it names tools of
  // which the engine has none): the user reads why at once, and no task is left behind for an
  // agent that never started. Asked before the worktree, so a refusal leaves nothing on disk. A
  // tool's worker is registered first and fails in its task, where its coordinator learns of it.
  if (request.started_by_user) {
    auto tools = choose_worker_tools(*engine_, request, coordinator, *chosen);
    if (!tools) co_return std::move(tools).error();
  }
  // Only the model is kept: the run routes again and takes its own client then.
  const std::string model = chosen->model;
  // A worktree asked for is made now, so a failure is the launch's answer, not a later surprise.
  const bool required =
      implementation_worktree_required(kind, coordinator && engine_->isolate_implementation_workers);
  std::filesystem::path project_dir = caller_project_dir(request, std::nullopt);
  auto prepared = co_await prepare_worktree(request, agent_id, required);
  if (!prepared) co_return std::move(prepared).error();
  std::optional<worktree::AgentWorktree> made_here = std::move(prepared->owned);
  TaskSnapshot task;
  task.kind = TaskKind::LocalAgent;
  // The user's own agent waits as pending until its worker starts; the model's is running from
  // its launch.
  task.status = request.started_by_user ? TaskStatus::Pending : TaskStatus::Running;
  task.description = description_of(request);
  AgentTaskDetail detail;
  detail.prompt = request.prompt;
  detail.agent_type = metadata_text(request.metadata, "agent_type", true).value_or("general-purpose");
  // The user's agent keeps what it was launched with: the model asked for (none: the session's at
  // its continuation) and the instructions, which a continuation of it runs under again.
  if (request.started_by_user) {
    detail.model = request.model;
    detail.launch_text = request.system;
  } else {
    detail.model = model;
  }
  // The worker's instructions and tools are the entry's from the start, so a run that fails before
  // its worker starts still leaves what a continuation of the agent runs with.
  detail.system_prompt =
      worker_system_prompt(request, coordinator, coordinator && engine_->isolate_implementation_workers);
  // Before the worker's model is routed; only the allowed names are kept, which WebSearch's
  // dependence on the client does not touch.
  detail.allowed_tools = tool::filter::allowed_tool_names(
      worker_filter_of(*engine_, request, chosen_filter_of(*engine_, request, coordinator), false));
  task.detail = std::move(detail);
  // The entry's metadata is what a continuation of the agent starts from: the worktree marker kept
  // there would tell the continued run its worktree is already prepared, so it would work in the
  // caller's checkout (it is given no path of its own) while its record names the old worktree.
  json::Value shown = request.task_metadata ? *request.task_metadata : request.metadata;
  erase_instructions(shown);
  task.metadata = std::move(shown);
  task.started_at_ms = now_ms();
  task.background = entry_in_background;
  registry_->register_task(agent_id, task, async::InterruptSignal{});

  async::spawn([](std::shared_ptr<CoordinatorSubAgentSpawner> self, SubAgentRequest request, std::string id,
                  std::optional<worktree::AgentWorktree> made_here, std::filesystem::path project,
                  TaskSnapshot launched) -> async::Task<void> {
    // The launch's worktree goes to the run, which keeps it and names it in what the coordinator
    // is told at the run's end.
    auto result =
        co_await self->spawn_worker(std::move(request), std::nullopt, std::move(project), std::move(made_here));
    if (result) co_return;
    const std::string error = result.error().message();
    const bool updated = self->registry_->update(id, [&](TaskSnapshot& task) {
      if (task.status != TaskStatus::Pending && task.status != TaskStatus::Running) return;
      task.status = TaskStatus::Failed;
      task.error = error;
      task.summary = error;
      task.ended_at_ms = now_ms();
    });
    // An entry removed meanwhile is put back as failed: the coordinator still learns of the end.
    if (!updated) {
      const std::uint64_t ended = now_ms();
      launched.status = TaskStatus::Failed;
      launched.error = error;
      launched.summary = error;
      launched.ended_at_ms = ended;
      launched.result = json::Value{{"status", "failed"},
                                    {"final_text", error},
                                    {"duration_ms", ended > launched.started_at_ms ? ended - launched.started_at_ms : 0},
                                    {"tool_call_count", 0},
                                    {"total_tokens", 0}};
      self->registry_->register_task(id, std::move(launched), async::InterruptSignal{});
    }
    log::warn(kTarget, "background sub-agent failed before completion", {{"agent_id", id}, {"error", error}});
  }(shared_from_this(), std::move(request), agent_id, std::move(made_here), std::move(project_dir), std::move(task)));
  co_return agent_id;
}

}  // namespace tavik::coordinator
