#include "tui/runner/resume_selection.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include "engine-core/prompt/coordinator_mode.hpp"
#include "engine/wiring/session_opening.hpp"
#include "platform/log/log.hpp"
#include "platform/process/inherited_env.hpp"
#include "session/active_lock.hpp"
#include "session/still_active.hpp"
#include "session/session_load.hpp"
#include "session/transcript_load.hpp"
#include "session/session_meta.hpp"
#include "session/paths.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/runner/agent_progress.hpp"
#include "tui/runner/stale_session.hpp"
#include "tui/runner/transcript_replay.hpp"
#include "tui/runner/ultraplan/run.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::resume_selection";
constexpr engine::wiring::StepLog kInitialModeNotPersisted{kTarget, "tavik: failed to persist initial session mode"};

}  // namespace

std::string clipboard_sequence(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\x1b]52;c;";
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(std::uint8_t(text[i])) << 16) |
                            (std::uint32_t(std::uint8_t(text[i + 1])) << 8) | std::uint8_t(text[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (i < text.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(text[i])) << 16;
    if (i + 1 < text.size()) n |= std::uint32_t(std::uint8_t(text[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out + "\x07";
}

void copy_to_clipboard(term::Backend& console, std::string_view text) {
  (void)console.write(clipboard_sequence(text));
  (void)console.flush();
}

namespace {

// The caches keyed by the old entries go, and inline mode starts a new scrollback record below
// what is already on screen.
void reset_transcript(App& app) {
  state::reset(app.transcript);
  state::clear_segments(app.transcript.segments);
  app.async_launched_calls.clear();
  app.stored_agent_usage.clear();
  app.hidden_tool_calls.clear();
  cache::reset_render_cache(app.render_cache);
  ++app.transcript_clear_count;
  app::clear_queued_prompts(app);
  app.transcript_follow = true;
}

// The session has nothing in the registry's transcript: a fresh one, or one whose view was
// merely cleared.
bool recorded_nothing(const local_session::LocalEngineSession& session) {
  bool empty = true;
  session.registry->read_transcript_entries(session.session_id,
                                            [&empty](const std::vector<session::StoredEntry>& rows) {
                                              empty = rows.empty();
                                            });
  return empty;
}

std::string dropped_queue_text(const std::vector<std::string>& prompts) {
  std::string out =
      prompts.size() == 1 ? "1 queued prompt was" : std::to_string(prompts.size()) + " queued prompts were";
  out += " left with the previous session and not sent:";
  for (const std::string& prompt : prompts) out += "\n- " + prompt;
  return out;
}

// A switch refused leaves an agent's conversation on screen: the line goes there, or the user
// would only see it on going back to the session's own.
void error_line(App& app, std::string text) { app::push_shown_error(app, std::move(text)); }

// The session now open takes the place of the one left: the lock held so far goes with it, so
// another front end may open the old session, and nobody else can open the new one.
void hold(local_session::LocalEngineSession& session, session::ActiveSessionLock lock) {
  session.active_lock = std::make_shared<session::ActiveSessionLock>(std::move(lock));
}

// The session left is closed here: its lock is given back, so another instance may go on with it,
// and a later /resume must read what that instance wrote rather than this process's old copy.
void switch_to(local_session::LocalEngineSession& session, std::string id, bool keep_previous = false) {
  if (session.session_id != id && !keep_previous) session.registry->remove_session(session.session_id);
  session.session_id = std::move(id);
  process::set_inherited_variable("TAVIK_SESSION_ID", session.session_id);
  if (session.permission_mode_cell) session.permission_mode_cell->rebind(session.session_id);
  if (session.file_history) session.file_history->rebind(local_session::file_history_store(session));
}

// The registry's own list, shared: the replay reads each row from its text.
session::TranscriptHandle registry_rows(const local_session::LocalEngineSession& session) {
  if (auto stored = session.registry->transcript(session.session_id)) return stored;
  return session::make_transcript_handle();
}

// The session now open is shown from `rows`. `stale_notice`: the note that its old context goes
// out again is wanted, and left there for the caller to show.
ReplayCounts show_session(App& app, const local_session::LocalEngineSession& session,
                          std::span<const session::StoredEntry> rows, std::optional<std::string> title,
                          std::optional<std::string>* stale_notice) {
  reset_transcript(app);
  // In inline mode the resumed conversation goes under the earlier one, headed by its banner.
  app.inline_banner_requested = true;
  app.session_title = std::move(title);
  std::optional<std::string> stale;
  if (stale_notice) {
    stale = stale_notice_for_stored(session::transcript_path(session.projects_dir, session.cwd, session.session_id),
                                    rows, static_cast<std::int64_t>(app::now_ms()));
  }
  const ReplayCounts counts = replay_transcript(app.transcript, rows);
  note_stored_agents(app);
  if (stale_notice) *stale_notice = std::move(stale);
  app.composer_placeholder.reset();
  app.transcript_follow = true;
  return counts;
}

}  // namespace

ShownTranscript set_aside_transcript(App& app) {
  ShownTranscript shown{std::exchange(app.transcript, TranscriptState{}), std::exchange(app.hidden_tool_calls, {}),
                        std::exchange(app.async_launched_calls, {}), app.session_title};
  // Revisions only grow, so nothing drawn from the view set aside is taken for the next one.
  app.transcript.revision = shown.transcript.revision + 1;
  return shown;
}

void take_over_session(App& app, local_session::LocalEngineSession& session, std::string session_id,
                       std::shared_ptr<session::ActiveSessionLock> lock, std::optional<ShownTranscript> shown) {
  session.active_lock = std::move(lock);
  std::optional<std::string> title = session.registry->title(session_id);
  switch_to(session, std::move(session_id));
  // The Agent View that takes a turn back opens over an agent's conversation too: that agent and
  // the views kept belong to the session left, and the prompts typed next go to the one taken back.
  app::leave_agent_views(app);
  if (shown) {
    reset_transcript(app);
    const std::uint64_t revision = std::max(app.transcript.revision, shown->transcript.revision) + 1;
    app.transcript = std::move(shown->transcript);
    app.transcript.revision = revision;
    std::fill(app.transcript.entry_revisions.begin(), app.transcript.entry_revisions.end(), revision);
    app.hidden_tool_calls = std::move(shown->hidden_tool_calls);
    app.async_launched_calls = std::move(shown->async_launched_calls);
    app.inline_banner_requested = true;
    app.session_title = title ? std::move(title) : std::move(shown->title);
    app.composer_placeholder.reset();
    log::info(kTarget, "tavik: took back a session whose turn ran in the background",
              {{"session_id", session.session_id}});
    return;
  }
  // A running turn hands its entries to the open session only when it ends; what it has written
  // so far is in the session's file.
  std::vector<session::TranscriptEntry> rows;
  auto stored = session::read_transcript(session::transcript_path(session.projects_dir, session.cwd, session.session_id));
  if (stored && *stored) {
    rows = std::move((*stored)->entries);
  } else if (!stored) {
    log::warn(kTarget, "tavik: failed to read the transcript of a session taken back",
              {{"session_id", session.session_id}, {"error", stored.error().message()}});
  }
  show_session(app, session, session::to_stored_entries(std::move(rows)), std::move(title), nullptr);
  log::info(kTarget, "tavik: took back a session whose turn ran in the background", {{"session_id", session.session_id}});
}

void start_new_session(App& app, local_session::LocalEngineSession& session, bool keep_previous, bool even_when_empty,
                       bool banner) {
  if (!keep_previous && !even_when_empty && app.transcript.entries.empty() && app.transcript.segments.empty() &&
      recorded_nothing(session))
    return;
  std::string id = session.registry->create_session(session.cwd, {}).session_id;
  log::info("tavik::tui::runner::commands", "tavik: /new created fresh server-side session",
            {{"old_session", session.session_id}, {"new_session", id}});
  session::ActiveLockOutcome locked = session::acquire_active_lock(session.projects_dir, session.cwd, id);
  if (!locked.acquired()) {
    // The session that could not be taken goes again: left in the registry it would be offered
    // by /resume as a session of its own, one that was never opened and has nothing in it.
    session.registry->remove_session(id);
    error_line(app, locked.busy()
                        ? "Cannot start a new session because the new session id is already active."
                        : "Cannot start a new session: could not acquire active lock: " + locked.error()->message());
    return;
  }
  hold(session, std::move(*locked.lock()));
  // As for a session the program starts with: its mode is on record at once, so that resumed
  // before any mode change it comes back in the mode it ran in.
  engine::wiring::record_session_mode(session.registry.get(), session.projects_dir, session.cwd, id,
                                      session.coordinator && session.coordinator->on(), kInitialModeNotPersisted);
  switch_to(session, std::move(id), keep_previous);
  // The fresh session is no job's. Forgotten only once the switch is made: a /new whose lock
  // failed leaves the interface on the job's session, which /quit must still hand back.
  app.attached_job.reset();
  // The client's chain of responses belongs to the session left behind.
  if (session.model_client) session.model_client->reset_session_state();
  reset_transcript(app);
  if (banner) app.inline_banner_requested = true;
  app.session_title.reset();
  // The run planned in the session left behind scopes nothing in the new one.
  app.ultraplan_handoff.reset();
  app.ultraplan.reset();
  // An agent's conversation on screen, and the views kept of the old session's agents, belong
  // to the session left behind: the new one opens on its own main conversation.
  if (app::leave_agent_views(app)) app.composer_placeholder = std::string(kMainPlaceholder);
}

bool resume_session(App& app, local_session::LocalEngineSession& session, std::string_view session_id) {
  // Two front ends writing one transcript would interleave their entries: a session open
  // elsewhere is left alone, and the one resumed is held before anything is written to it.
  if (session::is_session_active(session.projects_dir, session.cwd, session_id)) {
    error_line(app, session::still_active_message(session_id));
    return false;
  }
  auto loaded = session::load_session(*session.registry, session.projects_dir, session_id, session.cwd, {});
  if (!loaded) {
    error_line(app, "Failed to resume session: " + loaded.error().message);
    return false;
  }
  session::ActiveLockOutcome locked =
      session::acquire_active_lock(session.projects_dir, session.cwd, loaded->session_id);
  if (!locked.acquired()) {
    session.registry->remove_session(loaded->session_id);
    error_line(app, locked.busy()
                        ? session::still_active_message(loaded->session_id)
                        : "Failed to resume session: could not acquire active lock: " + locked.error()->message());
    return false;
  }
  hold(session, std::move(*locked.lock()));
  switch_to(session, loaded->session_id);
  // As with /new, the agents on screen and kept belong to the session left: the prompts typed
  // next go to the resumed conversation, which show_session leaves without a placeholder.
  app::leave_agent_views(app);
  // Prompts still queued (held after a stopped turn) were typed for the conversation left: sent
  // into the resumed one they would answer something it never asked. They go with the old
  // transcript, and the user is shown which, rather than see them vanish.
  const std::vector<std::string> dropped = app.queued_prompts;
  std::optional<std::string> stale;
  const session::TranscriptHandle rows = registry_rows(session);
  const ReplayCounts counts = show_session(app, session, *rows, local_session::adopt_stored_title(session), &stale);
  // An ultraplan run the session left unfinished is taken up again, as at start-up.
  ultraplan_cmd::restore_session_run(app, session);
  // The session goes on in the mode it was stored with; the user is told when that changes it.
  // A stored mode naming neither leaves the mode, its badge and its tools as they are. The
  // switch keeps the tool filters with the flag, so matching the flag installs them too.
  const bool named_mode = loaded->mode && (*loaded->mode == "coordinator" || *loaded->mode == "normal");
  if (session.coordinator && named_mode) {
    auto matched = engine::coordinator_mode::mode_switch_notice(session.coordinator->on(), loaded->mode);
    if (matched.notice) {
      session.coordinator->set(matched.on);
      app.coordinator_mode = matched.on;
      app::push_system_message(app, protocol::SystemMessageLevel::Info, std::move(*matched.notice));
    }
    session.registry->set_session_mode(session.session_id, *loaded->mode);
  }
  if (stale) app::push_system_message(app, protocol::SystemMessageLevel::Info, std::move(*stale));
  if (!dropped.empty())
    app::push_system_message(app, protocol::SystemMessageLevel::Warning, dropped_queue_text(dropped));
  log::info(kTarget, "tavik: resumed session via /resume dialog",
            {{"session_id", session.session_id}, {"entries", std::to_string(counts.committed)}, {"cwd", session.cwd}});
  return true;
}

}  // namespace tavik::tui::runner
