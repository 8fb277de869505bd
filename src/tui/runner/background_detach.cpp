#include "tui/runner/background_detach.hpp"

#include <limits>

#include "background/detach.hpp"
#include "background/job_commands.hpp"
#include "background/job_create.hpp"
#include "config/config_dir.hpp"
#include "config/provider_resolution.hpp"
#include "platform/text/text.hpp"
#include "tui/runner/agent_view_flow.hpp"
#include "tui/runner/resume_selection.hpp"
#include "tui/runner/shell_mode.hpp"
#include "tui/state/user_text.hpp"

namespace tavik::tui::runner {
namespace {

// The session can be sent to the background while an agent's conversation is shown: a failure
// is shown there, where the user looks.
void error_line(App& app, std::string text) { app::push_shown_error(app, std::move(text)); }

// What waits in the queue goes to the job in the order it was typed, the follow-up last.
struct QueuedHandover {
  std::vector<std::string> prompts;
  std::vector<std::vector<protocol::StoredPastedContent>> pasted;
};

QueuedHandover take_queued(const App& app) {
  QueuedHandover out{app.queued_prompts, app.queued_prompt_images};
  out.pasted.resize(out.prompts.size());
  return out;
}

// The prompts of the queue that go to the job; its shell commands stay in this terminal.
QueuedHandover prompts_for_job(const QueuedHandover& all) {
  QueuedHandover out;
  for (std::size_t i = 0; i < all.prompts.size(); ++i) {
    if (is_queued_shell_command(all.prompts[i])) continue;
    out.prompts.push_back(all.prompts[i]);
    out.pasted.push_back(all.pasted[i]);
  }
  return out;
}

// The prompts go back on the queue, held, when the job could not take them: the interface is on
// a fresh session by then, and nothing typed may be dropped.
void put_back(App& app, QueuedHandover held) {
  app.queued_prompts = std::move(held.prompts);
  app.queued_prompt_images = std::move(held.pasted);
  app.queued_prompt_ids.assign(app.queued_prompts.size(), std::string());
  app.queued_prompt_listings.assign(app.queued_prompts.size(), std::nullopt);
  app.queue_held = !app.queued_prompts.empty();
}

}  // namespace

ShellCommandsKeptHere queued_shell_commands(const App& app) {
  ShellCommandsKeptHere kept;
  for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
    if (!is_queued_shell_command(app.queued_prompts[i])) continue;
    kept.lines.push_back(app.queued_prompts[i]);
    kept.pasted.push_back(i < app.queued_prompt_images.size() ? app.queued_prompt_images[i]
                                                              : std::vector<protocol::StoredPastedContent>{});
  }
  return kept;
}

void keep_shell_commands_here(App& app, ShellCommandsKeptHere kept) {
  // Never offered to a turn, a shell command has no id in the session's queue to withdraw.
  app.queued_prompts = std::move(kept.lines);
  app.queued_prompt_images = std::move(kept.pasted);
  app.queued_prompt_ids.assign(app.queued_prompts.size(), std::string());
  app.queued_prompt_listings.assign(app.queued_prompts.size(), std::nullopt);
  app.queue_held = !app.queued_prompts.empty();
}

std::vector<background::ImageAttachment> queued_job_images(const std::vector<protocol::StoredPastedContent>& pasted) {
  std::vector<background::ImageAttachment> out;
  for (const auto& image : pasted) {
    if (!image.content) continue;
    out.push_back(background::ImageAttachment{image.id, *image.content,
                                              image.media_type.value_or(std::string(default_image_media_type())),
                                              image.filename, std::nullopt});
  }
  return out;
}

background::RuntimeFields job_runtime_fields(const App& app, const local_session::LocalEngineSession* session) {
  // The command line's choices come along whole; the provider, model, effort and mode are those
  // the user has now, which /model, /effort and Shift+Tab may have changed since the start.
  background::RuntimeFields runtime =
      session ? background::runtime_fields_from_options(session->launch) : background::RuntimeFields{};
  runtime.provider.reset();
  if (!app.provider.empty() && app.provider != "env") runtime.provider = app.provider;
  // Written even when empty, as a job started with --bg writes it.
  runtime.model = app.model;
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
  detach.attached_job_id = app.attached_job;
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
  // The fresh session starts with an empty queue, so the prompts that wait there now are this
  // session's and run next in the job, as a reply to it.
  QueuedHandover all = take_queued(app);
  QueuedHandover held = prompts_for_job(all);
  ShellCommandsKeptHere commands = queued_shell_commands(app);
  const bool runs_next = follow_up || !held.prompts.empty();
  std::string reply;
  std::vector<background::ImageAttachment> images;
  for (std::size_t i = 0; i < held.prompts.size(); ++i) {
    reply += (reply.empty() ? "" : "\n\n") + held.prompts[i];
    for (auto& image : queued_job_images(held.pasted[i])) images.push_back(std::move(image));
  }
  if (!held.prompts.empty() && follow_up) reply += "\n\n" + *follow_up;
  auto queue = [&] {
    Status st = held.prompts.empty() ? background::queue_for_supervisor(dir, id)
                                     : background::deliver_reply(dir, id, reply, std::move(images));
    if (!st) error_line(app, "Failed to queue background job " + id + ": " + st.error().message());
    return st.ok();
  };
  // The session is let go before the job is queued: the worker the supervisor starts for it at
  // once opens that session, and one that finds it still held here fails the job, follow-up and
  // all. A terminal that cannot let it go (no fresh session could be held; start_new_session says
  // why) stays on it, still attached, with its queue as it was and nothing queued: the job rests
  // with the session, the follow-up as its prompt.
  const std::string handed = session.session_id;
  start_new_session(app, session, /*keep_previous=*/false, /*even_when_empty=*/true);
  const bool let_go = session.session_id != handed;
  bool queued = false;
  if (let_go) {
    keep_shell_commands_here(app, std::move(commands));
    if (runs_next) {
      queued = queue();
      if (!queued) put_back(app, std::move(all));
    }
  }
  refresh_agent_view_rows(app, tasks);
  if (app.agent_view) {
    app.agent_view->status_message =
        "backgrounded session as " + id + (queued ? std::string(" and queued final prompt") : std::string());
  }
}

void queue_reply_from_job(App& app, std::optional<background::WaitingReply> reply) {
  if (!reply) return;
  std::vector<protocol::StoredPastedContent> pasted;
  for (auto& image : reply->images) {
    protocol::StoredPastedContent item;
    item.id = image.id;
    item.type = "image";
    item.content = std::move(image.data);
    item.media_type = std::move(image.media_type);
    item.filename = std::move(image.filename);
    pasted.push_back(std::move(item));
  }
  app::append_queued_prompt(app, std::move(reply->text), std::move(pasted), std::nullopt);
  app.start_queue = true;
}

}  // namespace tavik::tui::runner
