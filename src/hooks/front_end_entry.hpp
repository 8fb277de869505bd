#pragma once
// How a front end runs the hooks of its own events (SessionStart, SessionEnd, UserPromptSubmit,
// Stop, Notification, Onboarding): the settings are read afresh for the context's folder, the
// command and HTTP executors run the hooks (prompt and agent hooks fail as unsupported), and a
// single hook's failure stays inside the summary (and is logged as a warning, "hook failed").
// A settings file that cannot be loaded does not fail the dispatch: its hooks are off, the other
// files' hooks run, and the fault is logged and recorded for the front end to tell the user
// (current_hook_settings_faults). An error ("failed to load hook settings: <reason>" or the
// runtime having stopped) is logged by the caller, which carries on without hooks.
//
// A front end on the asynchronous runtime awaits `dispatch_event`; one with a blocking thread of
// its own (outside the runtime) calls the blocking forms, which run the dispatch on the runtime's
// loop and wait for it.

#include <string>
#include <vector>

#include "hooks/input.hpp"
#include "hooks/runtime.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::hooks {

async::Task<Result<HookRunSummary>> dispatch_event(HookEventPayload payload, HookContext context);

// Never from the loop thread itself (the wait would never end).
Result<HookRunSummary> run_hooks_blocking(const async::LoopHandle& runtime, HookEventPayload payload,
                                          HookContext context);
// The summary's texts for a SessionStart or SessionEnd run (session_lifecycle_texts).
Result<std::vector<std::string>> run_session_lifecycle_hooks_blocking(const async::LoopHandle& runtime,
                                                                      HookEventPayload payload, HookContext context);

}  // namespace tavik::hooks
