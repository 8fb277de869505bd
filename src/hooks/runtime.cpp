/*
 * Carries one event through its hooks, from the configuration to a list of effects.
 * run_hooks_for_event picks the matching hooks with select_hooks, runs them as concurrent tasks in
 * execute_handlers, and has each completed run read into a result or an output error.
 * aggregate_hook_results then folds the results into one, and derive_hook_effects translates that
 * into effects for the event. The fold depends on order, so completed runs are put back into hook
 * order, whatever order they finish in. The run context is only read, and what is learned gathers
 * in the summary.
 */
#include "hooks/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

#include <re2/re2.h>

#include "platform/async/join_set.hpp"
#include "platform/text/text.hpp"

namespace tavik::hooks {

namespace {

// Escapes just the quote and the backslash, so a"b becomes "a\"b". Line breaks and control
// characters pass through as they are.
std::string dq(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}
// Keeps an absent text (None) apart from an empty one (Some("")).
std::string opt_text(const std::optional<std::string>& t) { return t ? "Some(" + dq(*t) + ")" : "None"; }
std::string json_text(const json::Value& v) { return json::dump(v); }
std::string opt_json(const std::optional<json::Value>& v) { return v ? "Some(" + json_text(*v) + ")" : "None"; }
std::string blocking_list(const std::vector<HookBlockingError>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ", ";
    out += "HookBlockingError { blocking_error: " + dq(errors[i].blocking_error) +
           ", command: " + dq(errors[i].command) + " }";
  }
  return out + "]";
}

// Lower numbers sort earlier in select_hooks. The 999 of the remaining sources equals the starting
// value there, so they come last.
int source_priority(HookSource source) {
  switch (source) {
    case HookSource::LocalSettings:
      return 0;
    case HookSource::ProjectSettings:
      return 1;
    case HookSource::UserSettings:
      return 2;
    default:
      return 999;
  }
}

// What a handler task hands back: its hook, its position, and the run or an escaped failure.
struct TaskOutput {
  ConfiguredHook hook;
  std::size_t index = 0;
  // Empty when the handler threw, and execute_handlers tests this field, not `failure`, to tell
  // the two cases apart.
  std::optional<HookExecution> result;
  std::string failure;  // set when the handler threw
  std::uint64_t duration_ms = 0;
};

// The text of a task that ended without a run names the task, so the failure can be told apart
// from the others of the same event.
std::string task_failure_text(std::uint64_t id, std::string_view what) {
  return "task " + std::to_string(id) + " " + std::string(what);
}

// Takes its arguments by value because the coroutine goes on after the loop that spawned it. Its
// frame then owns the hook, input and options, and shares ownership of the executors.
async::Task<TaskOutput> handler_task(ConfiguredHook hook, std::size_t index, HookInput input, HookRunOptions options,
                                     std::shared_ptr<const HookExecutorSet> executors) {
  TaskOutput out;
  out.index = index;
  const auto started = std::chrono::steady_clock::now();
  try {
    out.result = co_await executors->execute(hook.handler, input, options);
  } catch (const std::exception& e) {
    // Cancellation has to leave the task as an exception. Stored as text, it would make a
    // cancelled handler look like one that failed by itself.
    if (async::is_cancellation(std::current_exception())) throw;
    out.failure = task_failure_text(index, std::string("panicked with message ") + dq(e.what()));
  }
  out.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // Moved only now, since execute works with hook.handler until it has finished or thrown.
  out.hook = std::move(hook);
  co_return out;
}

// Gives a task without a run an entry in the list, so its failure still reaches the summary. The
// hook was moved into the task, so the label, source and event here are fixed fillers, and the
// duration is 0. The task number in the error text is what identifies the handler.
HookHandlerRun placeholder(std::string text) {
  ConfiguredHook hook;
  hook.handler = HookHandlerConfig::command_handler("<panicked>");
  hook.source = HookSource::UserSettings;
  hook.event = HookEvent::PreToolUse;
  return HookHandlerRun{std::move(hook), HookError::transport(std::move(text)), 0};
}

}  // namespace

