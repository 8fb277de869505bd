#include "tui/runner/agent_view_flow.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "background/detach.hpp"
#include "background/dispatch_prompt.hpp"
#include "background/job_attach.hpp"
#include "background/job_create.hpp"
#include "background/job_commands.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_presentation.hpp"
#include "background/job_store.hpp"
#include "background/peek_warm.hpp"
#include "background/supervisor.hpp"
#include "config/agent_view.hpp"
#include "config/config_dir.hpp"
#include "coordinator/teammate_intake.hpp"
#include "coordinator/teammate_tasks.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "promptinput/paste_flow.hpp"
#include "promptinput/prompt_surface.hpp"
#include "tui/input/submission.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/background_detach.hpp"
#include "tui/runner/local_agent_continuation.hpp"
#include "tui/agent_view/job_rows.hpp"
#include "tui/runner/detached_turns.hpp"
#include "tui/runner/resume_selection.hpp"

namespace tavik::tui::runner {
namespace {

namespace bg = background;
using agent_view::Action;
using K = Action::Kind;

constexpr std::string_view kTarget = "tavik::tui::runner::agent_view";
constexpr std::uint64_t kLeaseEveryMs = 2000;

std::vector<bg::JobState> jobs_on_disk(const std::filesystem::path& dir) {
  auto jobs = bg::list_jobs(dir);
  if (!jobs) {
    log::debug(kTarget, "agent view: listing jobs failed", {{"error", jobs.error().message()}});
    return {};
  }
  return std::move(jobs).value();
}

void set_status(App& app, std::string text) {
  if (app.agent_view) app.agent_view->status_message = std::move(text);
}

void show_in_peek(App& app, const std::string& id) {
  auto& view = *app.agent_view;
  view.peek_open = true;
  for (const auto& row : view.rows) {
    if (row.kind == agent_view::RowKind::InProcess && row.id == id) {
      set_status(app, "showing " + row.name + " (" + row.status_line + ")");
      return;
    }
  }
}

std::string failure(const std::string& what, const Error& e) { return what + ": " + e.message(); }

std::vector<coordinator::TaskSnapshot> tasks_of(const coordinator::TaskRegistry* tasks) {
  return tasks ? tasks->list_task_snapshots() : std::vector<coordinator::TaskSnapshot>{};
}

// A reply to an in-process agent waits in its queue for its next turn: a teammate's, or a
// sub-agent's.
bool send_to_agent(coordinator::TaskRegistry& tasks, const std::string& id, std::string text) {
  const auto task = tasks.get_task_snapshot(id);
  if (!task) return false;
  if (task->kind == coordinator::TaskKind::InProcessTeammate) {
    return coordinator::teammates::queue_message_to_teammate(tasks, id, std::move(text));
  }
  return tasks.push_agent_message(id, std::move(text));
}

bool awaits_plan(const coordinator::TaskRegistry* tasks, const std::string& id) {
  const auto task = tasks ? tasks->get_task_snapshot(id) : std::nullopt;
  const auto* mate = task ? std::get_if<coordinator::TeammateTaskDetail>(&task->detail) : nullptr;
  return mate && mate->awaiting_plan_approval;
}

// The lead's answer to a teammate's plan, in the interface's own permission mode.
bool answer_plan(const App& app, const coordinator::TaskRegistry* tasks, const std::string& id, bool approved,
                 std::string_view feedback) {
  const auto task = tasks ? tasks->get_task_snapshot(id) : std::nullopt;
  if (!task) return false;
  const Status st = coordinator::teammates::answer_plan_as_lead(
      *task, approved, feedback, permissions::permission_mode_name(app.permission_mode));
  if (!st) log::debug(kTarget, "agent view: plan answer failed", {{"task_id", id}, {"error", st.error().message()}});
  return static_cast<bool>(st);
}

// Shift+Up/Down: the job changes places with its nearest neighbour of the same group, and every
// job's stored order is rewritten so the list reads the same in every front end.
void move_job(App& app, const std::filesystem::path& dir, const std::string& id, bool up) {
  auto& view = *app.agent_view;
  const auto& rows = view.rows;
  const auto at = std::find_if(rows.begin(), rows.end(), [&](const agent_view::AgentRow& r) {
    return r.kind == agent_view::RowKind::JobBacked && r.id == id;
  });
  if (at == rows.end()) return;
  std::optional<std::string> neighbour;
  if (up) {
    for (auto it = std::make_reverse_iterator(at); it != rows.rend(); ++it) {
      if (it->kind == agent_view::RowKind::JobBacked && it->group == at->group) {
        neighbour = it->id;
        break;
      }
    }
  } else {
    for (auto it = at + 1; it != rows.end(); ++it) {
      if (it->kind == agent_view::RowKind::JobBacked && it->group == at->group) {
        neighbour = it->id;
        break;
      }
    }
  }
  if (!neighbour) {
    view.status_message = "no job row to move past";
    return;
  }
  auto fail = [&](const Error& e) { view.status_message = "failed to move " + id + ": " + e.message(); };
  if (auto st = bg::validate_job_id(id); !st) return fail(st.error());
  if (auto st = bg::validate_job_id(*neighbour); !st) return fail(st.error());
  auto listed = bg::list_jobs(dir);
  if (!listed) return fail(listed.error());
  std::vector<std::string> order;
  for (const auto& j : *listed) order.push_back(j.job_id);
  auto find = [&](const std::string& j) { return std::find(order.begin(), order.end(), j); };
  if (find(id) == order.end()) return fail(Error("background job " + id + " not found"));
  if (find(*neighbour) == order.end()) return fail(Error("background job " + *neighbour + " not found"));
  order.erase(find(id));
  auto pos = find(*neighbour);
  order.insert(up ? pos : pos + 1, id);
  if (auto st = bg::set_job_sort_order(dir, order); !st) return fail(st.error());
  view.status_message = "moved " + id + (up ? " up" : " down");
}

std::vector<std::string> skill_names(const local_session::LocalEngineSession* session) {
  std::vector<std::string> names;
  if (session && session->skills)
    for (const auto& skill : session->skills->list_skills()) names.push_back(skill.name);
  return names;
}

// What a dispatch reads from the line: its text with every pasted-text chip replaced by what was
// pasted, and the pasted images (an image without a media type is a PNG by the time it is a job's).
struct DispatchInput {
  std::string text;
  std::vector<protocol::StoredPastedContent> images;
};

DispatchInput prepare_dispatch_prompt(std::string_view text, const std::vector<protocol::StoredPastedContent>& pasted) {
  DispatchInput in;
  in.text = input::expand_prompt_placeholders(text, pasted);
  for (const auto& item : pasted) {
    if (item.type == "image") in.images.push_back(item);
  }
  return in;
}

// The pasted images a dispatch takes along. A line with no text sends every image it holds (the
// line's Enter hands them all over then), so a picture dispatched on its own goes with its job.
// Otherwise those whose markers the prompt to run still holds: what the dispatch resolver took
// off the front (an agent's name, a repository) never names an image, and the single spaces it
// rejoins the words with leave every marker whole. Dropping every image as soon as the resolver
// changed the text would send "@Explore look at [Image #1]" without the image it names, and the
// paste would be lost without a word.
std::vector<protocol::StoredPastedContent> dispatched_images(const DispatchInput& line, const std::string& prompt) {
  std::vector<protocol::StoredPastedContent> kept;
  for (const auto& image : line.images) {
    if (image.content && (line.text.empty() || prompt.find(promptinput::image_chip_label(image.id)) != std::string::npos))
      kept.push_back(image);
  }
  return kept;
}

std::vector<bg::ImageAttachment> job_images(const std::vector<protocol::StoredPastedContent>& images) {
  std::vector<bg::ImageAttachment> out;
  for (const auto& image : images) {
    bg::ImageAttachment a;
    a.id = image.id;
    a.data = image.content.value_or("");
    a.media_type = image.media_type && !image.media_type->empty() ? *image.media_type : "image/png";
    a.filename = image.filename;
    out.push_back(std::move(a));
  }
  return out;
}

// The directory a dispatched job works in: that of the selected job row, or of the selected
// directory header when some row works exactly there, else the interface's.
std::filesystem::path dispatch_dir(const App& app, const local_session::LocalEngineSession* session) {
  const auto& view = *app.agent_view;
  if (const auto* row = agent_view::selected_data_row(view);
      row && row->kind == agent_view::RowKind::JobBacked && row->cwd && !text::is_blank(*row->cwd)) {
    return *row->cwd;
  }
  if (const auto line = agent_view::selected_row(view); view.group_by_directory && line) {
    const auto* header = std::get_if<agent_view::HeaderLine>(&*line);
    const auto* key = header ? std::get_if<agent_view::DirectoryKey>(&header->key) : nullptr;
    const std::string_view wanted = key ? text::trim(key->path) : std::string_view();
    const bool someone_works_there = !wanted.empty() && std::any_of(view.rows.begin(), view.rows.end(), [&](const auto& r) {
      return r.cwd && text::trim(*r.cwd) == wanted;
    });
    if (someone_works_there) return std::string(wanted);
  }
  if (session && !session->working_dir.empty()) return session->working_dir;
  return app.cwd;
}

AgentViewExit attach(App& app, local_session::LocalEngineSession* session, const std::filesystem::path& dir,
                     const std::string& id, bool turn_running) {
  auto refuse = [&](const std::string& reason) {
    set_status(app, "failed to attach " + id + ": " + reason);
    return AgentViewExit::Stay;
  };
  if (session == nullptr) return refuse("the session is still starting");
  // As /resume is: the running turn belongs to the session shown, and switching to the job's
  // under it would send what the turn still writes and asks into a conversation no longer there.
  if (turn_running) return refuse("wait for the running prompt to end");
  auto job = bg::read_job_state(dir, id);
  if (!job) return refuse(job.error().message());
  const std::filesystem::path here = session->working_dir.empty() ? std::filesystem::path(session->cwd)
                                                                  : session->working_dir;
  // This interface's sessions are those of its own directory; a job elsewhere, or one whose
  // session went on in the worktree it kept, opens in a terminal started there.
  const std::string works_in = bg::job_session_cwd(dir, *job);
  if (std::filesystem::path(works_in).lexically_normal() != here.lexically_normal())
    return refuse("it works in " + works_in + "; run `tavik attach " + id + "` to open it there");
  // A turn of this process that is no longer in its list of detached turns still writes the
  // job's session: opening that session from disk as well would give it two writers.
  if (bg::is_active(job->status) && job->pid && *job->pid == static_cast<std::uint32_t>(::getpid()))
    return refuse("its turn still runs here in the background; wait for it to end, or stop it with Ctrl+X");
  auto target = bg::prepare_attach(dir, id);
  if (!target) return refuse(target.error().message());
  if (!resume_session(app, *session, target->session_id)) return refuse("its session could not be opened");
  app.attached_job = id;
  // The session is this terminal's now, and the job at rest; a record that cannot take the change
  // leaves the session open all the same. The failure is still logged as a warning: the record
  // then no longer says what the job is doing, and a state write that failed must not pass
  // unseen.
  auto marked = bg::mark_detached_idle(dir, id);
  if (!marked) {
    log::warn(kTarget, "failed to mark the attached background job idle",
              {{"job_id", id}, {"error", marked.error().message()}});
  }
  app.agent_view.reset();
  app.agent_view_only = false;
  app::push_system_message(app, protocol::SystemMessageLevel::Info,
                           attach_recap_text(id, target->name, bg::job_status_name(target->status), target->summary));
  app.transcript_follow = true;
  if (marked) queue_reply_from_job(app, std::move(marked).value());
  return AgentViewExit::Closed;
}

// What one action of the view works on.
struct ActionContext {
  App& app;
  local_session::LocalEngineSession* session;
  coordinator::TaskRegistry* registry;  // the session's; null when there is none
  const std::filesystem::path& dir;     // the configuration directory, where the jobs live
  const Action& action;
  bool turn_running;
  const async::LoopHandle* runtime;
};

// How an action ends: the rows are reloaded to show what it changed, unless the view is left or
// there is nothing new to read.
struct Outcome {
  AgentViewExit exit = AgentViewExit::Stay;
  bool reload = true;
};
constexpr Outcome kReload{};
constexpr Outcome kKeepRows{AgentViewExit::Stay, false};
constexpr Outcome leave(AgentViewExit exit) { return {exit, false}; }

AgentViewExit return_to_session(App& app) {
  app.agent_view.reset();
  app.agent_view_only = false;
  return AgentViewExit::Closed;
}

AgentViewExit close_view(App& app) {
  app.agent_view.reset();
  if (app.agent_view_only) return AgentViewExit::EndProgram;
  return AgentViewExit::Closed;
}

void save_grouping(bool by_directory) {
  if (auto st = config::write_agent_view_grouping(by_directory); !st)
    log::debug(kTarget, "failed to persist Agent View grouping preference", {{"error", st.error().message()}});
}

// Queues the resolved prompt as a job for the supervisor, in `cwd` unless the text chose a
// repository below it. The pasted images go with it while the prompt still names them.
Result<bg::JobState> start_queued_job(const App& app, const local_session::LocalEngineSession* session,
                                      const std::filesystem::path& config_dir, bg::DispatchPromptTarget target,
                                      const DispatchInput& line, std::filesystem::path cwd) {
  bg::StartRequest request;
  request.cwd = target.cwd ? *target.cwd : std::move(cwd);
  request.prompt = std::move(target.prompt);
  request.images = job_images(dispatched_images(line, request.prompt));
  request.agent = std::move(target.agent_type);
  request.runtime = job_runtime_fields(app, session);
  return bg::start_background_job(config_dir, request);
}

void dispatch_prompt(const ActionContext& ctx) {
  const std::filesystem::path cwd = dispatch_dir(ctx.app, ctx.session);
  // "Explore find the callers" or "@Explore @backend fix it": the first words may choose the
  // agent and a repository below the folder.
  // A leading "/<skill>" stays in front of the prompt, which the job's session then runs as the skill.
  const std::vector<std::string> commands = skill_names(ctx.session);
  const DispatchInput line = prepare_dispatch_prompt(text::trim(ctx.action.text), ctx.action.images);
  bg::DispatchPromptTarget target =
      bg::resolve_dispatch_agent(line.text, cwd, ctx.dir, commands,
                                 ctx.session ? ctx.session->plugins : std::vector<plugins::LocalPlugin>{});
  auto job = start_queued_job(ctx.app, ctx.session, ctx.dir, std::move(target), line, cwd);
  set_status(ctx.app,
             job ? "started background job " + job->job_id : failure("failed to start background job", job.error()));
}

bool reply_to_job(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto st = bg::deliver_reply(ctx.dir, id, ctx.action.text);
  set_status(ctx.app, st ? "sent reply to " + id : failure("failed to send reply to " + id, st.error()));
  return static_cast<bool>(st);
}

bool run_bash_in_job(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto st = bg::deliver_reply(ctx.dir, id, "!" + ctx.action.text);
  set_status(ctx.app,
             st ? "ran bash in " + id + ": " + ctx.action.text : failure("failed to run bash in " + id, st.error()));
  return static_cast<bool>(st);
}

bool answer_job_permission(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto st = bg::deliver_permission_answer(ctx.dir, id, ctx.action.option_index);
  set_status(ctx.app, st ? "answered permission option " + std::to_string(ctx.action.option_index + 1) + " for " + id
                         : failure("failed to answer permission for " + id, st.error()));
  return static_cast<bool>(st);
}

bool rename_job(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto st = bg::update_job_presentation(ctx.dir, id, bg::PresentationChange{.name = ctx.action.text});
  set_status(ctx.app, st ? "renamed " + id + " to " + st->name : failure("failed to rename " + id, st.error()));
  return static_cast<bool>(st);
}

bool toggle_pin(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto job = bg::read_job_state(ctx.dir, id);
  auto st = job ? bg::update_job_presentation(ctx.dir, id, bg::PresentationChange{.pinned = !job->pinned})
                : Result<bg::JobState>(std::move(job).error());
  set_status(ctx.app, st ? (st->pinned ? "pinned " : "unpinned ") + id : failure("failed to pin " + id, st.error()));
  return static_cast<bool>(st);
}

Outcome open_agent(const ActionContext& ctx) {
  if (ctx.registry && attach_agent_transcript(ctx.app, *ctx.registry, ctx.action.job_id))
    return leave(return_to_session(ctx.app));
  // An agent that has ended, or an inline interface that cannot swap its scrollback, has no
  // conversation to show in the main area: closing the view then would answer Enter with nothing
  // at all. What it did is read in the peek instead, and the view stays.
  show_in_peek(ctx.app, ctx.action.job_id);
  return kKeepRows;
}

Outcome attach_job(const ActionContext& ctx) {
  const AgentViewExit exit = attach(ctx.app, ctx.session, ctx.dir, ctx.action.job_id, ctx.turn_running);
  return exit == AgentViewExit::Stay ? kKeepRows : leave(exit);
}

bool warm_peek(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto warmed = bg::warm_job_for_peek(ctx.dir, id);
  if (!warmed) {
    set_status(ctx.app, failure("failed to warm " + id + " for peek", warmed.error()));
    return false;
  }
  // A job that needs no warm-up is not said to be warming: the panel is simply shown.
  set_status(ctx.app, *warmed == bg::PeekWarm::Queued ? "peek warming " + id : "peek panel shown");
  return *warmed == bg::PeekWarm::Queued;
}

void remove_group_jobs(const ActionContext& ctx) {
  std::size_t removed = 0;
  std::vector<std::string> kept;
  std::optional<std::string> first_error;
  for (const auto& job : ctx.action.job_ids) {
    // A job whose record cannot be read cannot be recorded as stopped, but it is still removed
    // (its worker is ended first): nothing in a damaged record can ever be stopped or mended from
    // here, so refused, the job would stay in the list for good. Any worktree it may have had is
    // left in place, and the removal says so.
    if (Status stopped = bg::stop_job_by_id(ctx.dir, job); !stopped && !bg::job_state_damaged(ctx.dir, job)) {
      if (!first_error) first_error = job + ": " + stopped.error().message();
      continue;
    }
    if (auto st = bg::remove_job(ctx.dir, job); st) {
      ++removed;
      for (auto& line : *st) kept.push_back(std::move(line));
    } else if (!first_error) {
      first_error = job + ": " + st.error().message();
    }
  }
  std::string text = "removed " + std::to_string(removed) + " job(s) from " + ctx.action.text;
  // What of a worktree was kept because removing it would have lost work is said, so the user
  // knows where that work still is: the job's own record of it goes with the job's folder.
  for (const auto& line : kept) text += "; " + line;
  if (first_error) text += "; first error: " + *first_error;
  set_status(ctx.app, std::move(text));
}

bool stop_job(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto st = bg::stop_job_by_id(ctx.dir, id);
  if (!st) {
    set_status(ctx.app, failure("failed to stop " + id, st.error()));
    return false;
  }
  // Stopping waits for the worker to end; the window for the removing press starts once the
  // user sees the job stopped.
  auto& pending = ctx.app.agent_view->pending_remove;
  if (pending && pending->first == id) pending->second = agent_view::Clock::now() + agent_view::kConfirmWindow;
  set_status(ctx.app, "stopped " + id);
  return true;
}

bool respawn_job(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto job = bg::respawn_job(ctx.dir, id);
  set_status(ctx.app, job ? "respawned " + id + " as " + job->job_id : failure("failed to respawn " + id, job.error()));
  return static_cast<bool>(job);
}

bool remove_job(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  auto st = bg::remove_job(ctx.dir, id);
  if (!st) {
    set_status(ctx.app, failure("failed to remove " + id, st.error()));
    return false;
  }
  std::string text = "removed " + id;
  // As for a group: a worktree kept for the work in it is named.
  for (const auto& line : *st) text += "; " + line;
  set_status(ctx.app, std::move(text));
  return true;
}

void run_bash_in_agent(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  const auto refused = ctx.registry ? coordinator::send_message_to_task(*ctx.registry, id, "!" + ctx.action.text)
                                    : std::optional<std::string>("Agent \"" + id + "\" has no active task.");
  set_status(ctx.app,
             refused ? "failed to run bash in " + id + ": " + *refused : "ran bash in " + id + ": " + ctx.action.text);
}

void answer_agent_option(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  const bool approved = ctx.action.option_index == 0;
  const bool answered = answer_plan(ctx.app, ctx.registry, id, approved,
                                    approved ? "Approved from Agent View." : "Please revise the plan.");
  set_status(ctx.app, answered ? "answered task option " + std::to_string(ctx.action.option_index + 1) + " for " + id
                               : "failed to answer task option for " + id);
}

// "/interrupt <instruction>" replaces the agent with one that continues from where it was.
void interrupt_agent(const ActionContext& ctx, const std::string& instruction) {
  const std::string& id = ctx.action.job_id;
  if (instruction.empty()) {
    set_status(ctx.app, "`/interrupt` requires a new instruction for the replacement agent.");
  } else if (!ctx.registry || !ctx.runtime) {
    set_status(ctx.app, "Agent \"" + id + "\" has no active task.");
  } else {
    const local_session::LocalEngineSession& session = *ctx.session;
    auto replaced = local_agent_continuation::continue_interrupted_agent(
        *ctx.registry, session.agent_spawner, *ctx.runtime, id, instruction, /*in_background=*/true, session.model,
        session.working_dir.empty() ? std::filesystem::path(session.cwd) : session.working_dir, session.plugins);
    set_status(ctx.app, replaced ? "interrupted " + id + "; continued as " + *replaced : replaced.error().message());
  }
}

// Reloads the rows when the plan was answered or an interrupt was tried; a plain reply changes
// nothing the rows show.
Outcome reply_to_agent(const ActionContext& ctx) {
  const std::string& id = ctx.action.job_id;
  // A teammate waiting on its plan takes the reply, as typed, as the plan's approval.
  if (awaits_plan(ctx.registry, id)) {
    set_status(ctx.app, answer_plan(ctx.app, ctx.registry, id, true, ctx.action.text)
                            ? "approved task plan for " + id
                            : "failed to answer task option for " + id);
    return kReload;
  }
  if (auto instruction = local_agent_continuation::parse_interrupt_command(ctx.action.text)) {
    interrupt_agent(ctx, *instruction);
    return kReload;
  }
  const auto task = ctx.registry ? ctx.registry->get_task_snapshot(id) : std::nullopt;
  // The registry queues messages for local agents only; a teammate takes its reply through its
  // mailbox, or replying to a teammate could never work. When it cannot, the registry's own
  // refusal says why (gone, or ended).
  if (task && task->kind == coordinator::TaskKind::InProcessTeammate) {
    if (send_to_agent(*ctx.registry, id, ctx.action.text)) {
      set_status(ctx.app, "sent reply to " + id);
      return kKeepRows;
    }
    const auto refused = coordinator::send_message_to_task(*ctx.registry, id, ctx.action.text);
    set_status(ctx.app, refused ? *refused : "sent reply to " + id);
    return kKeepRows;
  }
  // The registry's own refusal says why the agent cannot take the reply.
  const auto refused = ctx.registry ? coordinator::send_message_to_task(*ctx.registry, id, ctx.action.text)
                                    : std::optional<std::string>("Agent \"" + id + "\" has no active task.");
  set_status(ctx.app, refused ? *refused : "sent reply to " + id);
  return kKeepRows;
}

// The rows are read again after what changed them; an action that failed changed nothing.
constexpr Outcome reload_if(bool changed) { return changed ? kReload : kKeepRows; }

Outcome carry_out(const ActionContext& ctx) {
  switch (ctx.action.kind) {
    case K::None: return kKeepRows;
    case K::ReturnToSession: return leave(return_to_session(ctx.app));
    case K::CloseView: return leave(close_view(ctx.app));
    case K::SetGrouping: save_grouping(ctx.action.flag); return kKeepRows;
    case K::ReloadRows: return kReload;
    case K::DispatchPrompt:
    case K::DispatchPromptWithImages: dispatch_prompt(ctx); return kReload;
    case K::DispatchAndAttach:
    case K::DispatchAndAttachWithImages:
      // Carried out by dispatch_attached, which starts the turn the event loop owns.
      return kReload;
    case K::OpenExternalEditor:
      // The event loop runs the editor for the input line; nothing else can.
      set_status(ctx.app, "external editor is only available from Agent View input");
      return kKeepRows;
    case K::ReplyToJob: return reload_if(reply_to_job(ctx));
    case K::RunBashInJob: return reload_if(run_bash_in_job(ctx));
    case K::AnswerJobPermission: return reload_if(answer_job_permission(ctx));
    case K::RenameJob: return reload_if(rename_job(ctx));
    case K::TogglePin: return reload_if(toggle_pin(ctx));
    case K::MoveJobUp:
    case K::MoveJobDown:
      move_job(ctx.app, ctx.dir, ctx.action.job_id, ctx.action.kind == K::MoveJobUp);
      return kReload;
    case K::OpenAgent: return open_agent(ctx);
    case K::AttachJob: return attach_job(ctx);
    case K::WarmPeek: return reload_if(warm_peek(ctx));
    case K::RemoveGroupJobs: remove_group_jobs(ctx); return kReload;
    case K::StopJob: return reload_if(stop_job(ctx));
    case K::RespawnJob: return reload_if(respawn_job(ctx));
    case K::RemoveJob: return reload_if(remove_job(ctx));
    case K::RunBashInAgent: run_bash_in_agent(ctx); return kKeepRows;
    case K::AnswerAgentOption: answer_agent_option(ctx); return kReload;
    case K::ReplyToAgent: return reply_to_agent(ctx);
  }
  return kReload;
}

}  // namespace

void refresh_agent_view_rows(App& app, const coordinator::TaskRegistry* tasks,
                             std::optional<std::string> directory_filter) {
  const auto dir = config::resolve_config_dir();
  bool by_directory = false;
  if (auto prefs = config::read_agent_view_preferences()) by_directory = text::trim(prefs->grouping) == "directory";
  app.agent_view =
      agent_view::open_view(dir, jobs_on_disk(dir), tasks_of(tasks), std::move(directory_filter), by_directory);
  app.agent_view_lease_ms = 0;
}

void refresh_agent_view(App& app, const coordinator::TaskRegistry* tasks, std::uint64_t now_ms) {
  if (!app.agent_view) return;
  if (app.agent_view_lease_ms == 0 || now_ms >= app.agent_view_lease_ms + kLeaseEveryMs) {
    app.agent_view_lease_ms = now_ms;
    bg::ensure_supervisor_for_client();
  }
  const auto dir = config::resolve_config_dir();
  agent_view::reload_rows(*app.agent_view, dir, jobs_on_disk(dir), tasks_of(tasks));
}

AgentViewExit apply_agent_view_action(App& app, local_session::LocalEngineSession* session, Action action,
                                      bool turn_running, std::uint64_t now_ms, const async::LoopHandle* runtime) {
  if (!app.agent_view) return AgentViewExit::Stay;
  const auto dir = config::resolve_config_dir();
  coordinator::TaskRegistry* registry = session && session->task_registry ? session->task_registry.get() : nullptr;
  const Outcome outcome = carry_out({app, session, registry, dir, action, turn_running, runtime});
  if (outcome.reload) refresh_agent_view(app, registry, now_ms);
  return outcome.exit;
}

RestoreComposer dispatch_line_to_restore(std::string_view line, std::vector<protocol::StoredPastedContent> images) {
  RestoreComposer typed{std::string(line), {}, 0};
  std::vector<std::uint32_t> named;
  for (const auto& match : promptinput::expand_placeholders(line)) named.push_back(match.id);
  for (auto& image : images) {
    if (image.type != "image") continue;
    if (std::find(named.begin(), named.end(), image.id) == named.end()) {
      if (!typed.text.empty()) typed.text += ' ';
      typed.text += promptinput::image_chip_label(image.id);
    }
    typed.pasted_contents.push_back(std::move(image));
  }
  typed.cursor = typed.text.size();
  return typed;
}

std::optional<AttachedDispatch> dispatch_attached(App& app, local_session::LocalEngineSession* session,
                                                  const Action& action, bool turn_running) {
  if (!app.agent_view) return std::nullopt;
  auto refuse = [&](std::string text) -> std::optional<AttachedDispatch> {
    set_status(app, std::move(text));
    return std::nullopt;
  };
  auto fail = [&](const Error& e) { return refuse(failure("failed to create attached background job", e)); };
  const DispatchInput line = prepare_dispatch_prompt(text::trim(action.text), action.images);
  if (turn_running) return refuse("cannot dispatch and attach while a prompt is running");
  if (session == nullptr) return fail(Error("no session is running yet"));
  const auto dir = config::resolve_config_dir();
  const std::filesystem::path cwd =
      session->working_dir.empty() ? std::filesystem::path(session->cwd) : session->working_dir;
  const std::vector<std::string> commands = skill_names(session);
  bg::DispatchPromptTarget target = bg::resolve_dispatch_agent(line.text, cwd, dir, commands, session->plugins);
  // "@backend fix the build" takes the word out of the prompt, so a job made here would do the
  // work in the wrong folder and the choice would be gone without a word. This interface's
  // sessions are those of its own directory (an attach elsewhere is refused the same way): the
  // job goes to the supervisor in the repository chosen, and the status line says where to open it.
  if (target.cwd) {
    const std::string repository = target.cwd->string();
    auto job = start_queued_job(app, session, dir, std::move(target), line, cwd);
    set_status(app, job ? "started background job " + job->job_id + " in " + repository + "; run `tavik attach " +
                              job->job_id + "` there to open it"
                        : failure("failed to start background job", job.error()));
    return std::nullopt;
  }
  std::vector<protocol::StoredPastedContent> images = dispatched_images(line, target.prompt);
  if (text::scalar_count(text::trim(target.prompt)) < 4 && images.empty())
    return refuse("background prompt is too short");
  // Checked before the fresh session starts, so a refused mode leaves the interface where it was.
  if (auto st = config::ensure_background_mode_accepted(app.permission_mode); !st) return fail(st.error());

  const std::string previous = session->session_id;
  start_new_session(app, *session, /*keep_previous=*/false, /*even_when_empty=*/true);
  if (session->session_id == previous) return refuse("failed to create attached background session");

  bg::RuntimeFields runtime = job_runtime_fields(app, session);
  std::optional<std::string> agent;
  std::optional<json::Value> applied;
  if (target.agent_type && !text::trim(*target.agent_type).empty()) {
    agent = std::string(text::trim(*target.agent_type));
    applied = bg::apply_agent_runtime_defaults(runtime, cwd, dir, *agent);
  }
  // The agent type may bring in a mode of its own, which has to pass the same gate.
  auto mode = bg::parse_permission_mode(runtime.permission_mode);
  if (!mode) return fail(mode.error());
  if (*mode) {
    if (auto st = config::ensure_background_mode_accepted(**mode); !st) return fail(st.error());
  }
  auto job = bg::create_job(dir, target.prompt, cwd, runtime, std::nullopt, [&](bg::JobState& s) {
    s = bg::bind_attached_session(std::move(s), session->session_id, job_images(images), agent, bg::now_unix_ms());
  });
  if (!job) return fail(job.error());
  const std::string id = job->job_id;
  if (auto st = bg::append_job_event(dir, id, "attached_session_created", json::Value{{"sessionId", session->session_id}});
      !st) {
    return fail(st.error());
  }
  if (applied) {
    if (auto st = bg::append_job_event(dir, id, "agent_runtime_applied",
                                       json::Value{{"agentType", *agent}, {"applied", *applied}});
        !st) {
      return fail(st.error());
    }
  }
  app.attached_job = id;
  app.agent_view.reset();
  app.agent_view_only = false;
  app::push_system_message(app, protocol::SystemMessageLevel::Info,
                           "Attached background job " + id + ". Press /agent-view to return.");
  app.transcript_follow = true;
  return AttachedDispatch{id, std::move(target.prompt), std::move(images),
                          dispatch_line_to_restore(text::trim(action.text), action.images)};
}

}  // namespace tavik::tui::runner
