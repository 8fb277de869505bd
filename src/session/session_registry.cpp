/*
 * Keeps the open sessions in memory and answers with copies or shared handles, so callers work
 * without a lock. A session enters through create_session or insert_session and must be present
 * before a prompt turn, a queued input or a derived value can be attached to it. The records and
 * the side maps keyed by the same ids share sessions_mutex_, while running turns sit under
 * active_mutex_; no method here holds both. Changes to a record mostly go through update, which
 * reports an unknown id as false. Long lists are shared by handle and copied only when a change
 * would be seen through another handle.
 */
#include "session/session_registry.hpp"

#include "session/queued_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::session {

namespace {

std::uint64_t now_nanos() {
  // A clock set before 1970 gives a negative count; it becomes 0, since the cast to unsigned would
  // turn it into a huge number.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string hex(std::uint64_t value) {
  // 64 bits need at most 16 hex digits, plus the terminating zero. There is no padding: 255 gives
  // "ff", 0 gives "0".
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace

// The counter keeps ids apart when two sessions are made in the same clock tick. With 255 and 16
// the id is "sess-ff-10".
std::string make_session_id(std::uint64_t nanos_since_epoch, std::uint64_t counter) {
  return "sess-" + hex(nanos_since_epoch) + "-" + hex(counter);
}

// Only entering or leaving "plan" changes anything; a move between two other modes, or to the same
// mode, leaves the notices alone. The caller stores the mode itself.
void apply_permission_mode_change(SessionState& state, std::string_view old_mode, std::string_view new_mode) {
  if (old_mode == new_mode) return;
  if (new_mode == "plan") {
    // Entering withdraws an exit notice not yet delivered and the plan approved earlier. The
    // re-entry flag set by the last exit is left standing, so it is still there during this new
    // stay until clear_plan_reentry_notice.
    state.plan_exit_notice_pending = false;
    state.approved_plan.reset();
  } else if (old_mode == "plan") {
    // Leaving arms both notices at once: one for the exit just made, one for a possible return.
    // The reminder count and turn start afresh, so a later stay in plan mode does not inherit
    // them. An approved plan survives this step.
    state.plan_exit_notice_pending = true;
    state.plan_reentry_notice_pending = true;
    state.plan_reminder_count = 0;
    state.last_plan_reminder_turn.reset();
  }
}

// A requested path is returned exactly as given: it is not checked for existence or made absolute.
// Only an empty one asks the system for the current directory.
RpcResult<std::string> resolve_cwd(std::string_view requested) {
  if (!requested.empty()) return std::string(requested);
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd ends the path with a zero byte; without the cut the string would keep the rest of
      // the buffer. "/tmp" leaves 4 characters of the 4096.
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return text::to_valid_utf8(buffer);
    }
    // ERANGE means the path did not fit, so the buffer doubles (4096, 8192, ...) and the call is
    // repeated. Other errors, such as a deleted current directory, would not go away by retrying.
    if (errno != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  return JsonRpcError{rpc_code::kInternalError, "failed to resolve default cwd: " + fs::os_error_text(errno),
                      std::nullopt};
}

// Runs `fn` on the record with sessions_mutex_ held, so `fn` must be short and must not call
// registry methods that take the same lock. What `fn` returns is ignored; false means that the id
// is unknown and `fn` did not run.
template <class Fn>
bool SessionRegistry::update(std::string_view id, Fn&& fn) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  fn(it->second);
  return true;
}

SessionState SessionRegistry::create_session(std::string cwd, std::vector<json::Value> mcp_servers) {
  const std::uint64_t number = next_session_number_.fetch_add(1);
  SessionState state;
  state.session_id = make_session_id(now_nanos(), number);
  state.cwd = std::move(cwd);
  state.mcp_servers = std::move(mcp_servers);
  state.updated_at = std::chrono::system_clock::now();
  {
    // The id, the time and the record are made before the lock is taken. The map gets a copy, and
    // the caller's record does not follow later changes.
    std::lock_guard lock(sessions_mutex_);
    sessions_.insert_or_assign(state.session_id, state);
  }
  return state;
}

void SessionRegistry::insert_session(SessionState state, std::shared_ptr<EntryShapes> shapes) {
  // Locals are destroyed in reverse order, so these two must be declared before the lock guard to
  // outlive it.
  std::shared_ptr<void> dropped;  // freed after the lock is given back
  std::shared_ptr<EntryShapes> dropped_shapes;
  std::lock_guard lock(sessions_mutex_);
  // Copied, not moved: the map's key and the record both need the id, and `state` is moved into
  // the map below.
  std::string id = state.session_id;
  // A value derived from the previous transcript, or shapes read with it, would not match the new
  // entries, so both go before the record is replaced. A queued input under this id is kept.
  if (auto derived = derived_.find(id); derived != derived_.end()) {
    dropped = std::move(derived->second);
    derived_.erase(derived);
  }
  if (auto loaded = loaded_shapes_.find(id); loaded != loaded_shapes_.end()) {
    dropped_shapes = std::move(loaded->second);
    loaded_shapes_.erase(loaded);
  }
  if (shapes) loaded_shapes_.insert_or_assign(id, std::move(shapes));
  sessions_.insert_or_assign(std::move(id), std::move(state));
}

// The copy includes the handles to the transcript and the prompt history. While it lives, the next
// append to either list has to copy that list first, so short-lived use is cheaper.
std::optional<SessionState> SessionRegistry::lookup_session(std::string_view id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

TranscriptHandle SessionRegistry::transcript(std::string_view id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  // Null stands for an unknown id, but also for a session that has no list yet.
  if (it == sessions_.end()) return nullptr;
  return it->second.transcript_entries;
}

std::optional<std::string> SessionRegistry::title(std::string_view id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  // An untitled session gives the same empty answer as an unknown one.
  if (it == sessions_.end()) return std::nullopt;
  return it->second.title;
}

std::optional<std::string> SessionRegistry::permission_mode(std::string_view id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.permission_mode;
}

std::optional<SessionState> SessionRegistry::remove_session(std::string_view id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  SessionState state = std::move(it->second);
  sessions_.erase(it);
  // The side maps are cleared under the same lock as the record, so nothing is left behind for a
  // later session with this id. A running turn is not ended here: its entry stays until
  // end_prompt_turn.
  if (auto queued = queued_inputs_.find(id); queued != queued_inputs_.end()) queued_inputs_.erase(queued);
  if (auto derived = derived_.find(id); derived != derived_.end()) derived_.erase(derived);
  if (auto loaded = loaded_shapes_.find(id); loaded != loaded_shapes_.end()) loaded_shapes_.erase(loaded);
  return state;
}

std::shared_ptr<void> SessionRegistry::transcript_derived(std::string_view id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = derived_.find(id);
  return it == derived_.end() ? nullptr : it->second;
}

// Hands the shapes over once: a second call gives null until insert_session stores new ones.
std::shared_ptr<EntryShapes> SessionRegistry::take_loaded_shapes(std::string_view id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = loaded_shapes_.find(id);
  if (it == loaded_shapes_.end()) return nullptr;
  std::shared_ptr<EntryShapes> taken = std::move(it->second);
  loaded_shapes_.erase(it);
  return taken;
}

bool SessionRegistry::set_transcript_derived(std::string_view id, std::shared_ptr<void> value) {
  std::lock_guard lock(sessions_mutex_);
  // Without this check a value finished after its session was removed would stay in the map with
  // no record beside it. Appending entries does not drop a stored value, so its user must allow
  // for a transcript that has grown since.
  if (sessions_.find(id) == sessions_.end()) return false;
  derived_.insert_or_assign(std::string(id), std::move(value));
  return true;
}

SharedQueuedInput SessionRegistry::queued_input(std::string_view id) {
  std::lock_guard lock(sessions_mutex_);
  if (sessions_.find(id) == sessions_.end()) return nullptr;
  auto it = queued_inputs_.find(id);
  // Made on first request; later callers share the same object. Someone still holding it after
  // remove_session keeps it alive, but a session put back under that id gets a new one.
  if (it == queued_inputs_.end()) it = queued_inputs_.emplace(std::string(id), std::make_shared<QueuedInput>()).first;
  return it->second;
}

std::vector<std::string> SessionRegistry::session_ids() const {
  std::lock_guard lock(sessions_mutex_);
  std::vector<std::string> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, _] : sessions_) ids.push_back(id);
  return ids;
}

