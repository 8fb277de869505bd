#include "tui/runner/interrupt_flow.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"
#include "tui/input/composer_hints.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/key_handling.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::interrupt_flow";
constexpr std::string_view kUpdatesTarget = "tavik::tui::runner::render::updates";
// The longest gap between the two presses of a double Esc.
constexpr std::uint64_t kDoubleEscapeMs = 400;

void log_optimistic_cancel() {
  log::debug(kUpdatesTarget,
             "tavik-cli: cancel is optimistic; late updates from the cancelled turn may still arrive because ACP "
             "updates are session-scoped, not turn-scoped");
}

void clear_composer_text(App& app) {
  app.composer.text.clear();
  app.composer.cursor = 0;
}

// Nothing of the turn reached the user: the prompt's echo line goes and the prompt comes back.
void withdraw(App& app, TaskRuntime& runtime) {
  // First, so the turn sees it once it stops: what it delivered beside the prompt goes again with
  // the next one.
  runtime.withdrawn.raise();
  runtime.interrupt.raise();
  log_optimistic_cancel();
  PromptWithdrawal withdrawal = std::move(*runtime.withdrawal);
  state::apply_stream_event(app.transcript, Truncate{withdrawal.entry_position});
  state::clear_segments(app.transcript.segments);
  // What was typed while the turn ran is not overwritten by the prompt coming back: it waits,
  // held, behind the prompts already queued, as Esc queues a draft when prompts wait. (A draft
  // typed to an agent shown in the session's place is not the session's to queue.)
  if (std::holds_alternative<RestoreComposer>(withdrawal.restore) && !app.attached_agent &&
      !text::is_blank(app.composer.text)) {
    (void)queue_composer_draft(app);
  }
  restore_prompt(app, std::move(withdrawal.restore));
  app.busy = false;
  app.prompt_withdrawn = true;
}

// The turn has shown something: that stays, sealed as interrupted.
void cancel(App& app, TaskRuntime& runtime, std::string_view session_id, bool inline_mode, std::uint64_t now_ms) {
  if (inline_mode && !app.composer.text.empty()) clear_composer_text(app);
  runtime.interrupt.raise();
  log_optimistic_cancel();
  const std::string id = "a-cancel-" + std::string(session_id) + "-" + std::to_string(now_ms);
  state::apply_stream_event(app.transcript, CommitInterrupted{id, app::now_timestamp()});
  app.busy = false;
}

}  // namespace

void restore_prompt(App& app, PromptRestore restore) {
  std::visit(protocol::Overloaded{
                 [&](RestoreComposer& typed) {
                   app.composer.cursor = std::min(typed.cursor, typed.text.size());
                   app.composer.text = std::move(typed.text);
                   app.composer.next_paste_id = next_paste_id_after(typed.pasted_contents);
                   app.composer.pasted_contents = std::move(typed.pasted_contents);
                 },
                 [&](RestoreQueued& queued) {
                   requeue_prompt_front(app, std::move(queued.prompt), std::move(queued.images),
                                        std::move(queued.listing));
                   app.queue_held = true;
                 },
                 [](RestoreNothing&) {},
             },
             restore);
}

bool tidy_before_stopping(App& app) {
  if (app.help_overlay) {
    app.help_overlay = false;
    app.help_scroll = 0;
  } else if (!app.composer.text.empty() && text::is_blank(app.composer.text)) {
    clear_composer_text(app);
  } else if (app.composer.mode == input::kBashMode && app.composer.text.empty()) {
    app.composer.mode = input::kPromptMode;
  } else {
    return false;
  }
  app.last_esc_ms = 0;
  return true;
}

InterruptOutcome cancel_active_prompt(App& app, std::optional<TaskRuntime>& active, std::string_view session_id,
                                      bool inline_mode, std::uint64_t now_ms, const StopHooks& stop_hooks) {
  if (tidy_before_stopping(app)) return {.used = true};
  if (!active) return {};
  if (stop_hooks) {
    Result<std::optional<std::string>> blocked = stop_hooks();
    if (!blocked) {
      log::warn(kTarget, "Stop hook runtime failed; continuing stop attempt", {{"error", blocked.error().message()}});
    } else if (*blocked) {
      log::info(kTarget, "Stop hook blocked active prompt cancellation", {{"reason", **blocked}});
      return {.used = true};
    }
  }
  InterruptOutcome out{.used = true, .stopped = std::move(*active)};
  active.reset();
  TaskRuntime& runtime = *out.stopped;
  if (choose_interrupt(app.transcript, runtime.withdrawal, runtime.output_committed) == InterruptChoice::Withdraw) {
    withdraw(app, runtime);
    out.withdrawn = true;
  } else {
    cancel(app, runtime, session_id, inline_mode, now_ms);
  }
  // The turn stopped was the main session's: its conversation is the one shown again, and a
  // prompt put back in the composer goes to it rather than to the agent that was shown.
  if (app.attached_agent) detach_agent_transcript(app, nullptr);
  return out;
}

