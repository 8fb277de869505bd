#include "tui/runner/background_detach.hpp"

#include "background/detach.hpp"
#include "config/config_dir.hpp"

namespace tavik::tui::runner {

background::RuntimeFields job_runtime_fields(const App& app) {
  background::RuntimeFields runtime;
  if (!app.provider.empty()) runtime.provider = app.provider;
  if (!app.model.empty()) runtime.model = app.model;
  if (app.effort_level) runtime.effort_level = std::string(launch::effort_level_name(*app.effort_level));
  runtime.permission_mode = std::string(permissions::permission_mode_name(app.permission_mode));
  return runtime;
}

Result<std::string> background_idle_session(const App& app, const wiring::TuiEngineSession& session) {
  background::IdleDetach detach;
  detach.session_id = session.session_id;
  detach.cwd = session.working_dir.empty() ? std::filesystem::path(session.cwd) : session.working_dir;
  detach.runtime = job_runtime_fields(app);
  // A session this terminal took over from a job goes back to that job under the job's own name
  // and prompt.
  if (!app.attached_job) {
    detach.prompt = background::session_job_prompt(session.session_id);
    detach.name = background::session_job_name(session.session_id);
  }
  auto job = background::background_idle_session(config::resolve_config_dir(), detach);
  if (!job) return std::move(job).error();
  return job->job_id;
}

std::string backgrounded_text(const std::string& id) {
  return "backgrounded \u00b7 " + id + "\n  tavik agents          list sessions\n  tavik attach " + id +
         "       open in this terminal\n  tavik logs " + id + "         show recent output\n  tavik stop " + id +
         "         stop this session\n";
}

}  // namespace tavik::tui::runner
