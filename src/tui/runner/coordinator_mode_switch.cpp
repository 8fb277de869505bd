/*
 * Changing the mode updates the interface's flag first, then the session's stored record, and last
 * the engine's own switch.
 */
#include "tui/runner/coordinator_mode_switch.hpp"

#include "engine/wiring/session_opening.hpp"

namespace tavik::tui::runner {

namespace {
constexpr std::string_view kTarget = "tavik::tui::runner::ultraplan";
constexpr engine::wiring::StepLog kModeNotPersisted{kTarget, "failed to persist session mode"};
}

void persist_session_mode(local_session::LocalEngineSession& session, bool coordinator) {
  engine::wiring::record_session_mode(session.registry.get(), session.projects_dir, session.cwd, session.session_id,
                                      coordinator, kModeNotPersisted);
}

void set_coordinator_mode(App& app, local_session::LocalEngineSession& session, bool on) {
  // The flag alone decides this: a repeated request neither records the mode again nor reaches the
  // engine's switch.
  if (app.coordinator_mode == on) return;
  app.coordinator_mode = on;
  persist_session_mode(session, on);
  // A session may have no coordinator; the flag and the stored mode have changed by then all the
  // same.
  if (session.coordinator) session.coordinator->set(on, kTarget);
}

}  // namespace tavik::tui::runner