namespace {

// The list behind `handle`, ready to change: the same one when the registry holds the only
// handle, else a copy, so that a handle given out earlier keeps what it saw. Lists are made as
// mutable vectors (the make_* helpers of the header and the copies here), so changing one
// through its const handle is sound.
template <class T>
std::vector<T>& writable(std::shared_ptr<const std::vector<T>>& handle) {
  // Callers hold the sessions lock, so no one can take a new handle from the record between this
  // test and the change. If a reader holds the list, the count is 2 and it is copied; the record
  // then owns the copy alone, and the next append works in place.
  if (!handle || handle.use_count() != 1) {
    handle = std::make_shared<std::vector<T>>(handle ? *handle : std::vector<T>{});
  }
  return const_cast<std::vector<T>&>(*handle);
}

// A copy of every field but the transcript entries and the prompt history.
SessionState summary_of(const SessionState& state) {
  // Fields are copied by name, so a new field of SessionState is missing from summaries and turn
  // starts until it is added here.
  SessionState copy;
  copy.session_id = state.session_id;
  copy.cwd = state.cwd;
  copy.permission_mode = state.permission_mode;
  copy.mode = state.mode;
  copy.title = state.title;
  copy.title_chosen = state.title_chosen;
  copy.mcp_servers = state.mcp_servers;
  copy.available_commands = state.available_commands;
  copy.updated_at = state.updated_at;
  copy.context_usage = state.context_usage;
  copy.usage = state.usage;
  copy.last_plan_reminder_turn = state.last_plan_reminder_turn;
  copy.last_task_tool_turn = state.last_task_tool_turn;
  copy.last_task_reminder_turn = state.last_task_reminder_turn;
  copy.announced_skills = state.announced_skills;
  copy.last_announced_date = state.last_announced_date;
  copy.pending_plan_implementation = state.pending_plan_implementation;
  copy.approved_plan = state.approved_plan;
  copy.plan_reminder_count = state.plan_reminder_count;
  copy.plan_exit_notice_pending = state.plan_exit_notice_pending;
  copy.plan_reentry_notice_pending = state.plan_reentry_notice_pending;
  return copy;
}

}  // namespace

