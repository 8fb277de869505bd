#include "tui/runner/prompt_turn.hpp"

#include "engine/executor/permission_replay.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "engine-core/context/prune_layer.hpp"
#include "engine-core/prompt/token_estimate.hpp"
#include "platform/log/log.hpp"
#include "platform/text/compact_count.hpp"
#include "platform/text/text.hpp"
#include "session/queued_input.hpp"
#include "tui/input/directory_mentions.hpp"
#include "tui/input/prompt_queue_state.hpp"
#include "local-session/thinking_settings.hpp"
#include "tui/state/stream.hpp"
#include "tui/state/user_text.hpp"
#include "tui/runner/ultraplan/review.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::prompt_lifecycle";
constexpr std::string_view kClosed = "prompt executor closed without a result";
constexpr std::string_view kRequestLimitText =
    "The turn stopped: it reached the limit of model requests one turn may make. Send a prompt to continue "
    "from here.";

// Raises the turn's `finished` signal however its task ends.
class RaiseOnExit {
 public:
  explicit RaiseOnExit(async::InterruptSignal signal) : signal_(std::move(signal)) {}
  RaiseOnExit(const RaiseOnExit&) = delete;
  RaiseOnExit& operator=(const RaiseOnExit&) = delete;
  ~RaiseOnExit() { signal_.raise(); }

 private:
  async::InterruptSignal signal_;
};

async::Task<void> run_prompt_turn(session::SharedPromptExecutor executor, session::PromptTurnRequest request,
                                  async::OneshotSender<session::PromptTurnOutcome> reply,
                                  std::shared_ptr<session::SessionRegistry> registry,
                                  std::shared_ptr<session::FileHistoryTracker> file_history,
                                  std::optional<async::InterruptSignal> after, async::InterruptSignal finished) {
  RaiseOnExit raise_finished(std::move(finished));
  const std::string session_id = request.session_id;
  if (after) co_await after->wait();
  // The files as they are before this prompt's turn may change them, so a rewind can bring them
  // back; taken here rather than on the interface thread, after a stopped turn has settled, and
  // never for a turn stopped before it began. A failed snapshot is logged and the turn goes on.
  if (file_history && request.message_id && !request.interrupt.is_raised()) {
    co_await async::blocking([file_history, id = *request.message_id] { (void)file_history->begin_prompt(id); });
  }
  auto start = registry->begin_prompt_turn(session_id);
  if (!start) {
    // Another turn still holds the session. Like every failure of a turn it travels as the
    // turn's value, so the interface shows why instead of a turn closed without a result.
    reply.send(session::PromptTurnOutcome::error(session::PromptExecutorError::failed(start.error().message)));
    co_return;
  }
  // The interface stops the turn through its own signal (the request's), never through the
  // registry's copy.
  session::PromptTurnGuard guard(*registry, session_id, start->turn.turn_id);
  session::SharedQueuedInput queued = request.queued_input;
  session::PromptTurnOutcome outcome;
  try {
    outcome = co_await executor->execute(std::move(request));
  } catch (const std::exception& e) {
    if (async::is_cancellation(std::current_exception())) throw;
    outcome = session::PromptTurnOutcome::error(session::PromptExecutorError::failed(e.what()));
  }
  // The slot is free and the prompts the turn took are settled in one step, so the loop sees
  // either a prompt still waiting or a free slot.
  guard.end();
  if (queued) queued->settle_taken(outcome);
  reply.send(std::move(outcome));
}

// The providers word a refused credential differently; any of these means signing in again helps.
bool mentions_unauthorized(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view sign : {"401 unauthorized", "http error: 401", "model client unauthorized", "unauthorized"})
    if (lower.find(sign) != std::string::npos) return true;
  return false;
}

}  // namespace

TranscriptMark transcript_mark(const TranscriptState& main) {
  return TranscriptMark{main.entries.size(), !main.segments.empty()};
}

void note_transcript_change(TaskRuntime& turn, const TranscriptMark& before, const TranscriptState& main) {
  const TranscriptMark now = transcript_mark(main);
  if (before.live || now.live || now.entries > before.entries) turn.transcript_changed = true;
}

std::string new_prompt_id(std::string_view session_id, bool internal) {
  // One sequence for every prompt id of the process: two ids of one millisecond never meet, and
  // recording, which skips an id already in the transcript, never drops a prompt.
  promptinput::PromptSubmission fresh;
  return input::ensure_prompt_id(fresh, session_id, internal ? input::kInternalPromptPrefix : input::kUserPromptPrefix,
                                 std::chrono::system_clock::now());
}