std::string text_list_debug(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + dq(texts[i]);
  return out + "]";
}

// The visitor has one overload per effect and no generic one, so a new alternative in HookEffect
// does not compile until its text is added here.
std::string effect_debug(const HookEffect& e) {
  struct V {
    std::string operator()(const effect::BlockToolCall& x) const {
      return "BlockToolCall { reason: " + dq(x.reason) + ", blocking_errors: " + blocking_list(x.blocking_errors) +
             " }";
    }
    std::string operator()(const effect::AskPermission& x) const {
      return "AskPermission { reason: " + opt_text(x.reason) + ", updated_input: " + opt_json(x.updated_input) + " }";
    }
    std::string operator()(const effect::AllowToolCall& x) const {
      return "AllowToolCall { updated_input: " + opt_json(x.updated_input) + " }";
    }
    std::string operator()(const effect::PermissionRequestDecision& x) const {
      return "PermissionRequestDecision { decision: " + json::dump(x.decision.to_json()) + " }";
    }
    std::string operator()(const effect::InjectContext& x) const {
      return "InjectContext { text: " + dq(x.text) + " }";
    }
    std::string operator()(const effect::UpdateToolOutput& x) const {
      return "UpdateToolOutput { output: " + json_text(x.output) + " }";
    }
    std::string operator()(const effect::UpdateToolInput& x) const {
      return "UpdateToolInput { input: " + json_text(x.input) + " }";
    }
    std::string operator()(const effect::SetSessionTitle& x) const {
      return "SetSessionTitle { title: " + dq(x.title) + " }";
    }
    std::string operator()(const effect::SeedInitialUserMessage& x) const {
      return "SeedInitialUserMessage { text: " + dq(x.text) + " }";
    }
    std::string operator()(const effect::ContinueGoal& x) const {
      return "ContinueGoal { prompt: " + dq(x.prompt) + ", reason: " + opt_text(x.reason) + " }";
    }
    std::string operator()(const effect::RetryDeniedTool&) const { return "RetryDeniedTool"; }
    std::string operator()(const effect::PreventContinuation& x) const {
      return "PreventContinuation { reason: " + opt_text(x.reason) + " }";
    }
    std::string operator()(const effect::BlockStop& x) const { return "BlockStop { reason: " + dq(x.reason) + " }"; }
    std::string operator()(const effect::UpdateWatchPaths& x) const {
      return "UpdateWatchPaths { paths: " + text_list_debug(x.paths) + " }";
    }
    std::string operator()(const effect::WorktreePath& x) const { return "WorktreePath { path: " + dq(x.path) + " }"; }
    std::string operator()(const effect::SystemMessage& x) const {
      return "SystemMessage { text: " + dq(x.text) + " }";
    }
  };
  return std::visit(V{}, e);
}

