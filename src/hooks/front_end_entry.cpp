#include "hooks/front_end_entry.hpp"

#include <future>

#include "hooks/engine_effects.hpp"
#include "platform/log/log.hpp"

namespace tavik::hooks {

async::Task<Result<HookRunSummary>> dispatch_event(HookEventPayload payload, HookContext context) {
  auto summary = co_await run_event_hooks(std::move(payload), std::move(context));
  if (!summary) co_return Error("failed to load hook settings: " + summary.error().message());
  for (const auto& failure : summary->failures) {
    log::warn("tavik_engine::hooks", "hook failed", {{"hook", failure.label}, {"error", failure.message}});
  }
  // A hook that ran but printed what cannot be used has no effect; the log is the only place the
  // user can learn why, as for the hooks around tool calls.
  for (const auto& error : summary->output_errors) {
    log::warn("tavik_engine::hooks", "hook output unusable", {{"hook", error.command}, {"error", error.message}});
  }
  co_return summary;
}

Result<HookRunSummary> run_hooks_blocking(const async::LoopHandle& runtime, HookEventPayload payload,
                                          HookContext context) {
  auto promise = std::make_shared<std::promise<Result<HookRunSummary>>>();
  auto done = promise->get_future();
  auto run = [](std::shared_ptr<std::promise<Result<HookRunSummary>>> out, HookEventPayload p,
                HookContext c) -> async::Task<void> {
    out->set_value(co_await dispatch_event(std::move(p), std::move(c)));
  };
  auto handle = runtime.spawn(run(promise, std::move(payload), std::move(context)));
  if (!handle.valid()) return Error("failed to run hooks: the runtime has stopped");
  try {
    return done.get();
  } catch (const std::future_error&) {
    // The runtime shut down before the dispatch could finish.
    return Error("failed to run hooks: the runtime has stopped");
  }
}

Result<std::vector<std::string>> run_session_lifecycle_hooks_blocking(const async::LoopHandle& runtime,
                                                                      HookEventPayload payload, HookContext context) {
  auto summary = run_hooks_blocking(runtime, std::move(payload), std::move(context));
  if (!summary) return std::move(summary).error();
  return session_lifecycle_texts(summary->effects);
}

}  // namespace tavik::hooks