namespace {

// `runtime` carries the turn's id; the blocks are the request's prompt as they are.
TaskRuntime start_turn(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& loop,
                       TaskRuntime runtime, async::OneshotSender<session::PromptTurnOutcome> reply,
                       std::vector<protocol::acp::ContentBlock> blocks,
                       std::vector<session::SkillInvocation> skill_invocations,
                       std::optional<async::InterruptSignal> after, std::vector<session::PermissionDenial> denials = {},
                       std::optional<session::TurnToolPolicy> tool_policy = std::nullopt,
                       std::vector<std::uint32_t> image_paste_ids = {},
                       std::optional<std::string> display_text = std::nullopt, bool prompt_hooks_ran = false) {
  session::PromptTurnRequest request;
  request.prompt_hooks_ran = prompt_hooks_ran;
  // Esc asks the Stop hooks before the turn is stopped (interrupt_flow.cpp).
  request.front_end_runs_interrupt_stop_hooks = true;
  request.image_paste_ids = std::move(image_paste_ids);
  request.display_text = std::move(display_text);
  request.tool_policy = std::move(tool_policy);
  request.permission_denials = std::move(denials);
  request.session_id = session.session_id;
  request.cwd = session.cwd;
  request.prompt = std::move(blocks);
  // --add-dir grants the session's turns the directories beyond its own.
  request.additional_directories = session.launch.add_dirs;
  request.interrupt = runtime.interrupt;
  request.withdrawn = runtime.withdrawn;
  // A replay of refused calls asks the model nothing and carries nothing beside it.
  if (request.permission_denials.empty())
    runtime.carried = carried_notices(session.task_registry.get(), session.escalations.get());
  request.publisher = session.publisher;
  request.message_id = runtime.message_id;
  request.skill_invocations = std::move(skill_invocations);
  request.queued_input = session.registry->queued_input(session.session_id);
  // The thinking settings follow the engine the turn goes to: after a switch that failed, the
  // screen names the requested provider while the old one still answers, and it must not be sent
  // settings of the other kind.
  // A replay of refused calls goes with no thinking budget, no output limit and no effort.
  if (request.permission_denials.empty())
    request.thinking = local_session::thinking_settings(
        local_session::openai_style(session.provider.value_or(""), session.model), app.effort_level);
  loop.spawn(run_prompt_turn(session.executor, std::move(request), std::move(reply), session.registry,
                             session.file_history, std::move(after), runtime.finished));
  // A run's first turn out is where its research starts.
  if (app.ultraplan && app.ultraplan->phase == ultraplan::Phase::PlanModeActive)
    ultraplan_cmd::advance_ultraplan_phase(app, session, ultraplan::Phase::Researching);
  app.busy = true;
  return runtime;
}

}  // namespace

std::vector<protocol::acp::ContentBlock> take_pending_deliveries(App& app) {
  std::vector<protocol::acp::ContentBlock> blocks;
  for (auto& text : std::exchange(app.pending_channel_messages, {}))
    blocks.push_back(protocol::acp::ContentBlock::text(std::move(text)));
  for (auto& text : std::exchange(app.pending_teammate_messages, {}))
    blocks.push_back(protocol::acp::ContentBlock::text(std::move(text)));
  return blocks;
}

std::vector<promptinput::DirectoryMention> mentioned_directories(const App& app, std::string_view cwd,
                                                                 std::string_view text) {
  return input::expand_directory_mentions(input::collect_mention_tokens(text), std::filesystem::path(cwd),
                                          [&](std::string_view path) { return app.file_index.is_dir(path); });
}