// Folds the results in the order given, and that order decides conflicts: `first` keeps the
// earliest value, `last` the latest, lists grow, and the two == true flags can only be switched
// on.
AggregatedHookResult aggregate_hook_results(const std::vector<HookResult>& results) {
  AggregatedHookResult a;
  // Tests whether a value is present, not whether it is true. If one hook sets goal_completed to
  // false and a later one to true, false stays.
  auto first = [](auto& slot, const auto& value) {
    if (!slot && value) slot = value;
  };
  auto last = [](auto& slot, const auto& value) {
    if (value) slot = value;
  };
  using D = HookPermissionDecision;
  for (const auto& r : results) {
    if (r.blocking_error) a.blocking_errors.push_back(*r.blocking_error);
    if (r.prevent_continuation == true) a.prevent_continuation = true;
    first(a.stop_reason, r.stop_reason);
    if (r.additional_context) a.additional_contexts.push_back(*r.additional_context);
    first(a.session_title, r.session_title);
    first(a.initial_user_message, r.initial_user_message);
    first(a.goal_completed, r.goal_completed);
    first(a.continuation_prompt, r.continuation_prompt);
    first(a.session_end_reason, r.session_end_reason);
    if (r.watch_paths) a.watch_paths.insert(a.watch_paths.end(), r.watch_paths->begin(), r.watch_paths->end());
    last(a.updated_mcp_tool_output, r.updated_mcp_tool_output);
    first(a.system_message, r.system_message);
    first(a.worktree_path, r.worktree_path);
    last(a.permission_request_result, r.permission_request_result);
    if (r.retry == true) a.retry = true;
    last(a.elicitation_response, r.elicitation_response);
    last(a.elicitation_result_override, r.elicitation_result_override);

    // A result without a decision can still change the input. The latest such change holds until a
    // decision is taken below, which overwrites or clears it.
    if (!r.permission_behavior) {
      if (r.updated_input) a.updated_input = r.updated_input;
      continue;
    }
    const D n = *r.permission_behavior;
    const auto& p = a.permission_behavior;
    // Deny outranks Ask, Ask outranks Allow, and Allow outranks Passthrough and Defer. Allow, Ask,
    // Allow gives Ask: the first is taken because nothing is set, the second outranks it, and the
    // third is refused. Deny, Ask, Allow and Passthrough also replace an equal earlier decision,
    // so the later hook's reason counts, while Defer is taken only when nothing is set yet.
    bool take;
    if (n == D::Deny)
      take = true;
    else if (p == D::Deny)
      take = false;
    else if (!p || n == D::Ask)
      take = true;
    else if (p == D::Ask)
      take = false;
    else
      take = n == D::Allow || (n == D::Passthrough && p != D::Allow);
    if (!take) continue;
    a.permission_behavior = n;
    // Replaced even when the new reason is absent, so a reason never stays behind from a decision
    // that lost.
    a.decision_reason = r.decision_reason;
    // Ask and Allow bring their own input, or none. The other decisions clear it, so input from an
    // overruled Allow does not survive a Deny.
    if (n == D::Ask || n == D::Allow)
      a.updated_input = r.updated_input;
    else
      a.updated_input.reset();
  }
  // std::unique removes only neighbouring equals, so the paths must be sorted first. The order in
  // which hooks named them is lost.
  std::sort(a.watch_paths.begin(), a.watch_paths.end());
  a.watch_paths.erase(std::unique(a.watch_paths.begin(), a.watch_paths.end()), a.watch_paths.end());
  return a;
}

