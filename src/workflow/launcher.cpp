/*
 * Runs a workflow script from request to tool result, answers queries about running workflows, and
 * prepares the review a user sees before approving a launch. launch and review share the same
 * first steps: check the field combinations, build a read check from the stored permission rules,
 * and resolve the request to a script. launch then stores the script, registers a task, runs the
 * script on a shared RunState and records the end in the registry and a snapshot. AbandonGuard
 * covers the stretch in which the launch itself may be dropped.
 */
#include "workflow/launcher.hpp"
#include "platform/text/sha256.hpp"

#include <algorithm>

#include "api/cache_trace.hpp"
#include "platform/async/abort_on_exit.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"
#include "workflow-script/protocol.hpp"
#include "workflow/determinism.hpp"
#include "workflow/progress.hpp"
#include "workflow/run_files.hpp"
#include "workflow/run_state.hpp"
#include "workflow/script_driver.hpp"
#include "workflow/task.hpp"

namespace tavik::workflow {

namespace {

// The relay goes one way: the caller's interrupt stops the run, but raising the run's own
// interrupt leaves the caller's turn alone.
async::Task<void> relay_stop(async::InterruptSignal from, async::InterruptSignal to) {
  co_await from.wait();
  to.raise();
}

// A launch abandoned by its caller (the turn was cancelled) stops its run; the task is then
// marked killed rather than left running for ever. Left to go on, the run would be unseen and
// unstoppable where the front end lists no tasks (see launcher.hpp).
struct AbandonGuard {
  // The guard holds its own copies of what its destructor needs; the registry may be null.
  coordinator::SharedTaskRegistry registry;
  std::string task_id;
  async::InterruptSignal interrupt;
  SnapshotFacts facts;
  // True until launch has an outcome in hand. Were it still set at a normal return, the destructor
  // would mark a finished task killed and write a failed snapshot over the real one.
  bool armed = true;
  // Runs armed when the coroutine is destroyed while suspended, or when an exception leaves
  // launch. The interrupt is raised first, so the run is told to stop before its task is marked
  // killed.
  ~AbandonGuard() {
    if (!armed) return;
    interrupt.raise();
    if (registry) registry->mark_task_killed(task_id);
    // The snapshot still says how the run ended, so it can be resumed by its id alone.
    (void)write_snapshot(facts, "failed", std::nullopt, std::string(workflow_script::protocol::kAborted));
  }
};

// The run's end is its tool result: nobody needs a notification of it.
void finish_task(coordinator::TaskRegistry& registry, const std::string& task_id, const Result<json::Value>& outcome,
                 std::uint64_t agent_count) {
  if (outcome) {
    complete_workflow_task(registry, task_id, *outcome, agent_count, false);
  } else {
    fail_workflow_task(registry, task_id, outcome.error().message(), false);
  }
}

std::string run_id_now() { return "wf_" + std::to_string(unix_ms()); }

}  // namespace

// Absent fields are left out rather than written as null. A result that is present but holds JSON
// null is still written.
json::Value WorkflowLaunchResult::to_json() const {
  json::Value out = json::Value::object();
  out["status"] = status;
  auto put = [&out](const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = *v;
  };
  put("taskId", task_id);
  put("runId", run_id);
  put("summary", summary);
  put("transcriptDir", transcript_dir);
  put("scriptPath", script_path);
  put("warning", warning);
  put("error", error);
  if (result) out["result"] = *result;
  if (workflow_progress) out["workflowProgress"] = *workflow_progress;
  if (agent_count) out["agentCount"] = *agent_count;
  return out;
}

Launcher::Launcher(Options options)
    : registry_(std::move(options.registry)),
      host_program_(std::move(options.host_program)),
      policies_(std::move(options.policies)) {
  paths_.working_dir = std::move(options.working_dir);
  paths_.config_dir = std::move(options.config_dir);
  // Built from the stored config_dir, since the one in options has been moved from by now; this
  // line must stay after the one above.
  paths_.projects_dir = paths_.config_dir / "projects";
  paths_.session_id = std::move(options.session_id);
}

// Returns a function that gives the reason a path may not be read, or nothing when it may. Without
// policies or a store the returned check is empty. The function captures the store and the
// directory by value, so it can be used after this coroutine has ended.
async::Task<ScriptReadCheck> Launcher::read_check(const tool::ToolContext& context) const {
  if (!policies_) co_return ScriptReadCheck{};
  const std::filesystem::path project = context.cwd ? *context.cwd : paths_.working_dir;
  permissions::SharedPolicyStore store = co_await policies_->for_project(project);
  if (!store) co_return ScriptReadCheck{};
  // The very match a Read call of the file gets, so a script is never read where Read is denied.
  co_return [store, cwd = project.string()](const std::filesystem::path& path) -> std::optional<std::string> {
    // Nobody can be asked here either while the rules could not all be read.
    if (auto faults = store->faults(); !faults.empty()) {
      return permissions::project_rules::unread_rules_reason(faults) + "; fix the file (or remove it) and run again";
    }
    // The path goes under file_path so that it is matched as the input of a Read call.
    const json::Value input = {{"file_path", path.string()}};
    const permissions::PolicyMatch match = permissions::policy::match_tool_call(*store, "Read", input, cwd);
    if (match.kind == permissions::PolicyMatch::Kind::Denied && match.rule) {
      return "denied by stored rule: " + permissions::policy::rule_display(*match.rule);
    }
    // Nobody can be asked about a file the deny rules cannot judge (another name of it may be
    // denied): it is not read.
    if (match.unjudged) return match.unjudged->reason + "; " + match.unjudged->fix;
    // No denying rule and nothing left unjudged: the script may be read.
    return std::nullopt;
  };
}

// Collects the running workflows that pass the filters, newest first, and lifts the details of one
// of them to the top level when it is clear which one is meant. It only reads the registry;
// without one it reports no workflows.
WorkflowLaunchResult Launcher::running_query(const WorkflowLaunchSpec& spec) const {
  std::optional<std::string> run_filter;
  std::optional<std::string> name_filter;
  if (!blank_field(spec.resume_from_run_id)) run_filter = std::string(text::trim(*spec.resume_from_run_id));
  if (!blank_field(spec.name)) name_filter = std::string(text::trim(*spec.name));

  std::vector<json::Value> entries;
  if (registry_) {
    for (const auto& task : registry_->list_task_snapshots()) {
      if (auto entry = running_workflow_status_entry(task, run_filter, name_filter)) entries.push_back(std::move(*entry));
    }
  }
  // An entry without an unsigned start time counts as 0 and so sorts last.
  auto start_of = [](const json::Value& e) {
    auto it = e.find("startTimeMs");
    return it != e.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  // Stable, so entries with equal start times keep the registry's order.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const json::Value& a, const json::Value& b) { return start_of(a) > start_of(b); });

  // Points into entries, which must not be changed or reordered from here on; the result below
  // takes a copy of them.
  const json::Value* selected = nullptr;
  if (run_filter) {
    for (const auto& e : entries) {
      if (auto it = e.find("runId"); it != e.end() && it->is_string() && *it == *run_filter) {
        selected = &e;
        break;
      }
    }
  } else if (entries.size() == 1) {
    // Without a run filter only a lone entry is selected. With two running, the top-level ids stay
    // empty and the caller has to pick from the workflows list.
    selected = &entries.front();
  }

  WorkflowLaunchResult out;
  out.result = json::Value{{"count", entries.size()}, {"workflows", entries}, {"entries", json::Value::array()}};
  if (!entries.empty()) {
    out.status = "running";
  } else if (run_filter) {
    out.status = "not_found";
    out.warning = "No running workflow found for run " + *run_filter;
  } else {
    // Also the answer when a name filter matches nothing; only a run filter gives not_found.
    out.status = "idle";
  }
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!selected) return std::nullopt;
    auto it = selected->find(key);
    if (it == selected->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  out.task_id = text("taskId");
  out.summary = text("summary");
  out.transcript_dir = text("transcriptDir");
  out.script_path = text("scriptPath");
  out.run_id = text("runId");
  // With no entry selected, the id asked for is echoed back.
  if (!out.run_id) out.run_id = run_filter;
  if (selected) {
    if (auto it = selected->find("agentCount"); it != selected->end() && it->is_number_unsigned()) {
      out.agent_count = it->get<std::uint64_t>();
    }
    if (auto it = selected->find("workflowProgress"); it != selected->end()) out.workflow_progress = *it;
  }
  return out;
}

// Problems found before the run is set up come back as an error. Once the task is started, a
// failing script is a normal return with status "failed" and the error text inside, so callers
// must look at both.
async::Task<Result<WorkflowLaunchResult>> Launcher::launch(WorkflowLaunchSpec spec,
                                                           const tool::ToolContext& caller) const {
  // The caller's context is borrowed only until the first suspension; the run keeps a copy.
  tool::ToolContext context = caller;
  if (auto refused = check_launch_spec(spec)) co_return Error(*refused);
  // A query ends here, before any script is resolved or file written.
  if (spec.is_running_status_query()) co_return running_query(spec);

  ScriptReadCheck reads = co_await read_check(context);
  auto script = resolve_launch_request(paths_, registry_.get(), spec, &context, reads);
  if (!script) co_return std::move(script).error();
  // Tested before anything is stored or registered, so a refused script leaves no task behind.
  if (reject_nondeterministic_apis(script->script)) co_return Error(std::string(kNondeterministicRefusal));
  // The text that runs is the text that was reviewed: a script file or library entry changed
  // since the approval is not run unseen.
  if (spec.reviewed_sha256 && text::sha256_hex(script->script) != *spec.reviewed_sha256) {
    co_return Error(std::string(kScriptChangedSinceReview));
  }

  // A resumed run keeps its id, and with the same session it gets the same transcript directory
  // and so the same journal.
  const bool resumed = !blank_field(spec.resume_from_run_id);
  const std::string run_id = resumed ? *spec.resume_from_run_id : run_id_now();
  // The id becomes part of file paths, so it is checked before any path is built from it.
  if (auto bad = path_component_error(run_id, "run id")) co_return Error(*bad);
  auto session = launch_session_id(paths_, &context);
  if (!session) co_return std::move(session).error();

  const std::string task_id = coordinator::base36_id(coordinator::TaskKind::LocalWorkflow);
  const std::filesystem::path transcript_dir = run_transcript_dir(paths_.projects_dir, *session, run_id);
  const std::filesystem::path workflows_dir = session_workflows_dir(paths_.projects_dir, *session);
  // The script and the transcript directory come before the task is registered; if either fails,
  // no task is left waiting for an end.
  auto script_path = persist_script(workflows_dir, script->meta.name, run_id, script->script);
  if (!script_path) co_return std::move(script_path).error();
  if (auto made = fs::create_private_dirs(transcript_dir); !made) {
    co_return Error("Failed to create workflow transcript dir " + fs::path_display(transcript_dir) + ": " +
                    made.error().reason());
  }

  // Shared between this coroutine and the script's run; the run's interrupt, journal path and
  // agent call count are kept in it.
  auto state = std::make_shared<RunState>();
  state->token_budget = spec.budget;
  state->task_id = task_id;
  state->run_id = run_id;
  state->transcript_dir = transcript_dir;
  state->script_path = *script_path;
  state->journal_path = transcript_dir / "journal.jsonl";
  state->paths = paths_;
  state->library = build_library(paths_.config_dir, paths_.working_dir);
  state->registry = registry_;
  state->host_program = host_program_;
  state->read_check = reads;

  // The script sees null when no args were given, while the task start below keeps the difference
  // between absent and null.
  const json::Value args = spec.args.value_or(json::Value(nullptr));
  // The title wins over the description; if the text is empty the task gets no label.
  const std::string description = script->meta.title.value_or(script->meta.description);
  if (registry_) {
    WorkflowTaskStart start;
    start.task_id = task_id;
    start.run_id = run_id;
    start.name = script->meta.name;
    if (!description.empty()) start.label = description;
    start.output_path = fs::path_display(transcript_dir);
    start.script_path = fs::path_display(*script_path);
    start.launch_value = spec.args;
    // The task gets the run's own interrupt, not the caller's.
    start_workflow_task(*registry_, std::move(start), state->interrupt);
  }
  // Made right after the task is registered, with no suspension in between, so the launch cannot
  // be dropped while a registered task is unguarded.
  AbandonGuard abandon{registry_, task_id, state->interrupt,
                       SnapshotFacts{run_id, task_id, script->script, *script_path, transcript_dir, args, script->meta}};
  // Cancelling the turn that launched the run stops the run: for an editor's user that is the
  // only stop there is.
  async::AbortOnExit relay;
  // The handle goes into relay so that the waiting task is aborted when launch ends. relay is
  // declared after the guard and so is destroyed before it.
  if (context.interrupt) relay.handles.push_back(async::spawn(relay_stop(*context.interrupt, state->interrupt)).abort_handle());
  state->context = context;

  // Starts as aborted, and stays so when the interrupt is already raised before the script could
  // start.
  Result<json::Value> outcome = Error(std::string(workflow_script::protocol::kAborted));
  if (!state->interrupt.is_raised()) {
    // Parsed again to get the body, the part handed to the script run; the meta used above came
    // with the resolved request.
    auto parsed = parse_meta(script->script);
    if (!parsed) {
      outcome = std::move(parsed).error();
    } else {
      // Must be loaded before the script starts, since the first agent() call may already have a
      // journaled result.
      state->resume_results = load_journal_results(state->journal_path);
      auto value = co_await run_workflow_script(state, std::move(parsed->body), args);
      if (value) {
        // Stays null without a registry, or when the task is gone, is not a workflow or has no
        // output path.
        json::Value output_path = nullptr;
        if (registry_) {
          if (auto task = registry_->get_task_snapshot(task_id)) {
            if (const auto* flow = std::get_if<coordinator::WorkflowTaskDetail>(&task->detail); flow && flow->output_path) {
              output_path = *flow->output_path;
            }
          }
        }
        json::Value logs = state->logs.to_json();
        // Wraps the script's value: a script that returns 7 after two agent calls gives result 7
        // and agentCount 2, next to outputPath and logs.
        outcome = json::Value{{"result", std::move(*value)},
                              {"agentCount", state->agent_call_count},
                              {"outputPath", std::move(output_path)},
                              {"logs", std::move(logs)}};
      } else {
        outcome = std::move(value).error();
      }
    }
  }
  // The last suspension is behind us, so launch will record the end itself and the guard must not.
  abandon.armed = false;

  // A failed outcome carries no agentCount, so 0 is reported even if agents ran before the
  // failure.
  std::uint64_t agent_count = 0;
  if (outcome) {
    if (auto it = outcome->find("agentCount"); it != outcome->end() && it->is_number_unsigned()) {
      agent_count = it->get<std::uint64_t>();
    }
  }
  // The task and the snapshot are both written from outcome, so this has to come before its value
  // is moved into the result.
  if (registry_) finish_task(*registry_, task_id, outcome, agent_count);
  (void)write_snapshot(abandon.facts, outcome ? "completed" : "failed",
                       outcome ? std::optional<json::Value>(*outcome) : std::nullopt,
                       outcome ? std::nullopt : std::optional<std::string>(outcome.error().message()));

  WorkflowLaunchResult result;
  result.status = outcome ? "completed" : "failed";
  result.task_id = task_id;
  result.run_id = run_id;
  result.summary = script->meta.description;
  result.transcript_dir = fs::path_display(transcript_dir);
  result.script_path = fs::path_display(*script_path);
  if (registry_) {
    // Read after finish_task, so the progress is taken from the task in its ended state.
    if (auto task = registry_->get_task_snapshot(task_id)) result.workflow_progress = task_workflow_progress(*task);
  }
  result.agent_count = agent_count;
  if (outcome) {
    // This is the whole wrapper, so the script's own value sits one level further down, under its
    // result key. outcome is moved from after this, which is why the message below tests
    // result.error instead.
    result.result = std::move(*outcome);
  } else {
    result.error = outcome.error().message();
  }
  const std::string message = result.error ? "workflow failed: " + *result.error
                                           : "workflow completed: " + std::to_string(agent_count) + " agent(s)";
  // The full result goes out as a last progress event before it is returned.
  context.send_progress_event(tool::ToolProgressEvent{std::string(kProgressKind), message, result.to_json()});
  co_return result;
}

// Resolves the request as launch does, but stores no script, registers no task and runs nothing;
// it only scans the text for agent calls.
async::Task<Result<WorkflowReview>> Launcher::review(WorkflowLaunchSpec spec, const tool::ToolContext& caller) const {
  if (auto refused = check_launch_spec(spec)) co_return Error(*refused);
  if (spec.is_running_status_query()) co_return running_query_review();
  // Borrowed only until the first suspension, as in launch.
  const tool::ToolContext context = caller;
  ScriptReadCheck reads = co_await read_check(context);
  auto script = resolve_launch_request(paths_, registry_.get(), spec, &context, reads);
  ScanInput input;
  input.args = spec.args;
  // When the request does not resolve but an inline script was given, that text is still reviewed,
  // so the user sees what was sent. Without inline text the resolve error is returned.
  if (script) {
    input.source = script->source;
    if (script->path) input.source += " (" + fs::path_display(*script->path) + ")";
    input.script = script->script;
  } else if (!blank_field(spec.script)) {
    input.source = "inline";
    // First of name, title and the word "inline" that is not blank: a blank name with title
    // "Nightly" gives "Nightly".
    input.name = !blank_field(spec.name) ? spec.name : (!blank_field(spec.title) ? spec.title : std::optional<std::string>("inline"));
    input.description = spec.description.value_or("");
    input.script = *spec.script;
  } else {
    co_return std::move(script).error();
  }
  // Hashes the very text that is scanned. launch compares this value with the hash of the script
  // it resolves, so both must be taken over the same unaltered bytes.
  const std::string sha = text::sha256_hex(input.script);
  WorkflowReview review = review_from_summary(scan_agent_calls(input));
  review.script_sha256 = sha;
  co_return review;
}

}  // namespace tavik::workflow