TaskRuntime dispatch_prompt_turn(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& loop,
                                 std::string text, std::vector<session::SkillInvocation> skill_invocations,
                                 std::optional<async::InterruptSignal> after, std::optional<std::string> model_text,
                                 std::vector<protocol::StoredPastedContent> images,
                                 std::optional<session::TurnToolPolicy> tool_policy, bool prompt_hooks_ran,
                                 std::optional<std::vector<promptinput::DirectoryMention>> listing,
                                 std::optional<std::string> hooked_display) {
  auto [reply, outcome] = async::oneshot<session::PromptTurnOutcome>();
  TaskRuntime runtime{std::move(outcome), async::InterruptSignal(), std::chrono::steady_clock::now(),
                      new_prompt_id(session.session_id)};
  runtime.prompt_text = text;
  const std::size_t before_prompt = app.transcript.entries.size();
  // Directories the prompt mentions with @ go to the model as a listing that follows the prompt's
  // text, and show as attachment rows under it.
  // A prompt that waited in the queue keeps the listing it was queued with: the folder it names
  // reaches the model as it does for a prompt sent at once, never dropped because a turn was
  // running when it was typed.
  const std::vector<promptinput::DirectoryMention> mentions =
      listing ? std::move(*listing) : mentioned_directories(app, session.cwd, text);
  // The prompt's row holds its images after its text, as the stored row does.
  promptinput::PromptSubmission recorded{.display_text = text, .images = images, .directory_mentions = mentions};
  recorded.id = runtime.message_id;
  input::UserMessageRows rows =
      input::user_message_rows(recorded, session.session_id, false);
  state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(rows.user))});
  for (auto& row : rows.attachments)
    state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(row))});
  runtime.commit_marks = TurnCommitMarks::around_prompt(before_prompt, app.transcript.entries.size());
  app.transcript_follow = true;

  std::vector<protocol::acp::ContentBlock> blocks = take_pending_deliveries(app);
  // The row above shows what was typed; the turn is sent, and stored, with the display text the
  // hooks added to, and the model reads its own text when it has one.
  std::string shown = hooked_display ? std::move(*hooked_display) : text;
  text = model_text ? std::move(*model_text) : shown;
  // The stored prompt keeps the typed text beside this one, from which a continued session shows
  // the listing as the attachment rows it was, not as text the user typed.
  if (!mentions.empty()) text += input::listing_block(mentions);
  if (!text.empty()) blocks.push_back(protocol::acp::ContentBlock::text(std::move(text)));
  std::vector<std::uint32_t> image_paste_ids;
  for (auto& image : images) {
    if (!image.content) continue;
    image_paste_ids.push_back(image.id);
    blocks.emplace_back(protocol::acp::ImageContent{image.media_type.value_or(std::string(default_image_media_type())),
                                                    std::move(*image.content), std::nullopt, std::nullopt});
  }
  return start_turn(app, session, loop, std::move(runtime), std::move(reply), std::move(blocks),
                    std::move(skill_invocations), std::move(after), {}, std::move(tool_policy),
                    std::move(image_paste_ids), std::move(shown), prompt_hooks_ran);
}

TaskRuntime dispatch_delivery_turn(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& loop,
                                   std::string text, std::optional<async::InterruptSignal> after,
                                   bool shown_when_resumed) {
  auto [reply, outcome] = async::oneshot<session::PromptTurnOutcome>();
  TaskRuntime runtime{std::move(outcome), async::InterruptSignal(), std::chrono::steady_clock::now(),
                      new_prompt_id(session.session_id, !shown_when_resumed)};
  runtime.commit_marks = TurnCommitMarks::around_prompt(app.transcript.entries.size(), app.transcript.entries.size());
  app.transcript_follow = true;
  std::vector<protocol::acp::ContentBlock> blocks;
  blocks.push_back(protocol::acp::ContentBlock::text(std::move(text)));
  return start_turn(app, session, loop, std::move(runtime), std::move(reply), std::move(blocks), {}, std::move(after));
}

std::optional<TaskRuntime> start_notification_turn(App& app, local_session::LocalEngineSession& session,
                                                   const async::LoopHandle& loop, std::string text,
                                                   std::optional<async::InterruptSignal> after) {
  // The loop's delivery trims the joined notices before they are recorded and sent, so a
  // notice of blanks alone starts no turn.
  text = std::string(text::trim(text::to_valid_utf8(text)));
  if (text.empty()) return std::nullopt;
  auto [reply, outcome] = async::oneshot<session::PromptTurnOutcome>();
  TaskRuntime runtime{std::move(outcome), async::InterruptSignal(), std::chrono::steady_clock::now(),
                      new_prompt_id(session.session_id, /*internal=*/true)};
  const std::size_t before_prompt = app.transcript.entries.size();
  // The program's own prompt: its row is meta, as the engine stores it, so the screen draws it
  // now as a continued session does.
  promptinput::PromptSubmission recorded{.display_text = text};
  recorded.id = runtime.message_id;
  input::UserMessageRows rows =
      input::user_message_rows(recorded, session.session_id, /*internal=*/true);
  state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(rows.user))});
  runtime.commit_marks = TurnCommitMarks::around_prompt(before_prompt, app.transcript.entries.size());
  app.transcript_follow = true;
  std::vector<protocol::acp::ContentBlock> blocks = take_pending_deliveries(app);
  blocks.push_back(protocol::acp::ContentBlock::text(std::move(text)));
  return start_turn(app, session, loop, std::move(runtime), std::move(reply), std::move(blocks), {}, std::move(after));
}