// The order of the pushes is the order in which consumers see the effects, so moving a block can
// change what a fold over the list decides. The aggregate is only read, and values are copied out
// of it.
std::vector<HookEffect> derive_hook_effects(HookEvent e, const AggregatedHookResult& a) {
  using D = HookPermissionDecision;
  std::vector<HookEffect> out;
  // Applies to every event, and the reason may be absent.
  if (a.prevent_continuation == true) out.emplace_back(effect::PreventContinuation{a.stop_reason});
  if (e == HookEvent::PreToolUse || e == HookEvent::PermissionRequest || e == HookEvent::PermissionDenied) {
    if (a.permission_behavior == D::Ask) {
      out.emplace_back(effect::AskPermission{a.decision_reason, a.updated_input});
    } else if (a.permission_behavior == D::Deny) {
      // A PermissionRequest hook's own deny carries its message inside its result, and sets no
      // reason or blocking error. The permission fold ends at this block, before it reaches the
      // decision that follows, so the block says what that decision would have said: the hook's
      // message, or the permission flow's own text for a deny without one.
      const bool request_denied = e == HookEvent::PermissionRequest && a.permission_request_result &&
                                  a.permission_request_result->behavior == PermissionRequestResult::Behavior::Deny;
      // The first source that is present wins. With no decision reason and two blocking errors,
      // the text of the first error is used, while the effect still carries both.
      std::string reason = a.decision_reason            ? *a.decision_reason
                           : !a.blocking_errors.empty() ? a.blocking_errors.front().blocking_error
                           : request_denied             ? a.permission_request_result->message.value_or(
                                                              "Permission denied by hook")
                                                        : std::string("Blocked by hook");
      out.emplace_back(effect::BlockToolCall{std::move(reason), a.blocking_errors});
    } else if (a.permission_behavior == D::Allow) {
      out.emplace_back(effect::AllowToolCall{a.updated_input});
    }
    // Added besides the effect above, not instead of it: a denied request yields BlockToolCall and
    // then PermissionRequestDecision.
    if (e == HookEvent::PermissionRequest && a.permission_request_result) {
      out.emplace_back(effect::PermissionRequestDecision{*a.permission_request_result});
    }
  }
  // A hook's "block" verdict is a deny with its blocking error. Outside the permission events no
  // decision is read, so without this the verdict of a UserPromptSubmit or Stop hook (the JSON
  // form of what exit code 2 does) would block nothing and the prompt or the stop would go on.
  const bool permission_event =
      e == HookEvent::PreToolUse || e == HookEvent::PermissionRequest || e == HookEvent::PermissionDenied;
  // In a permission event a deny has already produced its block above, so counting it here too
  // would emit a second one.
  const bool undecided = !a.permission_behavior || (a.permission_behavior == D::Deny && !permission_event);
  if (undecided && !a.blocking_errors.empty()) {
    const std::string& reason = a.blocking_errors.front().blocking_error;
    switch (e) {
      case HookEvent::PreToolUse:
      case HookEvent::PostToolUse:
      case HookEvent::PostToolUseFailure:
      case HookEvent::UserPromptSubmit:
      case HookEvent::PreCompact:
      case HookEvent::ConfigChange:
        out.emplace_back(effect::BlockToolCall{reason, a.blocking_errors});
        break;
      case HookEvent::Stop:
      case HookEvent::SubagentStop:
        out.emplace_back(effect::BlockStop{reason});
        break;
      // For the remaining events a blocking error yields no effect, but it stays readable in the
      // aggregate.
      default:
        break;
    }
  }
  if (e == HookEvent::SessionEnd) {
    // Needs an explicit false: a goal_completed that no hook set does not continue the goal, and
    // neither does a blank prompt.
    if (a.goal_completed == false && a.continuation_prompt && !text::is_blank(*a.continuation_prompt)) {
      out.emplace_back(effect::ContinueGoal{*a.continuation_prompt, a.session_end_reason});
    }
  } else if (e == HookEvent::PermissionDenied && a.retry == true) {
    out.emplace_back(effect::RetryDeniedTool{});
  }
  for (const auto& text : a.additional_contexts) {
    if (!text.empty()) out.emplace_back(effect::InjectContext{text});
  }
  if (a.session_title) out.emplace_back(effect::SetSessionTitle{*a.session_title});
  if (a.initial_user_message) out.emplace_back(effect::SeedInitialUserMessage{*a.initial_user_message});
  if (!a.watch_paths.empty()) out.emplace_back(effect::UpdateWatchPaths{a.watch_paths});
  if (e == HookEvent::WorktreeCreate && a.worktree_path) out.emplace_back(effect::WorktreePath{*a.worktree_path});
  if (a.updated_mcp_tool_output) out.emplace_back(effect::UpdateToolOutput{*a.updated_mcp_tool_output});
  // With Ask or Allow the changed input already travels inside that effect, so a separate one is
  // made only when no hook decided.
  if (!a.permission_behavior && a.updated_input) out.emplace_back(effect::UpdateToolInput{*a.updated_input});
  if (a.system_message && !a.system_message->empty()) out.emplace_back(effect::SystemMessage{*a.system_message});
  return out;
}