bool stop_running_tasks(App& app, coordinator::TaskRegistry* registry) {
  using coordinator::TaskStatus;
  auto live = [](TaskStatus status) { return status == TaskStatus::Pending || status == TaskStatus::Running; };
  if (!registry) return false;
  if (app.attached_agent) {
    auto focused = registry->get_task_snapshot(app.attached_agent->id);
    if (focused && live(focused->status) && registry->cancel_task_agent(focused->id)) return true;
  }
  bool stopped = false;
  for (const auto& task : registry->list_task_snapshots()) {
    if (live(task.status) && registry->cancel_task_agent(task.id)) stopped = true;
  }
  return stopped;
}

IdleQuitKey quit_key_with_nothing_running(App& app, coordinator::TaskRegistry* registry, std::uint64_t now_ms) {
  if (tidy_before_stopping(app)) {
    app.last_esc_ms = 0;
    app.last_ctrl_c_ms = 0;
    return IdleQuitKey::Stay;
  }
  const std::uint64_t previous = std::exchange(app.last_ctrl_c_ms, now_ms);
  // The footer shows "press Ctrl+C again to exit" for exactly as long as the second press counts.
  const bool second = previous != 0 && now_ms >= previous && now_ms - previous <= input::kCtrlCConfirmMs;
  const std::uint64_t esc = std::exchange(app.last_esc_ms, 0);
  // A press that stops background tasks still counts towards the double press: a task that does
  // not end when told to would otherwise keep every Ctrl+C from ever leaving.
  if (stop_running_tasks(app, registry)) {
    if (!second) return IdleQuitKey::Stay;
    app.last_ctrl_c_ms = 0;
    return IdleQuitKey::Leave;
  }
  // Text in the composer is only emptied, whether or not an Esc just before would have done it.
  if (!app.composer.text.empty()) {
    clear_composer_text(app);
    app.last_ctrl_c_ms = 0;
    return IdleQuitKey::Stay;
  }
  // An Esc just before makes this press the second of its double press (a clock that went back
  // counts as no time at all); the press is spent on that and starts no exit.
  if (esc != 0 && (now_ms > esc ? now_ms - esc : 0) <= kDoubleEscapeMs) {
    app.last_ctrl_c_ms = 0;
    return IdleQuitKey::OpenRewind;
  }
  if (second) {
    app.last_ctrl_c_ms = 0;
    return IdleQuitKey::Leave;
  }
  return IdleQuitKey::Stay;
}

IdleEscape escape_with_nothing_running(App& app, coordinator::TaskRegistry* registry, std::uint64_t now_ms) {
  if (stop_running_tasks(app, registry)) {
    app.last_esc_ms = 0;
    return IdleEscape::StoppedTasks;
  }
  const std::uint64_t previous = std::exchange(app.last_esc_ms, now_ms);
  if (previous == 0) return IdleEscape::FirstPress;
  // A clock that went back counts as no time at all.
  const std::uint64_t gap = now_ms > previous ? now_ms - previous : 0;
  if (gap > kDoubleEscapeMs) return IdleEscape::TooSlow;
  app.last_esc_ms = 0;
  if (!app.composer.text.empty()) {
    clear_composer_text(app);
    return IdleEscape::ClearedComposer;
  }
  return IdleEscape::OpenRewind;
}

void requeue_prompt_front(App& app, std::string text, std::vector<protocol::StoredPastedContent> images,
                          std::optional<std::vector<promptinput::DirectoryMention>> listing) {
  app.queued_prompt_ids.resize(app.queued_prompts.size());
  app.queued_prompt_images.resize(app.queued_prompts.size());
  app.queued_prompt_listings.resize(app.queued_prompts.size());
  app.queued_prompts.insert(app.queued_prompts.begin(), std::move(text));
  app::queued_prompt_put_in_front(app);
  app.queued_prompt_ids.insert(app.queued_prompt_ids.begin(), std::string());
  app.queued_prompt_images.insert(app.queued_prompt_images.begin(), std::move(images));
  app.queued_prompt_listings.insert(app.queued_prompt_listings.begin(), std::move(listing));
}

}  // namespace tavik::tui::runner
