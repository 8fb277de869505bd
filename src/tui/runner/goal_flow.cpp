#include "tui/runner/goal_flow.hpp"

#include "api/client.hpp"
#include "api/request.hpp"
#include "commands/goal_command.hpp"
#include "hooks/executor.hpp"
#include "hooks/input.hpp"
#include "hooks/runtime.hpp"
#include "session/paths.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tui/input/prompt_tips.hpp"
#include "tui/runner/local_commands.hpp"
#include "tui/runner/resume_selection.hpp"
#include "tui/runner/whole_transcript.hpp"
#include "tui/screen/system_lines.hpp"
#include "tui/state/plain_text.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::goal_continuation";
constexpr std::size_t kTranscriptBudget = 16000;
// An audit that hangs would otherwise hold the goal until the stream's own limit.
constexpr std::chrono::seconds kAuditTimeout{120};
// While the audit runs, the composer's notices say so, as a hook's status would.
constexpr std::string_view kAuditNotice = "goal-audit";

using hooks::goal::GoalCheckResult;
using hooks::goal::GoalState;
// A verdict, nothing to act on (none), or the failure to show.
using GoalAuditOutcome = Result<std::optional<GoalCheckResult>>;

GoalPrompt first_prompt(const commands::Goal& goal) {
  // Starting a goal is the submission's step, and is told under its name.
  log::info("tavik::tui::runner::submit", "tavik-cli: starting newly set goal", {{"goal", goal.objective}});
  return {goal.objective, hooks::goal::continuation_prompt(goal.objective, goal.objective, std::nullopt)};
}

// A reply of the goal command: under the line the user typed, as one notice.
void show_goal_reply(App& app, std::string_view typed, std::string_view reply) {
  screen::inline_commit_cursor::push_goal_notice(app.transcript, text::trim_end(typed), reply);
  app.transcript_follow = true;
}

std::optional<GoalPrompt> start_goal(App& app, std::string_view typed, std::string objective,
                                     std::optional<std::uint32_t> max) {
  // An audit still under way judges the goal this one replaces: its verdict would otherwise
  // mark the new goal complete, or continue it with the old one's next step.
  if (app.goal_audit) {
    app.goal_audit.reset();
    input::prompt_tips::upsert_notice(app.notices, {std::string(kAuditNotice), {}});
  }
  app.goal = commands::new_goal(std::move(objective), max, app::now_ms());
  show_goal_reply(app, typed, "goal set: " + app.goal->objective);
  return first_prompt(*app.goal);
}

std::string user_text(const protocol::UserMessage& u) {
  std::vector<std::string> lines;
  for (const auto& block : u.message.content) {
    if (const auto* t = block.get_if<protocol::UserTextBlock>()) {
      lines.push_back(t->text);
    } else if (const auto* r = block.get_if<protocol::UserToolResultBlock>()) {
      std::string content;
      if (const auto* text = r->content.text()) {
        content = *text;
      } else if (const auto* items = r->content.blocks()) {
        std::vector<std::string> parts;
        for (const auto& item : *items) {
          if (item.is_object() && item.contains("text") && item["text"].is_string()) {
            parts.push_back(item["text"].get<std::string>());
          } else {
            parts.push_back(json::dump(item));
          }
        }
        content = text::join(parts, "\n");
      }
      lines.push_back("Tool result: " + content);
    } else {
      lines.emplace_back("[image]");
    }
  }
  return "User: " + text::join(lines, "\n");
}

std::string entry_text(const protocol::Message& m) {
  if (const auto* u = m.get_if<protocol::UserMessage>()) return user_text(*u);
  if (const auto* a = m.get_if<protocol::AssistantMessage>()) {
    std::vector<std::string> lines;
    AssistantPlainText it = transcript_to_plain_text(a->message.content);
    while (auto piece = it.next()) lines.push_back(std::move(*piece));
    return "Assistant: " + text::join(lines, "\n");
  }
  if (const auto* s = m.get_if<protocol::SystemMessage>()) return "System: " + s->content.value_or("");
  return {};
}

// The prompt slot of the goal check's executor set; no other hook run holds it.
class GoalAuditExecutor final : public hooks::HookExecutor {
 public:
  GoalAuditExecutor(std::string model, std::shared_ptr<api::ModelClient> client)
      : model_(std::move(model)), client_(std::move(client)) {}

