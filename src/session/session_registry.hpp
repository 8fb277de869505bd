#pragma once
// SessionRegistry: the in-process table of the sessions one engine instance has open, shared by
// handle between the front end, the protocol handler and the turn executor.
//
// Callers never hold a reference into the table: every operation that returns a record returns a
// copy, and changes go through the targeted updates below. The large parts of a record (the
// transcript entries, the prompt history, the slash-command list) are shared, immutable handles:
// a copy costs the same for a long session as for a new one, and a handle a caller holds never
// changes under it (the registry copies the list before changing it while anyone else holds it).
// An id that is not registered is no error for an update: it returns false (or an empty result)
// and changes nothing.
//
// At most one prompt turn runs per session. begin_prompt_turn claims the session's turn slot and
// hands out the turn's handle (a process-unique turn id and the turn's InterruptSignal); the slot
// stays taken until end_prompt_turn. PromptTurnGuard ends its own turn when it goes out of scope,
// so a turn that fails or is abandoned cannot leave its session blocked for good.
//
// Thread safety: any thread may call anything. The session map and the active-turn table have
// one mutex each, never held together, never across I/O or waiting. Two calls are not atomic
// together: a session looked up may be gone by the next update.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/prompt_executor.hpp"
#include "session/entry_shapes.hpp"
#include "session/rpc_error.hpp"
#include "session/stored_entry.hpp"
#include "session/transcript_entry.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/json/json.hpp"
#include "protocol/content_block.hpp"
#include "protocol/session_offers.hpp"

namespace tavik::session {

using SlashCommandList = std::shared_ptr<const std::vector<protocol::SlashCommand>>;
// The transcript in its in-memory form (stored_entry.hpp): each entry's object as text.
using TranscriptHandle = std::shared_ptr<const std::vector<session::StoredEntry>>;
using PromptHistoryHandle = std::shared_ptr<const std::vector<protocol::acp::ContentBlock>>;

// The only ways to make the lists of a record: the registry changes a list in place when it holds
// the only handle, so the vector behind a handle must not be a const object.
inline TranscriptHandle make_transcript_handle(std::vector<session::StoredEntry> entries = {}) {
  return std::make_shared<std::vector<session::StoredEntry>>(std::move(entries));
}
inline PromptHistoryHandle make_prompt_history_handle(std::vector<protocol::acp::ContentBlock> blocks = {}) {
  return std::make_shared<std::vector<protocol::acp::ContentBlock>>(std::move(blocks));
}

// How full the session's context window is, as the engine last measured it: the tokens the
// conversation takes (the provider's count after a request, or the estimate after a compaction)
// and the window of the session's model. Front ends show what is left from it.
struct ContextUsage {
  std::uint32_t used_tokens = 0;
  std::uint32_t window_tokens = 0;

  friend bool operator==(const ContextUsage&, const ContextUsage&) = default;
};

// The session's usage totals (`UsageTotals`, prompt_executor.hpp): over its model requests in this
// process, each count summed once per finished request.

// One open session. (The registry's summary copies name every field but the transcript and the
// prompt history: a new field goes there too.)
struct SessionState {
  std::string session_id;
  std::string cwd;
  std::string permission_mode = "default";  // the `permissions` configuration option's value
  std::optional<std::string> mode;          // "normal" or "coordinator"
  std::optional<std::string> title;
  // The title is a name the user gave the session: a title generated for it later does not
  // replace it. Kept in this process only; the stored title is the same field either way.
  bool title_chosen = false;
  // The client's `mcpServers` entries as it sent them (validated by the dispatcher); kept and
  // handed on unread.
  std::vector<json::Value> mcp_servers;
  SlashCommandList available_commands = std::make_shared<const std::vector<protocol::SlashCommand>>();
  // every accepted prompt's blocks, in order
  PromptHistoryHandle prompt_history = make_prompt_history_handle();
  TranscriptHandle transcript_entries = make_transcript_handle();
  std::chrono::system_clock::time_point updated_at;
  // None until the session's first model request in this process.
  std::optional<ContextUsage> context_usage;
  UsageTotals usage;

