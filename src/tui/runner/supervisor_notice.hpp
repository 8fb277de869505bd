#pragma once
// The notice that no per-user service is registered to start the background supervisor, so
// queued jobs move only while something starts a supervisor on demand. Only a definite answer
// posts it: a service manager that cannot be asked says nothing, and a posted notice stays.
//
// The check asks the service manager, so it runs on the runtime; the loop takes its answer like
// an update check's.

#include "platform/async/runtime.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

inline constexpr std::string_view kSupervisorNotice =
    "Background supervisor not installed. Run `tavik bg install` to keep queued jobs moving.";

// Posts the "supervisor" notice (replacing an earlier one).
void supervisor_status_notice(App& app);

// Starts the check (one at a time); poll_supervisor_check posts the notice when the service is
// definitely not registered (a registered or unknown answer leaves the notices as they are).
void start_supervisor_check(App& app, const async::LoopHandle& runtime);
void poll_supervisor_check(App& app);

// An update check succeeded: the notice may now be posted (at once when the service manager has
// already answered). A failed check posts nothing.
void supervisor_notice_after_update_check(App& app);

}  // namespace tavik::tui::runner
