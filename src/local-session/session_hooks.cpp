#include "local-session/session_hooks.hpp"

#include <utility>

#include "engine/wiring/session_opening.hpp"
#include "hooks/engine_effects.hpp"
#include "hooks/front_end_entry.hpp"

namespace tavik::local_session {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::run_blocking_entry";
constexpr engine::wiring::StepLog kStartHooksFailed{kTarget, "SessionStart hook runtime failed; continuing TUI startup"};

// What the interface's own hook dispatches run with; none: the session dispatches no hooks.
std::optional<hooks::HookContext> dispatch_context(const LocalEngineSession& session) {
  if (!session.hooks) return std::nullopt;
  return session.hooks->dispatch_context(session.cwd, session.session_id);
}

}  // namespace

async::Task<std::vector<std::string>> run_session_start_hooks(const LocalEngineSession& session) {
  co_return co_await engine::wiring::queue_session_start_hooks(session.hooks, session.session_start_texts, "tui",
                                                               session.model, session.cwd, session.session_id,
                                                               kStartHooksFailed, true);
}

Result<std::vector<std::string>> run_session_end_hooks_blocking(const LocalEngineSession& session,
                                                                const async::LoopHandle& runtime, std::string reason) {
  auto context = dispatch_context(session);
  if (!context) return std::vector<std::string>{};
  return hooks::run_session_lifecycle_hooks_blocking(runtime, hooks::HookEventPayload::session_end(std::move(reason)),
                                                     std::move(*context));
}

Result<std::vector<hooks::HookEffect>> run_prompt_submit_hooks_blocking(const LocalEngineSession& session,
                                                                        const async::LoopHandle& runtime,
                                                                        std::string prompt) {
  auto context = dispatch_context(session);
  if (!context) return std::vector<hooks::HookEffect>{};
  auto summary = hooks::run_hooks_blocking(runtime, hooks::HookEventPayload::user_prompt_submit(std::move(prompt)),
                                           std::move(*context));
  if (!summary) return std::move(summary).error();
  return std::move(summary->effects);
}

Result<std::optional<std::string>> run_stop_hooks_blocking(const LocalEngineSession& session,
                                                           const async::LoopHandle& runtime, std::string stop_reason) {
  auto context = dispatch_context(session);
  if (!context) return std::optional<std::string>{};
  auto summary = hooks::run_hooks_blocking(runtime, hooks::HookEventPayload::stop(std::move(stop_reason)),
                                           std::move(*context));
  if (!summary) return std::move(summary).error();
  return hooks::stop_block_reason(summary->effects);
}

Result<std::size_t> run_onboarding_hooks_blocking(const LocalEngineSession& session, const async::LoopHandle& runtime,
                                                  hooks::HookEventPayload payload) {
  auto context = dispatch_context(session);
  if (!context) return std::size_t{0};
  auto summary = hooks::run_hooks_blocking(runtime, std::move(payload), std::move(*context));
  if (!summary) return std::move(summary).error();
  return summary->effects.size();
}

}  // namespace tavik::local_session