  async::Task<hooks::HookExecution> execute(const hooks::HookHandlerConfig& handler, const hooks::HookInput&,
                                            const hooks::HookRunOptions& options) const override {
    return goal_continuation::audit_goal(model_, client_, handler,
                                         hooks::effective_timeout(handler, options, kAuditTimeout));
  }

 private:
  std::string model_;
  std::shared_ptr<api::ModelClient> client_;
};

// The goal hook: the audit prompt as a prompt handler of the session's SessionEnd, whatever its
// reason.
hooks::ConfiguredHook goal_hook(std::string audit_prompt) {
  hooks::ConfiguredHook hook;
  hook.event = hooks::HookEvent::SessionEnd;
  hook.source = hooks::HookSource::SessionHook;
  hook.handler.kind = hooks::HookHandlerKind::Prompt;
  hook.handler.prompt = std::move(audit_prompt);
  hook.handler.timeout_secs = kAuditTimeout.count();
  hook.handler.status_message = "Checking goal";
  return hook;
}

// What the goal hook's run decided: a verdict, nothing to act on, or the failure to show.
GoalAuditOutcome goal_decision(const hooks::HookRunSummary& run) {
  std::optional<GoalCheckResult> decision;
  for (const hooks::HookEffect& e : run.effects) {
    if (const auto* message = std::get_if<hooks::effect::SystemMessage>(&e)) {
      log::info(kTarget, "goal hook message", {{"message", message->text}});
    } else if (const auto* next = std::get_if<hooks::effect::ContinueGoal>(&e)) {
      decision = GoalCheckResult{false, next->reason, next->prompt};
    }
  }
  if (!decision && run.aggregate.goal_completed == true)
    decision = GoalCheckResult{true, run.aggregate.session_end_reason, std::nullopt};
  if (decision) return decision;
  if (run.aggregate.prevent_continuation == true)
    return std::optional<GoalCheckResult>(GoalCheckResult{true, run.aggregate.stop_reason, std::nullopt});
  if (!run.failures.empty()) return Error("Goal hook failed: " + run.failures.front().message);
  if (!run.output_errors.empty()) return Error("Goal hook failed: " + run.output_errors.front().message);
  return std::optional<GoalCheckResult>();
}

async::Task<void> goal_hook_task(hooks::HookRunContext context, hooks::HookInput input,
                                 async::OneshotSender<GoalAuditOutcome> out) {
  const hooks::HookRunSummary run = co_await hooks::run_hooks_for_event(context, input);
  out.send(goal_decision(run));
}

}  // namespace

namespace goal_continuation {

// A verdict is handed back as a SessionEnd hook's output, which the hook run turns into the
// goal's decision; its status line reaches the goal runner as the run's message. An unfinished
// goal's verdict always carries the prompt that continues it.
async::Task<hooks::HookExecution> audit_goal(std::string default_model, std::shared_ptr<api::ModelClient> client,
                                             hooks::HookHandlerConfig handler, std::chrono::nanoseconds limit) {
  if (handler.kind != hooks::HookHandlerKind::Prompt) co_return hooks::HookError::unsupported(handler.kind);
  std::string model = handler.model ? *handler.model : std::move(default_model);
  api::ModelRequest request = api::user_text_request(std::move(model), handler.prompt);
  request.system = std::string(commands::kGoalAuditSystem);
  request.max_tokens = 1024;
  // A session of its own, so the audit never chains onto the conversation's.
  std::shared_ptr<api::ModelClient> own = client->fork_session();
  if (!own) own = client;
  auto answered =
      co_await async::timeout(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit),
                              own->complete(std::move(request)));
  if (!answered) co_return hooks::HookError::timed_out(limit);
  auto& reply = *answered;
  if (!reply) co_return hooks::HookError::transport("goal check failed: " + reply.error().display());
  auto verdict = hooks::goal::parse_goal_check(api::provider::message_text(*reply));
  if (const auto* error = std::get_if<hooks::goal::GoalCheckError>(&verdict))
    co_return hooks::HookError::transport("goal check returned invalid output: " + error->message());
  const GoalCheckResult& checked = std::get<GoalCheckResult>(verdict);
  hooks::HookSpecificOutput part;
  part.event = hooks::HookEvent::SessionEnd;
  part.goal_completed = checked.completed;
  if (!checked.completed) part.continuation_prompt = commands::goal_next_prompt(checked);
  part.reason = checked.reason;
  hooks::SyncHookJsonOutput output;
  output.system_message = audit_status(checked);
  output.hook_specific_output = std::move(part);
  hooks::HookRunOutput run;
  run.output = hooks::HookJsonOutput(std::move(output));
  run.command = "goal-check";
  run.exit_code = 0;
  co_return run;
}

