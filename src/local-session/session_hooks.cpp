#include "local-session/session_hooks.hpp"

#include <future>
#include <memory>
#include <utility>

#include "engine/wiring/session_opening.hpp"
#include "hooks/engine_effects.hpp"

namespace tavik::local_session {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::run_blocking_entry";
constexpr engine::wiring::StepLog kStartHooksFailed{kTarget, "SessionStart hook runtime failed; continuing TUI startup"};

using Effects = Result<std::vector<engine::HookEffect>>;

Effects run_blocking(const LocalEngineSession& session, const async::LoopHandle& runtime,
                     hooks::HookEventPayload payload) {
  if (!session.hooks) return std::vector<engine::HookEffect>{};
  auto promise = std::make_shared<std::promise<Effects>>();
  auto done = promise->get_future();
  auto run = [](std::shared_ptr<std::promise<Effects>> out, engine::SharedHookRunner hooks, hooks::HookEventPayload p,
                std::filesystem::path cwd, std::string id) -> async::Task<void> {
    out->set_value(co_await hooks->run_session_event(std::move(p), std::move(cwd), std::move(id)));
  };
  auto handle = runtime.spawn(run(promise, session.hooks, std::move(payload), session.cwd, session.session_id));
  if (!handle.valid()) return Error("failed to run hooks: the runtime has stopped");
  Effects effects = [&]() -> Effects {
    try {
      return done.get();
    } catch (const std::future_error&) {
      return Error("failed to run hooks: the runtime has stopped");
    }
  }();
  return effects;
}

}  // namespace

async::Task<std::vector<std::string>> run_session_start_hooks(const LocalEngineSession& session) {
  co_return co_await engine::wiring::queue_session_start_hooks(session.hooks, session.session_start_texts, "tui",
                                                               session.model, session.cwd, session.session_id,
                                                               kStartHooksFailed);
}

Result<std::vector<std::string>> run_session_end_hooks_blocking(const LocalEngineSession& session,
                                                                const async::LoopHandle& runtime, std::string reason) {
  Effects effects = run_blocking(session, runtime, hooks::HookEventPayload::session_end(std::move(reason)));
  if (!effects) return std::move(effects).error();
  return hooks::session_lifecycle_texts(*effects);
}

Result<std::optional<std::string>> run_stop_hooks_blocking(const LocalEngineSession& session,
                                                           const async::LoopHandle& runtime, std::string stop_reason) {
  Effects effects = run_blocking(session, runtime, hooks::HookEventPayload::stop(std::move(stop_reason)));
  if (!effects) return std::move(effects).error();
  return hooks::stop_block_reason(*effects);
}

Result<std::size_t> run_onboarding_hooks_blocking(const LocalEngineSession& session, const async::LoopHandle& runtime,
                                                  hooks::HookEventPayload payload) {
  Effects effects = run_blocking(session, runtime, std::move(payload));
  if (!effects) return std::move(effects).error();
  return effects->size();
}

}  // namespace tavik::local_session