// Spawns all handlers before awaiting any, then returns the completed runs in hook order, followed
// by the failed ones in the order they were collected. With three hooks of which the second
// throws, the list is first, third, placeholder.
async::Task<std::vector<HookHandlerRun>> execute_handlers(std::vector<ConfiguredHook> hooks,
                                                          const HookRunContext& context, const HookInput& input) {
  std::vector<HookHandlerRun> runs;
  if (hooks.empty()) co_return runs;
  async::JoinSet<TaskOutput> set;
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    // Copies the matcher out before the next statement moves the whole hook into its task.
    HookRunOptions options{hooks[i].matcher, context.time_limit};
    set.spawn(handler_task(std::move(hooks[i]), i, input, std::move(options), context.executors));
  }
  // Moving the elements out did not change the vector's size, so there is one slot for each task.
  std::vector<std::optional<HookHandlerRun>> slots(hooks.size());
  std::vector<HookHandlerRun> trailing;
  // Tasks are spawned in hook order, so a task's id is its hook's position.
  while (auto next = co_await set.join_next_with_id()) {
    auto& [id, joined] = *next;
    if (joined.ok()) {
      TaskOutput out = std::move(joined).value();
      if (out.result) {
        slots[out.index] = HookHandlerRun{std::move(out.hook), std::move(*out.result), out.duration_ms};
      } else {
        trailing.push_back(placeholder(std::move(out.failure)));
      }
    } else if (joined.cancelled()) {
      trailing.push_back(placeholder(task_failure_text(id, "was cancelled")));
    } else {
      // handler_task already turns a handler's std::exception into text, so this branch is for
      // what escapes it. Something not derived from std::exception leaves the bare "panicked".
      std::string message = "panicked";
      try {
        std::rethrow_exception(joined.exception());
      } catch (const std::exception& e) {
        message += " with message " + dq(e.what());
      } catch (...) {
      }
      trailing.push_back(placeholder(task_failure_text(id, message)));
    }
  }
  for (auto& slot : slots) {
    if (slot) runs.push_back(std::move(*slot));
  }
  for (auto& run : trailing) runs.push_back(std::move(run));
  co_return runs;
}

// Decides whether a group key accepts the event's value. Without a value only the empty key
// matches, and "*" does not. With one, both the empty key and "*" accept anything.
bool matcher_matches(std::string_view key, const std::optional<std::string>& value) {
  if (!value) return key.empty();
  if (key.empty() || key == "*") return true;
  RE2::Options options;
  // RE2 logs patterns it cannot parse by default, and here such a key is expected input with its
  // own fallback.
  options.set_log_errors(false);
  // The pattern must cover the whole value: Edit|Write accepts "Write" but not "WriteFile".
  RE2 expression("^(?:" + std::string(key) + ")$", options);
  // A key that RE2 rejects, such as "a(" or one with a lookahead, is compared as literal text.
  if (!expression.ok()) return key == *value;
  return RE2::FullMatch(*value, expression);
}