  // Reminder and plan bookkeeping of the engine's per-turn session control.
  std::optional<std::uint64_t> last_plan_reminder_turn;
  std::optional<std::uint64_t> last_task_tool_turn;
  std::optional<std::uint64_t> last_task_reminder_turn;
  std::vector<std::string> announced_skills;
  std::optional<std::string> last_announced_date;
  std::optional<std::string> pending_plan_implementation;
  std::optional<std::string> approved_plan;
  std::uint64_t plan_reminder_count = 0;  // saturates
  bool plan_exit_notice_pending = false;
  bool plan_reentry_notice_pending = false;
};

// The running turn of a session: its id (unique in the process) and its cancellation signal.
struct ActivePromptTurn {
  std::uint64_t turn_id = 0;
  async::InterruptSignal interrupt;
};

struct PromptTurnStart {
  SessionState session;  // the record as the turn began, without its transcript entries and prompt history
  ActivePromptTurn turn;
};

// "sess-" + nanoseconds since the epoch + "-" + counter, both in lowercase hexadecimal.
std::string make_session_id(std::uint64_t nanos_since_epoch, std::uint64_t counter);

// What plan bookkeeping a change of the permission mode from `old_mode` to `new_mode` implies.
void apply_permission_mode_change(SessionState& state, std::string_view old_mode, std::string_view new_mode);

// The working directory for a new, loaded or listed session: `requested` when not empty, else the
// process's current directory (lossy text). Fails with -32603 "failed to resolve default cwd: ...".
RpcResult<std::string> resolve_cwd(std::string_view requested);

class SessionRegistry {
 public:
  SessionRegistry() = default;
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  SessionState create_session(std::string cwd, std::vector<json::Value> mcp_servers);
  // Puts a record made elsewhere (a session loaded from disk) under its id, replacing any.
  // `shapes`: of its transcript's entries as loaded (entry_shapes.hpp), kept until taken.
  void insert_session(SessionState state, std::shared_ptr<EntryShapes> shapes = nullptr);
  std::optional<SessionState> lookup_session(std::string_view id) const;
  // The session's transcript as it stands: a handle that later appends leave untouched.
  TranscriptHandle transcript(std::string_view id) const;
  // Single fields, for callers that ask often (the title at every turn, the permission mode at
  // every permission question).
  std::optional<std::string> title(std::string_view id) const;
  std::optional<std::string> permission_mode(std::string_view id) const;
  std::optional<SessionState> remove_session(std::string_view id);
  std::vector<std::string> session_ids() const;
  // The session's queue of input typed while its turn runs (session/queued_input.hpp), made at
  // the first ask and dropped with the session; null for an unknown id.
  SharedQueuedInput queued_input(std::string_view id);
  // Calls `fn` with the session's transcript entries under the session-map lock, without copying
  // them (a long session's transcript is large and a turn reads it at every start); false for an
  // unknown id. `fn` must be quick and must not call back into the registry.
  template <class Fn>
  bool read_transcript_entries(std::string_view id, Fn&& fn) const {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    std::forward<Fn>(fn)(static_cast<const std::vector<session::StoredEntry>&>(*it->second.transcript_entries));
    return true;
  }
  // Something a reader derived from the session's transcript and keeps with the session: the
  // engine keeps the conversation it converted, so that a later turn converts only the entries
  // appended since. The registry never looks inside; it drops the value when the transcript is
  // replaced (or the session loaded again) and with the session. Null when there is none or for
  // an unknown id; setting it for an unknown id is false.
  std::shared_ptr<void> transcript_derived(std::string_view id) const;
  bool set_transcript_derived(std::string_view id, std::shared_ptr<void> value);
  // The shapes of the transcript's entries as the session was loaded (entry_shapes.hpp; each
  // one's entry is its place in the transcript), handed over once: the engine's conversation
  // reads them instead of the older entries. Null when taken already, when the transcript was
  // replaced since, or for a session that was not loaded.
  std::shared_ptr<EntryShapes> take_loaded_shapes(std::string_view id);
  // Copies of every record in id order, with empty transcript entries and prompt history (listing
  // needs neither).
  std::vector<SessionState> session_summaries() const;
  // For a registered id: takes `cwd` when it is not empty and `mcp_servers` always, and returns a
  // copy of the record with empty transcript entries and prompt history; nothing (and no change)
  // for an unknown id.
  std::optional<SessionState> reopen_session(std::string_view id, std::string_view cwd,
                                             const std::vector<json::Value>& mcp_servers);

