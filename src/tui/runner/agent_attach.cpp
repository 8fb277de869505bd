#include "tui/runner/agent_attach.hpp"

#include "coordinator/teammate_tasks.hpp"
#include "platform/text/text.hpp"
#include "tui/agent_view/agent_transcript.hpp"
#include "tui/agent_view/session_rows.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/runner/local_agent_continuation.hpp"
#include "tui/state/user_text.hpp"

namespace tavik::tui::runner {
namespace {

namespace co = coordinator;

// The composer's pasted images as the agent's queue keeps them; a paste without data sends nothing.
std::vector<co::MessageImage> message_images(const std::vector<protocol::StoredPastedContent>& images) {
  std::vector<co::MessageImage> out;
  for (const auto& image : images) {
    if (!image.content) continue;
    out.push_back(co::MessageImage{image.media_type.value_or(std::string(default_image_media_type())),
                                   *image.content});
  }
  return out;
}

bool is_agent(const co::TaskSnapshot& task) {
  return task.kind == co::TaskKind::LocalAgent || task.kind == co::TaskKind::InProcessTeammate;
}

bool is_active(const co::TaskSnapshot& task) { return !co::is_terminal(task.status); }

// Back to the main session; the agent's last view stays in the cache.
void restore_main(App& app) {
  app.selected_session_row = 0;
  app.composer_placeholder = std::string(kMainPlaceholder);
  if (!app.attached_agent) return;
  AttachedAgent attached = std::move(*app.attached_agent);
  app.attached_agent.reset();
  app.agent_transcripts[attached.id] = std::move(attached.view);
  // The layout cache and the scroll position were those of the agent's conversation.
  cache::reset_render_cache(app.render_cache);
  app.transcript_follow = true;
}

void rebuild(App& app, const co::TaskRegistry& registry, const co::TaskSnapshot& task, std::uint64_t version) {
  agent_view::build_agent_transcript(app.attached_agent->view, task);
  for (const auto& line : app.attached_agent->refusals)
    app::push_system_line(app.attached_agent->view, protocol::SystemMessageLevel::Error, line);
  app.attached_agent->registry_version = version;
  // Agents that started or ended before this one move it up or down the footer, unless the user
  // is moving through the footer's rows.
  if (!app.footer_focus) app.selected_session_row = agent_view::session_row_of(registry.list_task_snapshots(), task.id);
}

}  // namespace

bool attach_agent_transcript(App& app, co::TaskRegistry& registry, const std::string& id) {
  // Inline, the session's lines are already written to the terminal's scrollback, where no
  // other conversation can take their place; swapping transcripts would mix the two.
  if (app.inline_mode) return false;
  auto task = registry.get_task_snapshot(id);
  if (!task || !is_agent(*task) || !is_active(*task)) return false;
  if (app.attached_agent) {
    if (app.attached_agent->id == id) {
      // Opened again: its rows are brought up to date and the view goes back to its end.
      rebuild(app, registry, *task, registry.version());
      app.transcript_follow = true;
      return true;
    }
    restore_main(app);
  }
  AttachedAgent attached;
  attached.id = id;
  if (auto cached = app.agent_transcripts.find(id); cached != app.agent_transcripts.end()) {
    attached.view = std::move(cached->second);
    app.agent_transcripts.erase(cached);
  }
  app.attached_agent = std::move(attached);
  rebuild(app, registry, *task, registry.version());
  cache::reset_render_cache(app.render_cache);
  app.transcript_follow = true;
  app.composer_placeholder = "Message " + task->description;
  return true;
}

void detach_agent_transcript(App& app, const co::TaskRegistry* registry) {
  if (app.attached_agent && registry) {
    if (auto task = registry->get_task_snapshot(app.attached_agent->id)) rebuild(app, *registry, *task, registry->version());
  }
  restore_main(app);
}

void refresh_attached_agent(App& app, co::TaskRegistry* registry) {
  if (!app.attached_agent) return;
  auto task = registry ? registry->get_task_snapshot(app.attached_agent->id) : std::nullopt;
  if (!task) {
    restore_main(app);
    return;
  }
  if (!is_active(*task)) {
    detach_if_agent_finished(app, registry);
    return;
  }
  // Rebuilt only when something in the registry moved: the rows would be the same otherwise.
  const std::uint64_t version = registry->version();
  if (version != app.attached_agent->registry_version) rebuild(app, *registry, *task, version);
}

bool detach_if_agent_finished(App& app, co::TaskRegistry* registry) {
  if (!app.attached_agent) return false;
  auto task = registry ? registry->get_task_snapshot(app.attached_agent->id) : std::nullopt;
  if (!task) {
    restore_main(app);
    return true;
  }
  if (!is_agent(*task) || is_active(*task)) return false;
  rebuild(app, *registry, *task, registry->version());
  registry->set_task_background_flag(task->id, true);
  restore_main(app);
  app::push_system_message(app, protocol::SystemMessageLevel::Info,
                           "Agent \"" + task->description + "\" is " + std::string(co::task_status_text(task->status)) +
                               " and can no longer receive messages. Use /tasks to view its result or start a new "
                               "Agent for follow-up work.");
  return true;
}

void open_selected_session_row(App& app, co::TaskRegistry* registry, bool main_idle) {
  const auto rows = registry ? agent_view::collect_session_rows(registry->list_task_snapshots(), main_idle)
                             : std::vector<agent_view::SessionRow>{};
  if (rows.empty()) {
    app.footer_focus.reset();
    app.selected_session_row = 0;
    return;
  }
  const std::size_t row = std::min(app.selected_session_row, rows.size() - 1);
  if (row == 0 || !rows[row].task_id) {
    detach_agent_transcript(app, registry);
    app.footer_focus.reset();
    return;
  }
  if (attach_agent_transcript(app, *registry, *rows[row].task_id)) app.footer_focus.reset();
}

void send_to_attached_agent(App& app, co::TaskRegistry& registry, std::string_view text,
                            const std::vector<protocol::StoredPastedContent>& images,
                            const ContinueAgent& continue_agent) {
  if (!app.attached_agent) return;
  const std::string id = app.attached_agent->id;
  // Shown under the agent's conversation, which is where the user looks.
  auto error_line = [&app](std::string line) { app::push_shown_error(app, std::move(line)); };
  // One that ended takes nothing: the main session is back, saying why.
  if (detach_if_agent_finished(app, &registry)) return;
  if (text.empty() && images.empty()) return;
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return error_line("Background agent messages must include text.");

  if (auto instruction = local_agent_continuation::parse_interrupt_command(text)) {
    if (instruction->empty()) return error_line("`/interrupt` requires a new instruction for the replacement agent.");
    Result<std::string> replacement =
        continue_agent ? continue_agent(id, *instruction)
                       : Result<std::string>(Error("failed to start replacement agent: sub-agents are not available in "
                                                   "this session"));
    if (!replacement) return error_line(replacement.error().message());
    attach_agent_transcript(app, registry, *replacement);
    app.transcript_follow = true;
    return;
  }

  auto task = registry.get_task_snapshot(id);
  if (!task) return error_line("Agent \"" + id + "\" has no active task.");
  switch (task->kind) {
    case co::TaskKind::LocalAgent:
      if (auto refused = co::send_message_to_task(registry, id, std::string(text), message_images(images)))
        return error_line(*refused);
      break;
    case co::TaskKind::InProcessTeammate:
      // A teammate reads its messages as text; an image would be lost on the way.
      if (!images.empty()) return error_line("Images cannot be sent to a teammate; send the message as text.");
      if (!co::teammates::queue_message_to_teammate(registry, id, std::string(text)))
        return error_line("failed to queue message for teammate task `" + id + "`");
      break;
    default:
      return error_line("Agent \"" + id + "\" is a " + std::string(co::task_kind_text(task->kind)) +
                        " task and cannot receive messages from the agent footer");
  }
  app.attached_agent->refusals.clear();
  app.attached_agent->registry_version = 0;  // drawn afresh without them
  refresh_attached_agent(app, &registry);
  app.transcript_follow = true;
}

}  // namespace tavik::tui::runner