// Groups the event's hooks by matcher, orders the groups, and keeps the hooks of matching groups
// without repeats. The resulting order matters later, because aggregate_hook_results settles
// conflicts by position.
std::vector<ConfiguredHook> select_hooks(const HookConfiguration& configuration, const HookEventTable& metadata,
                                         const HookInput& input) {
  const HookEvent event = input.hook_event_name();
  // key -> hooks of the run's event, in insertion order; other events' hooks never run here.
  std::map<std::string, std::vector<const ConfiguredHook*>> groups;
  auto add = [&](const ConfiguredHook& hook) {
    if (hook.event != event) return;
    auto row = metadata.find(hook.event);
    const bool has_matcher_metadata = row != metadata.end() && row->second.matcher_metadata.has_value();
    // For an event without matcher metadata a configured matcher is ignored: the empty key puts
    // the hook in the group that matches everything.
    std::string key = has_matcher_metadata && hook.matcher ? *hook.matcher : std::string();
    groups[key].push_back(&hook);
  };
  for (const auto& hook : configuration.settings_hooks) add(hook);
  for (const auto& hook : configuration.extra_hooks) add(hook);

  std::vector<std::pair<int, const std::string*>> order;
  for (const auto& [key, hooks] : groups) {
    // A group ranks by its best source. If "Bash" holds a user hook (2) and a local one (0), the
    // whole group gets 0 and goes ahead of a project-only group (1), and inside it the hooks keep
    // their insertion order.
    int priority = 999;
    for (const auto* hook : hooks) priority = std::min(priority, source_priority(hook->source));
    // Pointing at the key is fine because std::map nodes do not move, and the later lookup with
    // the same key inserts nothing.
    order.emplace_back(priority, &key);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // Equal priorities fall back to the key text, which makes the order repeatable.
    return *a.second < *b.second;
  });

  const auto value = input.match_value();
  const auto other_value = input.other_match_value();
  std::vector<ConfiguredHook> selected;
  for (const auto& [priority, key] : order) {
    if (!matcher_matches(*key, value) && !(other_value && matcher_matches(*key, other_value))) continue;
    for (const auto* hook : groups[*key]) {
      // Compares with hooks kept from earlier groups too, so a handler listed under two matching
      // keys runs once, at its first position.
      bool duplicate = std::any_of(selected.begin(), selected.end(), [&](const ConfiguredHook& kept) {
        return kept.event == hook->event && HookHandlerConfig::same_identity(kept.handler, hook->handler);
      });
      if (!duplicate) selected.push_back(*hook);
    }
  }
  return selected;
}

// Leaves time_limit at its default, so a caller that wants another value sets it on the returned
// context.
HookRunContext new_hook_run_context(std::shared_ptr<const HookConfiguration> configuration,
                                    std::shared_ptr<const HookEventTable> event_metadata,
                                    std::shared_ptr<const HookExecutorSet> executors) {
  HookRunContext context;
  context.configuration = std::move(configuration);
  context.event_metadata = std::move(event_metadata);
  context.executors = std::move(executors);
  return context;
}

// The context's configuration and event metadata must be set, since both are dereferenced before
// anything else. When no hook matches, the summary comes back as constructed, with a count of
// zero.
async::Task<HookRunSummary> run_hooks_for_event(const HookRunContext& context, const HookInput& input) {
  HookRunSummary summary;
  std::vector<ConfiguredHook> selected = select_hooks(*context.configuration, *context.event_metadata, input);
  if (selected.empty()) co_return summary;
  summary.hook_count = selected.size();
  const HookEvent event = input.hook_event_name();
  auto runs = co_await execute_handlers(std::move(selected), context, input);
  for (auto& run : runs) {
    // Recorded for every run, failed ones included. A placeholder shows up here as "<panicked>" or
    // whatever label its handler gives, with 0 ms.
    summary.run_times.push_back(HookRunTime{run.hook.handler.label(), run.duration_ms});
    if (auto* output = std::get_if<HookRunOutput>(&run.result)) {
      auto processed = process_handler_output(std::move(*output), event);
      if (auto* error = std::get_if<HookOutputError>(&processed)) {
        // Output errors and failures are kept apart from the results, so a hook that broke takes
        // no part in the fold and neither allows nor blocks anything.
        summary.output_errors.push_back(std::move(*error));
      } else {
        summary.results.push_back(std::get<HookResult>(std::move(processed)));
      }
    } else {
      summary.failures.push_back(HookFailure{run.hook.handler.label(), std::get<HookError>(run.result).display()});
    }
  }
  summary.aggregate = aggregate_hook_results(summary.results);
  // Derived from the finished aggregate, not from single results, so a decision that was overruled
  // leaves no effect.
  summary.effects = derive_hook_effects(event, summary.aggregate);
  co_return summary;
}

}  // namespace tavik::hooks