std::vector<SessionState> SessionRegistry::session_summaries() const {
  std::lock_guard lock(sessions_mutex_);
  std::vector<SessionState> out;
  out.reserve(sessions_.size());
  for (const auto& [id, state] : sessions_) out.push_back(summary_of(state));
  return out;
}

std::optional<SessionState> SessionRegistry::reopen_session(std::string_view id, std::string_view cwd,
                                                            const std::vector<json::Value>& mcp_servers) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  // An empty answer tells load_session that the session is not open and has to be read from disk.
  if (it == sessions_.end()) return std::nullopt;
  if (!cwd.empty()) it->second.cwd = std::string(cwd);
  // Unlike the directory, the server list is replaced even by an empty one.
  it->second.mcp_servers = mcp_servers;
  return summary_of(it->second);
}

// The record handed out leaves out the transcript entries and the prompt history: the turn's
// start lives as long as the turn, and a handle held that long would make the registry copy a
// long session's whole transcript to append the turn's own entries at its end.
RpcResult<PromptTurnStart> SessionRegistry::begin_prompt_turn(std::string_view id) {
  std::optional<SessionState> state;
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto it = sessions_.find(id); it != sessions_.end()) state = summary_of(it->second);
  }
  if (!state) {
    return JsonRpcError{rpc_code::kInvalidParams, "Session not found: " + std::string(id), std::nullopt};
  }
  ActivePromptTurn turn;
  // Taken before the check for a running turn, so a refused call uses up a number. Gaps do no
  // harm, as ids are only compared for equality.
  turn.turn_id = next_turn_id_.fetch_add(1);
  {
    std::lock_guard lock(active_mutex_);
    // The test and the insertion share one lock, so of two simultaneous calls for a session only
    // one gets the turn.
    if (active_prompts_.find(id) != active_prompts_.end()) {
      return JsonRpcError{rpc_code::kInvalidRequest, "Session already has an active prompt turn", std::nullopt};
    }
    active_prompts_.emplace(std::string(id), turn);
  }
  return PromptTurnStart{std::move(*state), std::move(turn)};
}