std::string audit_status(const hooks::goal::GoalCheckResult& verdict) {
  const std::string_view head = verdict.completed ? "Goal complete" : "Goal continues";
  if (!verdict.reason) return std::string(head) + ".";
  return std::string(head) + ": " + *verdict.reason;
}

}  // namespace goal_continuation

std::optional<GoalPrompt> goal_command(App& app, std::string_view line) {
  auto command = commands::parse_goal_command(line);
  if (!command) return std::nullopt;
  if (command->kind != commands::GoalCommand::Kind::Set) {
    show_goal_reply(app, line, commands::apply_goal_change(app.goal, command->kind, app::now_ms()));
    // A goal cleared, paused or archived before its first turn started never starts.
    if (!app.goal || app.goal->state != GoalState::Active) app.goal_start.reset();
    return std::nullopt;
  }
  if (app.goal && (app.goal->state == GoalState::Complete || app.goal->state == GoalState::Archived)) {
    app.replace_goal_dialog = input::ReplaceGoalDialog{command->objective, command->max_sessions, false};
    return std::nullopt;
  }
  return start_goal(app, line, std::move(command->objective), command->max_sessions);
}

std::optional<GoalPrompt> take_goal_start(App& app) {
  std::optional<App::GoalStart> start = std::exchange(app.goal_start, std::nullopt);
  if (!start || !app.goal || app.goal->state != GoalState::Active) return std::nullopt;
  return GoalPrompt{std::move(start->display), std::move(start->model_text)};
}

std::optional<GoalPrompt> confirm_goal_replacement(App& app) {
  if (!app.replace_goal_dialog) return std::nullopt;
  input::ReplaceGoalDialog dialog = std::move(*app.replace_goal_dialog);
  app.replace_goal_dialog.reset();
  const std::string typed = "/goal " + dialog.new_goal;
  return start_goal(app, typed, std::move(dialog.new_goal), dialog.session_limit);
}

std::string goal_transcript(const std::vector<protocol::Message>& entries, bool* filled) {
  std::vector<std::string> kept;
  std::size_t gathered = 0;
  if (filled) *filled = false;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string t = entry_text(*it);
    if (text::is_blank(t)) continue;
    if (gathered + t.size() + 2 > kTranscriptBudget) {
      if (filled) *filled = true;
      break;
    }
    gathered += t.size() + 2;
    kept.push_back(std::move(t));
  }
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!out.empty()) out += "\n\n";
    out += *it;
  }
  return out;
}

// The audit asks the model and may take up to two minutes; it runs beside the interface, which
// keeps drawing and answering keys ("Checking goal" shows meanwhile) instead of freezing, and
// the prompts queued behind the turn wait for its verdict so they still go in their order.
void start_goal_audit(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime) {
  if (!app.goal || app.goal->state != GoalState::Active || app.goal_audit) return;
  // While an agent's conversation stands in the main pane the user is talking to that agent: a
  // verdict there would open a fresh session behind its back, so the goal waits for a turn that
  // ends with the session's own conversation shown.
  if (app.attached_agent) return;
  // A goal set during the turn that just ended has not been worked on yet: its first turn comes
  // next, not a verdict on work done for something else.
  if (app.goal_start) return;
  // The audit is a hook that asks the model: without a model client it can no more run than
  // without the hook runtime, and the user is told so now rather than left with a goal that
  // silently stops being pursued.
  if (!session.hooks || !session.model_client) {
    show_reply(app, "Goal hook failed: hook runtime unavailable.", true);
    return;
  }
  // The end of a resumed conversation is read first: the rows above it are brought in only when
  // the audit would read into them.
  bool filled = false;
  std::string recent = goal_transcript(app.transcript.entries, &filled);
  if (!filled && ensure_whole_transcript(app)) recent = goal_transcript(app.transcript.entries);
  hooks::HookConfiguration configuration;
  configuration.extra_hooks.push_back(goal_hook(commands::goal_audit_prompt(app.goal->objective, recent)));
  auto executors = std::make_shared<hooks::HookExecutorSet>(*hooks::HookExecutorSet::standard());
  executors->prompt = std::make_shared<GoalAuditExecutor>(session.model, session.model_client);
  hooks::HookRunContext context =
      hooks::new_hook_run_context(std::make_shared<const hooks::HookConfiguration>(std::move(configuration)),
                                  std::make_shared<const hooks::HookEventTable>(hooks::event_metadata({})),
                                  std::move(executors));
  hooks::HookContext hook_context{session.cwd, session::transcript_path(session.projects_dir, session.cwd, session.session_id),
                                  session.session_id, {}};
  hooks::HookInput input = hooks::HookInput::build(hook_context, hooks::HookEventPayload::session_end("other"));
  auto [sender, receiver] = async::oneshot<GoalAuditOutcome>();
  runtime.spawn(goal_hook_task(std::move(context), std::move(input), std::move(sender)));
  app.goal_audit.emplace(std::move(receiver));
  input::prompt_tips::upsert_notice(app.notices, {std::string(kAuditNotice), "Checking goal"});
}

