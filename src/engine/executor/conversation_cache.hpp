#pragma once
// The conversation a session's stored transcript replays to the model, kept with the session so
// that a turn converts only the entries appended since the turn before.
//
// The result is what transcript_to_api_messages gives for the same entries (replay after the
// last compaction boundary, pairing repaired), built piece by piece: the repair of a piece that
// ends just before an assistant message is final, because a tool call's results are looked for
// only in the user messages up to the next assistant message. The last piece (the latest
// assistant message and what follows it) stays open: it is kept as converted and repaired anew
// each time, since the next entries may still answer its calls. Results that answer a call
// outside their own stretch are dropped by the piecewise repair even where they follow an
// assistant message without calls (the repair of the whole list let those through, and the
// provider then refused the request).
//
// A list that is not the one read last time extended (another transcript, a shorter one, a
// different entry where the last one read was) is converted afresh. The registry drops the cache
// whenever it replaces or reloads the transcript. Many new entries (a session just loaded) are
// converted on several threads.
//
// Thread safety: any thread may call; calls are serialised. The list returned is never changed
// afterwards: while a caller still holds it, the next call builds a new one.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "engine/context/tool_call_tally.hpp"
#include "session/session_registry.hpp"
#include "session/stored_entry.hpp"

namespace tavik::engine::executor {

using ReplayConversation = std::shared_ptr<const std::vector<api::ModelMessage>>;

class ConversationCache {
 public:
  // The conversation of `entries`, the session's transcript as it stands.
  ReplayConversation conversation(const std::vector<session::StoredEntry>& entries);

  // The tool calls of messages [0, end) of `list`, the conversation the last call gave, counted
  // as the conversation grew so that a later turn pays only for what is new. Nothing when `list`
  // is not that conversation (another call gave a newer one), or when [0, end) reaches into its
  // open piece or stops short of what was counted already: the caller counts afresh then.
  std::optional<context_prune::ToolCallCounts> tool_calls_before(const std::vector<api::ModelMessage>& list,
                                                                 std::size_t end);

  // How many entries the last call read (for tests and logs).
  std::size_t entries_read() const;

 private:
  void start_over();

  mutable std::mutex mutex_;
  std::size_t taken_ = 0;                 // entries read so far
  std::optional<std::string> last_uuid_;  // the uuid of the last of them
  std::shared_ptr<std::vector<api::ModelMessage>> messages_;
  std::size_t settled_ = 0;                   // messages_[0, settled_): pieces repaired for good
  std::vector<api::ModelMessage> open_tail_;  // the open piece, as converted
  context_prune::ToolCallTally tally_;        // of messages_[0, tallied_), all settled
  std::size_t tallied_ = 0;
};

// The session's cache, kept in the registry (made at the first ask); null for an unknown session.
std::shared_ptr<ConversationCache> conversation_cache(session::SessionRegistry& registry, std::string_view session_id);

// Converts entries [begin, end) to messages, in order (the stored text of each "user" and
// "assistant" entry parsed and converted; the others skipped). Large stretches go to several
// threads.
std::vector<api::ModelMessage> convert_stored_entries(const std::vector<session::StoredEntry>& entries,
                                                      std::size_t begin, std::size_t end);

}  // namespace tavik::engine::executor