// Ends whatever turn is running; with none it does nothing.
void SessionRegistry::end_prompt_turn(std::string_view id) {
  std::lock_guard lock(active_mutex_);
  if (auto it = active_prompts_.find(id); it != active_prompts_.end()) active_prompts_.erase(it);
}

bool SessionRegistry::end_prompt_turn(std::string_view id, std::uint64_t turn_id) {
  std::lock_guard lock(active_mutex_);
  auto it = active_prompts_.find(id);
  // Keeps a late finisher from ending its successor: if turn 7 was ended and turn 8 has begun,
  // ending 7 gives false and 8 stays active.
  if (it == active_prompts_.end() || it->second.turn_id != turn_id) return false;
  active_prompts_.erase(it);
  return true;
}

std::optional<ActivePromptTurn> SessionRegistry::active_prompt_turn(std::string_view id) const {
  std::lock_guard lock(active_mutex_);
  auto it = active_prompts_.find(id);
  if (it == active_prompts_.end()) return std::nullopt;
  return it->second;
}

// Only signals: the entry stays and the session counts as busy until the turn is ended. The
// interrupt is raised on a copy of the entry, so copies must share one signal.
bool SessionRegistry::cancel_prompt_turn(std::string_view id) const {
  auto turn = active_prompt_turn(id);
  if (!turn) return false;
  turn->interrupt.raise();  // outside the lock: raising wakes waiters
  return true;
}

bool SessionRegistry::set_session_mode(std::string_view id, std::string_view mode) {
  // False can thus mean a refused mode as well as an unknown id. Only the record in memory
  // changes; write_session_mode stores the mode on disk.
  if (mode != "normal" && mode != "coordinator") return false;
  return update(id, [&](SessionState& s) { s.mode = std::string(mode); });
}

bool SessionRegistry::set_config_value(std::string_view id, std::string value) {
  return update(id, [&](SessionState& s) {
    // `value` is moved from here, so the next line reads the new mode from the record. Setting the
    // current mode again changes no notice.
    std::string old = std::exchange(s.permission_mode, std::move(value));
    apply_permission_mode_change(s, old, s.permission_mode);
  });
}

// Overwrites a title set by name_session too and leaves title_chosen as it was, so a caller that
// wants to respect a chosen title must ask first.
bool SessionRegistry::set_title(std::string_view id, std::string title) {
  return update(id, [&](SessionState& s) { s.title = std::move(title); });
}

bool SessionRegistry::name_session(std::string_view id, std::string title) {
  return update(id, [&](SessionState& s) {
    s.title = std::move(title);
    s.title_chosen = true;
  });
}

bool SessionRegistry::title_chosen(std::string_view id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  return it != sessions_.end() && it->second.title_chosen;
}

bool SessionRegistry::set_context_usage(std::string_view id, ContextUsage usage) {
  return update(id, [&](SessionState& s) { s.context_usage = usage; });
}

std::optional<ContextUsage> SessionRegistry::context_usage(std::string_view id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.context_usage;
}

bool SessionRegistry::add_usage(std::string_view id, const UsageTotals& more) {
  return update(id, [&](SessionState& s) { accumulate_usage(s.usage, more); });
}

std::optional<UsageTotals> SessionRegistry::usage(std::string_view id) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.usage;
}

bool SessionRegistry::set_available_commands(std::string_view id, std::vector<protocol::SlashCommand> commands) {
  // Built before the lock and swapped in whole: copies of the record taken earlier keep the old
  // list.
  auto list = std::make_shared<const std::vector<protocol::SlashCommand>>(std::move(commands));
  return update(id, [&](SessionState& s) { s.available_commands = std::move(list); });
}

bool SessionRegistry::append_prompt_blocks(std::string_view id, std::vector<protocol::acp::ContentBlock> blocks) {
  return update(id, [&](SessionState& s) {
    auto& history = writable(s.prompt_history);
    for (auto& b : blocks) history.push_back(std::move(b));
  });
}

