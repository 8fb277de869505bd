#pragma once
// The notice that jobs wait in the background queue with nothing to move them: none of this
// user's supervisors runs and no per-user service is registered to start one. A supervisor
// otherwise starts on demand (a submitted job, the Agent View) and leaves once nothing is
// active, so a user who never queues work is never told to install a service; the notice speaks
// only when queued jobs are actually stuck, and goes once they no longer are.
//
// The check reads job files and asks the service manager, so it runs on the runtime; the loop
// takes its answer like an update check's.

#include <chrono>

#include "platform/async/runtime.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

inline constexpr std::string_view kSupervisorNotice =
    "Background supervisor not installed. Run `tavik bg install` to keep queued jobs moving.";

// Posts the "supervisor" notice (replacing an earlier one).
void supervisor_status_notice(App& app);

// Starts the check (one at a time); poll_supervisor_check posts the notice when it finds queued
// jobs stuck and the service definitely not registered, and withdraws it when no job is stuck (a
// registered or unknown answer about stuck jobs leaves the notices as they are).
void start_supervisor_check(App& app, const async::LoopHandle& runtime);
void poll_supervisor_check(App& app);

// While the notice is posted, looks again every few seconds whether jobs are still stuck, so the
// notice goes once a supervisor runs or the queue is empty; the service is not asked again.
void recheck_supervisor_notice(App& app, const async::LoopHandle& runtime, std::chrono::steady_clock::time_point now);

}  // namespace tavik::tui::runner