TaskRuntime dispatch_replay_turn(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& loop,
                                 std::vector<session::PermissionDenial> denials,
                                 std::optional<async::InterruptSignal> after) {
  auto [reply, outcome] = async::oneshot<session::PromptTurnOutcome>();
  TaskRuntime runtime{std::move(outcome), async::InterruptSignal(), std::chrono::steady_clock::now(),
                      new_prompt_id(session.session_id)};
  const std::size_t before_prompt = app.transcript.entries.size();
  // The replay request only names the calls to run again, and the engine stores it as the
  // program's own row: it is recorded so, out of sight, as a continued session leaves it. The
  // "retrying" line already says what the turn does. It carries an id of its own because the
  // file-history snapshot is taken under that id: without one, the files the replayed calls change
  // could not be rewound.
  promptinput::PromptSubmission recorded{.display_text = engine::executor::permission_replay_text(denials)};
  recorded.id = runtime.message_id;
  input::UserMessageRows rows =
      input::user_message_rows(recorded, session.session_id, /*internal=*/true);
  state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(rows.user))});
  runtime.commit_marks = TurnCommitMarks::around_prompt(before_prompt, app.transcript.entries.size());
  app.transcript_follow = true;
  return start_turn(app, session, loop, std::move(runtime), std::move(reply), {}, {}, std::move(after),
                    std::move(denials));
}

std::optional<TurnEnded> poll_turn(TaskRuntime& runtime) {
  if (auto value = runtime.outcome.try_recv()) return TurnEnded{std::move(*value)};
  if (runtime.outcome.is_closed()) return TurnEnded{std::nullopt};
  return std::nullopt;
}

std::optional<std::string> failure_line(const TurnEnded& ended) {
  std::string reason;
  if (!ended.outcome) {
    reason = std::string(kClosed);
  } else if (const auto* error = std::get_if<session::PromptExecutorError>(&ended.outcome->value)) {
    reason = error->display();
  } else {
    return std::nullopt;
  }
  std::string line = "Prompt turn failed: " + reason + ".";
  if (mentions_unauthorized(reason)) line += " Run /login to re-authenticate.";
  return line;
}