bool SessionRegistry::append_transcript_entries(std::string_view id, std::vector<session::TranscriptEntry> entries) {
  // Derived values and loaded shapes stay in place, unlike in replace_transcript_entries, since
  // the existing entries are unchanged.
  std::vector<StoredEntry> stored = to_stored_entries(std::move(entries));  // outside the lock
  return update(id, [&](SessionState& s) {
    auto& transcript = writable(s.transcript_entries);
    for (auto& e : stored) transcript.push_back(std::move(e));
  });
}

bool SessionRegistry::replace_transcript_entries(std::string_view id, std::vector<session::TranscriptEntry> entries) {
  // Made as a mutable vector because writable later casts the const away to append in place.
  auto replaced = std::make_shared<std::vector<StoredEntry>>(to_stored_entries(std::move(entries)));
  // Declared outside the lambda because update's lock ends with update; locals of the lambda would
  // be freed while it is held.
  std::shared_ptr<void> dropped;  // freed after the lock is given back
  std::shared_ptr<EntryShapes> dropped_shapes;
  return update(id, [&](SessionState& s) {
    s.transcript_entries = std::move(replaced);
    if (auto derived = derived_.find(id); derived != derived_.end()) {
      dropped = std::move(derived->second);
      derived_.erase(derived);
    }
    if (auto loaded = loaded_shapes_.find(id); loaded != loaded_shapes_.end()) {
      dropped_shapes = std::move(loaded->second);
      loaded_shapes_.erase(loaded);
    }
  });
}

bool SessionRegistry::set_last_announced_date(std::string_view id, std::string date) {
  return update(id, [&](SessionState& s) { s.last_announced_date = std::move(date); });
}

std::vector<std::string> SessionRegistry::add_announced_skills(std::string_view id,
                                                               const std::vector<std::string>& names) {
  std::vector<std::string> added;
  update(id, [&](SessionState& s) {
    for (const auto& name : names) {
      // Checking the record also catches repeats within `names`: with "a" stored, the names b, a,
      // b add and return only "b". An unknown id returns an empty list, just as when nothing is
      // new.
      if (std::find(s.announced_skills.begin(), s.announced_skills.end(), name) != s.announced_skills.end()) continue;
      s.announced_skills.push_back(name);
      added.push_back(name);
    }
  });
  return added;
}

bool SessionRegistry::set_pending_plan_implementation(std::string_view id, std::string plan) {
  return update(id, [&](SessionState& s) { s.pending_plan_implementation = std::move(plan); });
}

std::optional<std::string> SessionRegistry::take_pending_plan_implementation(std::string_view id) {
  std::optional<std::string> taken;
  // Reading and clearing happen under one lock, so of two callers only one receives the plan.
  update(id, [&](SessionState& s) { taken = std::exchange(s.pending_plan_implementation, std::nullopt); });
  return taken;
}

bool SessionRegistry::set_approved_plan(std::string_view id, std::string plan) {
  return update(id, [&](SessionState& s) { s.approved_plan = std::move(plan); });
}

bool SessionRegistry::clear_plan_exit_notice(std::string_view id) {
  return update(id, [&](SessionState& s) {
    // The approved plan goes together with the notice, so it has to be read before this call.
    s.plan_exit_notice_pending = false;
    s.approved_plan.reset();
  });
}

bool SessionRegistry::clear_plan_reentry_notice(std::string_view id) {
  return update(id, [&](SessionState& s) { s.plan_reentry_notice_pending = false; });
}

bool SessionRegistry::record_plan_reminder(std::string_view id, std::uint64_t turn_index) {
  return update(id, [&](SessionState& s) {
    // Stops at the maximum: wrapping to 0 would look as if no reminder had been given. Leaving
    // plan mode resets the count.
    if (s.plan_reminder_count != std::numeric_limits<std::uint64_t>::max()) ++s.plan_reminder_count;
    s.last_plan_reminder_turn = turn_index;
  });
}

// Kept apart from the turn of the last task reminder, so the two can be compared; changes of
// permission mode touch neither.
bool SessionRegistry::record_task_tool_use(std::string_view id, std::uint64_t turn_index) {
  return update(id, [&](SessionState& s) { s.last_task_tool_turn = turn_index; });
}

bool SessionRegistry::record_task_reminder(std::string_view id, std::uint64_t turn_index) {
  return update(id, [&](SessionState& s) { s.last_task_reminder_turn = turn_index; });
}

}  // namespace tavik::session
