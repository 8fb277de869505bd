#include "tui/runner/prompt_turn.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "platform/log/log.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::prompt_lifecycle";
constexpr std::string_view kClosed = "prompt executor closed without a result";

std::atomic<std::uint64_t> g_prompt_sequence{0};

async::Task<void> run_prompt_turn(session::SharedPromptExecutor executor, session::PromptTurnRequest request,
                                  async::OneshotSender<session::PromptTurnOutcome> reply,
                                  std::shared_ptr<session::SessionRegistry> registry, std::uint64_t turn_id) {
  const std::string session_id = request.session_id;
  session::PromptTurnGuard guard(*registry, session_id, turn_id);
  session::PromptTurnOutcome outcome;
  try {
    outcome = co_await executor->execute(std::move(request));
  } catch (const std::exception& e) {
    if (async::is_cancellation(std::current_exception())) throw;
    outcome = session::PromptTurnOutcome::error(session::PromptExecutorError::failed(e.what()));
  }
  guard.end();
  reply.send(std::move(outcome));
}

bool mentions_unauthorized(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("http error: 401") != std::string::npos;
}

}  // namespace

std::string new_prompt_id(std::string_view session_id, bool internal) {
  return std::string(internal ? "u-internal-" : "u-user-") + std::string(session_id) + "-" +
         std::to_string(app::now_ms()) + "-" + std::to_string(g_prompt_sequence.fetch_add(1));
}

TaskRuntime dispatch_prompt_turn(App& app, wiring::TuiEngineSession& session, const async::LoopHandle& loop,
                                 std::string text) {
  auto [reply, outcome] = async::oneshot<session::PromptTurnOutcome>();
  TaskRuntime runtime{std::move(outcome), async::InterruptSignal(), std::chrono::steady_clock::now(),
                      new_prompt_id(session.session_id)};
  app.transcript.push_user(runtime.message_id, text);
  app.transcript_follow = true;

  auto start = session.registry->begin_prompt_turn(session.session_id);
  if (!start) {
    // Another turn still holds the session: the reply slot is dropped and the turn ends closed.
    log::warn(kTarget, "tavik-cli: prompt turn could not start", {{"error", start.error().message}});
    return runtime;
  }
  runtime.interrupt = start->turn.interrupt;

  session::PromptTurnRequest request;
  request.session_id = session.session_id;
  request.cwd = session.cwd;
  if (!text.empty()) request.prompt.push_back(protocol::acp::ContentBlock::text(std::move(text)));
  request.interrupt = runtime.interrupt;
  request.publisher = session.publisher;
  request.permission_asker = session.permission_asker;
  request.message_id = runtime.message_id;
  loop.spawn(
      run_prompt_turn(session.executor, std::move(request), std::move(reply), session.registry, start->turn.turn_id));
  app.busy = true;
  return runtime;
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

void finalize_turn(App& app, const TurnEnded& ended) {
  app.busy = false;
  auto failure = failure_line(ended);
  if (failure) {
    log::warn(kTarget, "tavik-cli: prompt turn failed", {{"error", *failure}});
    app.transcript.seal_all(ended.outcome ? std::nullopt : std::optional<std::string>(std::string(kClosed)));
    app.transcript.push_system("error", *failure);
  } else {
    log::info(kTarget, "tavik-cli: prompt turn completed");
    app.transcript.seal_all();
  }
  app.transcript_follow = true;
}

}  // namespace tavik::tui::runner