namespace {

// "812 bytes", "14 KB", "10.0 MB": a size the user can compare with what they pasted.
std::string size_text(std::size_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes < 1024 * 1024) return std::to_string((bytes + 512) / 1024) + " KB";
  const std::uint64_t tenths = (static_cast<std::uint64_t>(bytes) * 10 + 512 * 1024) / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace

std::optional<std::string> never_fitting_prompt(const local_session::LocalEngineSession& session,
                                                std::string_view model_text, bool pasted) {
  const auto prune = local_session::session_prune_state(session);
  if (!prune || !prune->context) return std::nullopt;
  const std::uint32_t window = prune->context->context_window();
  if (window == 0) return std::nullopt;
  // The engine's own measure of a request that fits: its estimate, with the answer's room kept.
  const std::uint32_t room = std::min<std::uint32_t>(3000, window / 4);
  const std::uint64_t prompt = engine::context_manager::saturating_add(
      engine::context_manager::text_tokens(model_text), 4);
  if (prompt <= window - room) return std::nullopt;
  // Condensing the conversation cannot help here: what is too large is the prompt itself.
  return std::string(pasted ? "Pasted text" : "Prompt") +
         " too large for the model's context: " + size_text(model_text.size()) + ", about " +
         text::format_compact_count(prompt) + " tokens, where a prompt can take at most " +
         text::format_compact_count(window - room) + " \xC2\xB7 " + (pasted ? "paste less" : "shorten it") +
         ", or save it to a file and ask for that file to be read";
}

bool failed_for_authorization(const TurnEnded& ended) {
  if (!ended.outcome) return false;
  const auto* error = std::get_if<session::PromptExecutorError>(&ended.outcome->value);
  if (!error || error->kind == session::PromptExecutorError::Kind::Cancelled) return false;
  // Judged by the text the failure row shows, so the dialog opens exactly when that row tells
  // the user to sign in again.
  return mentions_unauthorized(error->display());
}

void fail_running_tools(App& app, const std::string& reason) {
  // A finishing update's content stands for the whole result, so what a call had printed so far
  // goes in with the reason: the failure is told after it, never in its place.
  std::vector<std::pair<std::string, std::vector<protocol::ToolCallContent>>> running;
  for (const auto& segment : app.transcript.segments) {
    if (const auto* tool = std::get_if<ToolSegment>(&segment); tool && is_running(tool->status))
      running.emplace_back(tool->id, tool->content.value_or(std::vector<protocol::ToolCallContent>{}));
  }
  for (auto& [id, content] : running) {
    content.push_back(protocol::ToolCallContent(protocol::RegularContent{protocol::acp::ContentBlock::text(reason)}));
    state::apply_stream_event(
        app.transcript, tui::ToolCallUpdate{std::move(id), std::nullopt, std::move(content), std::nullopt, std::nullopt,
                                            protocol::ToolCallStatus::Failed});
  }
}

void seal_turn(App& app, std::string_view message_id, bool interrupted) {
  const std::string id = "a-" + std::string(message_id);
  if (interrupted) {
    state::apply_stream_event(app.transcript, CommitInterrupted{id, app::now_timestamp()});
  } else {
    state::apply_stream_event(app.transcript, Commit{id, app::now_timestamp()});
  }
}

void log_turn_ending(const TurnEnded& ended) {
  if (!ended.outcome) {
    log::warn(kTarget, "tavik-cli: prompt oneshot closed without a result");
  } else if (const auto* error = std::get_if<session::PromptExecutorError>(&ended.outcome->value)) {
    // The error as the engine gave it, not the line the transcript shows for it.
    log::warn(kTarget, "tavik-cli: prompt turn failed", {{"error", error->display()}});
  } else {
    const auto& reason = std::get<session::TurnStopReason>(ended.outcome->value);
    log::info(kTarget, "tavik-cli: prompt turn completed",
              {{"stop_reason", std::string(session::stop_reason_wire_text(reason))}});
  }
}

void finalize_turn(App& app, const TaskRuntime& runtime, const TurnEnded& ended) {
  app.busy = false;
  // A call the turn left without an end no longer holds the next turn's failures back.
  for (auto& [id, call] : app.hidden_tool_calls) call.running = false;
  auto failure = failure_line(ended);
  log::info("stream_dbg", "tui: finalize_turn (turn ended)",
            {{"overlay_blocks", std::to_string(app.transcript.segments.size())},
             {"transcript_rows", std::to_string(app.transcript.entries.size())},
             {"failed", failure ? "true" : "false"}});
  if (failure) {
    const std::string reason =
        ended.outcome ? std::get<session::PromptExecutorError>(ended.outcome->value).display() : std::string(kClosed);
    fail_running_tools(app, reason);
    seal_turn(app, runtime.message_id, false);
    protocol::SystemMessage row;
    row.uuid = "s-api-error-" + std::to_string(app::now_ms());
    row.timestamp = app::now_timestamp();
    row.subtype = "api_error";
    row.level = protocol::SystemMessageLevel::Error;
    row.content = std::move(*failure);
    state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(row))});
    // The failure is brought into view; a turn that ended well leaves a transcript the user
    // scrolled up where they are reading.
    app.transcript_follow = true;
  } else {
    seal_turn(app, runtime.message_id, false);
    // A turn the engine stopped at its limit of model requests ends like one the model finished:
    // its last calls ran and nothing answers them. Unless told, the user waits on work that will
    // not come, or takes it for done.
    const auto* reason = ended.outcome ? std::get_if<session::TurnStopReason>(&ended.outcome->value) : nullptr;
    if (reason && *reason == session::TurnStopReason::MaxTurnRequests) {
      app::push_system_message(app, protocol::SystemMessageLevel::Warning, std::string(kRequestLimitText),
                               "informational");
      app.transcript_follow = true;
    }
    // An executing run's turn carried its plan out: the run is over for this interface. A plan
    // approved during this turn still has its hand-off to run, under the run it belongs to.
    if (app.ultraplan && app.ultraplan->phase == ultraplan::Phase::Executing && !app.ultraplan_handoff)
      app.ultraplan.reset();
    // The turn's own figures, every request of it added up (the totals follow the session's
    // record, which holds the same requests).
    if (ended.outcome) app.last_turn_usage = ended.outcome->usage;
    // The count in the composer's title is the running turn's: the next turn starts from nothing.
    app.current_output_tokens = 0;
  }
}

}  // namespace tavik::tui::runner