std::optional<GoalPrompt> poll_goal_audit(App& app, local_session::LocalEngineSession& session) {
  if (!app.goal_audit) return std::nullopt;
  auto outcome = app.goal_audit->try_recv();
  if (!outcome) {
    if (!app.goal_audit->is_closed()) return std::nullopt;
    // The check runs beside the interface; one that ended without sending its verdict failed,
    // and saying so is what keeps the goal from stopping with no word to the user.
    outcome = GoalAuditOutcome(Error("Goal hook failed: the goal check ended without an answer"));
  }
  app.goal_audit.reset();
  input::prompt_tips::upsert_notice(app.notices, {std::string(kAuditNotice), {}});
  if (!*outcome) {
    show_reply(app, outcome->error().message(), true);
    return std::nullopt;
  }
  if (!**outcome) return std::nullopt;  // the run gave nothing to act on
  // The goal was changed by hand while the audit ran: its verdict no longer applies.
  if (!app.goal || app.goal->state != GoalState::Active) return std::nullopt;
  const GoalCheckResult& verdict = ***outcome;
  commands::Goal& goal = *app.goal;
  if (verdict.completed) {
    hooks::goal::mark_complete(goal, verdict.reason);
    show_reply(app, (verdict.reason ? "Goal complete: " + *verdict.reason : std::string("Goal complete.")) +
                        "\nGoal is complete and stopped. The goal remains available for review or /goal archive.");
    return std::nullopt;
  }
  if (goal.max_sessions && goal.sessions_used >= *goal.max_sessions) {
    app::push_system_message(app, protocol::SystemMessageLevel::Warning, commands::limit_pause_text(goal));
    app.transcript_follow = true;
    return std::nullopt;
  }
  if (goal.sessions_used < UINT32_MAX) ++goal.sessions_used;
  commands::Goal kept = goal;
  // The prompts queued behind the audited turn were never sent: they follow the goal into the
  // fresh session, to be offered there (the old session's queue goes with it).
  std::vector<std::string> queued = std::move(app.queued_prompts);
  std::vector<std::vector<protocol::StoredPastedContent>> queued_images = std::move(app.queued_prompt_images);
  queued_images.resize(queued.size());
  std::vector<std::optional<std::vector<promptinput::DirectoryMention>>> queued_listings =
      std::move(app.queued_prompt_listings);
  queued_listings.resize(queued.size());
  const bool held = app.queue_held;
  app.queued_prompts.clear();
  app.queued_prompt_ids.clear();
  app.queued_prompt_images.clear();
  app.queued_prompt_listings.clear();
  start_new_session(app, session);
  app.goal = kept;
  app.queued_prompt_ids.assign(queued.size(), std::string());
  app.queued_prompts = std::move(queued);
  app.queued_prompt_images = std::move(queued_images);
  app.queued_prompt_listings = std::move(queued_listings);
  app.queue_held = held && !app.queued_prompts.empty();
  const std::string next = commands::goal_next_prompt(verdict);
  show_notice(app, "goal", commands::continuation_notice(kept, verdict.reason));
  return GoalPrompt{next, hooks::goal::continuation_prompt(kept.objective, next, verdict.reason)};
}

}  // namespace tavik::tui::runner