  // Claims the session's turn slot. Unknown id: -32602 "Session not found: <id>". A turn already
  // running: -32600 "Session already has an active prompt turn" (the running turn is untouched).
  RpcResult<PromptTurnStart> begin_prompt_turn(std::string_view id);
  // Frees the session's turn slot, whichever turn holds it.
  void end_prompt_turn(std::string_view id);
  // Frees the slot only when `turn_id` still holds it (a late end of an old turn is ignored).
  bool end_prompt_turn(std::string_view id, std::uint64_t turn_id);
  std::optional<ActivePromptTurn> active_prompt_turn(std::string_view id) const;
  // Raises the running turn's signal; false when the session has no running turn.
  bool cancel_prompt_turn(std::string_view id) const;

  bool set_session_mode(std::string_view id, std::string_view mode);
  bool set_config_value(std::string_view id, std::string value);
  bool set_title(std::string_view id, std::string title);
  // The title the user chose (/rename): set and marked as chosen (false: no such session).
  bool name_session(std::string_view id, std::string title);
  bool title_chosen(std::string_view id) const;
  // Written by the engine as a turn goes; read by the front ends' status displays.
  bool set_context_usage(std::string_view id, ContextUsage usage);
  std::optional<ContextUsage> context_usage(std::string_view id) const;
  // Adds one finished model request's counts to the session's (false: no such session).
  bool add_usage(std::string_view id, const UsageTotals& more);
  std::optional<UsageTotals> usage(std::string_view id) const;
  bool set_available_commands(std::string_view id, std::vector<protocol::SlashCommand> commands);
  bool append_prompt_blocks(std::string_view id, std::vector<protocol::acp::ContentBlock> blocks);
  bool append_transcript_entries(std::string_view id, std::vector<session::TranscriptEntry> entries);
  bool replace_transcript_entries(std::string_view id, std::vector<session::TranscriptEntry> entries);
  bool set_last_announced_date(std::string_view id, std::string date);
  std::vector<std::string> add_announced_skills(std::string_view id, const std::vector<std::string>& names);
  bool set_pending_plan_implementation(std::string_view id, std::string plan);
  std::optional<std::string> take_pending_plan_implementation(std::string_view id);
  bool set_approved_plan(std::string_view id, std::string plan);
  bool clear_plan_exit_notice(std::string_view id);
  bool clear_plan_reentry_notice(std::string_view id);
  bool record_plan_reminder(std::string_view id, std::uint64_t turn_index);
  bool record_task_tool_use(std::string_view id, std::uint64_t turn_index);
  bool record_task_reminder(std::string_view id, std::uint64_t turn_index);

  // The protocol server's initialize flag: true for the one call that set it.
  bool mark_initialized() {
    bool expected = false;
    return initialized_.compare_exchange_strong(expected, true);
  }
  bool initialized() const { return initialized_.load(); }

 private:
  template <class Fn>
  bool update(std::string_view id, Fn&& fn);

  std::atomic<std::uint64_t> next_session_number_{0};
  std::atomic<std::uint64_t> next_turn_id_{1};
  std::atomic<bool> initialized_{false};
  mutable std::mutex sessions_mutex_;
  std::map<std::string, SessionState, std::less<>> sessions_;
  std::map<std::string, SharedQueuedInput, std::less<>> queued_inputs_;  // under sessions_mutex_
  std::map<std::string, std::shared_ptr<void>, std::less<>> derived_;    // under sessions_mutex_
  std::map<std::string, std::shared_ptr<EntryShapes>, std::less<>> loaded_shapes_;  // under sessions_mutex_
  mutable std::mutex active_mutex_;
  std::map<std::string, ActivePromptTurn, std::less<>> active_prompts_;
};

// Ends its turn (and only its own) when destroyed, unless released first.
class PromptTurnGuard {
 public:
  PromptTurnGuard(SessionRegistry& registry, std::string session_id, std::uint64_t turn_id)
      : registry_(&registry), session_id_(std::move(session_id)), turn_id_(turn_id) {}
  PromptTurnGuard(PromptTurnGuard&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)),
        session_id_(std::move(other.session_id_)),
        turn_id_(other.turn_id_) {}
  PromptTurnGuard& operator=(PromptTurnGuard&&) = delete;
  PromptTurnGuard(const PromptTurnGuard&) = delete;
  PromptTurnGuard& operator=(const PromptTurnGuard&) = delete;
  ~PromptTurnGuard() { end(); }

  void end() {
    if (registry_ != nullptr) std::exchange(registry_, nullptr)->end_prompt_turn(session_id_, turn_id_);
  }

 private:
  SessionRegistry* registry_;
  std::string session_id_;
  std::uint64_t turn_id_;
};

}  // namespace tavik::session
