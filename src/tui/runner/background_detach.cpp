#include "tui/runner/background_detach.hpp"

#include "background/detach.hpp"
#include "background/job_create.hpp"
#include "config/config_dir.hpp"
#include "config/provider_resolution.hpp"
#include "platform/text/text.hpp"
#include "tui/runner/agent_view_flow.hpp"
#include "tui/runner/resume_selection.hpp"

namespace tavik::tui::runner {
namespace {

void error_line(App& app, std::string text) {
  app::push_system_message(app, protocol::SystemMessageLevel::Error, std::move(text));
  app.transcript_follow = true;
}

}  // namespace

background::RuntimeFields job_runtime_fields(const App& app, const local_session::LocalEngineSession* session) {
  // The command line's choices come along whole; the provider, model, effort and mode are those
  // the user has now, which /model, /effort and Shift+Tab may have changed since the start.
  background::RuntimeFields runtime =
      session ? background::runtime_fields_from_options(session->launch) : background::RuntimeFields{};
  runtime.provider.reset();
  if (!app.provider.empty() && app.provider != "env") runtime.provider = app.provider;
  runtime.model.reset();
  if (!app.model.empty()) runtime.model = app.model;
  if (session) runtime.provider_format = std::string(config::provider_format_name(session->provider_format));
  runtime.effort_level.reset();
  if (app.effort_level) runtime.effort_level = std::string(launch::effort_level_name(*app.effort_level));
  runtime.permission_mode = std::string(permissions::permission_mode_name(app.permission_mode));
  return runtime;
}

void detach_idle_session(App& app, local_session::LocalEngineSession& session, std::optional<std::string> follow_up,
                         const coordinator::TaskRegistry* tasks) {
  if (follow_up && text::trim(*follow_up).empty()) follow_up.reset();
  const auto dir = config::resolve_config_dir();
  const bool attached = app.attached_job.has_value();
  background::IdleDetach detach;
  detach.session_id = session.session_id;
  detach.cwd = session.working_dir.empty() ? std::filesystem::path(session.cwd) : session.working_dir;
  detach.runtime = job_runtime_fields(app, &session);
  // A follow-up names the job and is its prompt. Without one, a session this terminal took over
  // from a job goes back to that job under the job's own name and prompt, and any other session
  // makes a job named after itself.
  if (follow_up) {
    detach.prompt = detach.name = *follow_up;
  } else if (!attached) {
    detach.prompt = background::session_job_prompt(session.session_id);
    detach.name = background::session_job_name(session.session_id);
  }
  auto job = background::background_idle_session(dir, detach);
  if (!job) return error_line(app, "Failed to background session: " + job.error().message());
  const std::string id = job->job_id;
  auto queue = [&] {
    auto st = background::queue_for_supervisor(dir, id);
    if (!st) error_line(app, "Failed to queue background job " + id + ": " + st.error().message());
    return st.ok();
  };
  // The job this terminal is attached to stays here when its follow-up cannot be run, so nothing
  // typed is lost; a new job is queued once the session is let go, so its worker finds it free.
  bool queued = false;
  if (attached && follow_up) {
    if (!queue()) return;
    queued = true;
  }
  start_new_session(app, session, /*keep_previous=*/false, /*even_when_empty=*/true);
  app.attached_job.reset();
  if (!attached && follow_up) queued = queue();
  open_agent_view(app, tasks);
  if (app.agent_view) {
    app.agent_view->status_message =
        "backgrounded session as " + id + (queued ? std::string(" and queued final prompt") : std::string());
  }
}

}  // namespace tavik::tui::runner
