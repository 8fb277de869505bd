#include "tui/runner/coordinator_mode_switch.hpp"

#include "platform/log/log.hpp"
#include "session/session_meta.hpp"

namespace tavik::tui::runner {

namespace {
constexpr std::string_view kTarget = "tavik::tui::runner::ultraplan";
}

void persist_session_mode(local_session::LocalEngineSession& session, std::string_view mode) {
  if (session.registry) session.registry->set_session_mode(session.session_id, mode);
  if (auto st = session::write_session_mode(session.projects_dir, session.cwd, session.session_id, mode); !st) {
    log::warn(kTarget, "failed to persist session mode",
              {{"error", st.error().message()}, {"session_id", session.session_id}, {"mode", std::string(mode)}});
  }
}

void set_coordinator_mode(App& app, local_session::LocalEngineSession& session, bool on) {
  if (app.coordinator_mode == on) return;
  app.coordinator_mode = on;
  if (session.coordinator) session.coordinator->set(on);
  persist_session_mode(session, on ? "coordinator" : "normal");
}

}  // namespace tavik::tui::runner
