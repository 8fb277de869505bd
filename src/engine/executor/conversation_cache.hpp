#pragma once
// The conversation a session's stored transcript replays to the model, kept with the session so
// that a turn converts only the entries appended since the turn before.
//
// The messages are what transcript_to_api_messages gives for the same entries (replay after the
// last compaction boundary, pairing repaired), built piece by piece: the repair of a piece that
// ends just before an assistant message is final, because a tool call's results are looked for
// only in the user messages up to the next assistant message. The last piece (the latest
// assistant message and what follows it) stays open: it is kept as converted and repaired anew
// each time, since the next entries may still answer its calls. Results that answer a call
// outside their own stretch are dropped by the piecewise repair even where they follow an
// assistant message without calls (the repair of the whole list let those through, and the
// provider then refused the request).
//
// Only the latest messages are kept whole. A turn sends the last twenty as they are and the
// older ones condensed (the user's latest texts within a budget, a count of the tool calls, the
// last thing the assistant said), so of the older messages the cache keeps just that, taken from
// each message as it leaves the kept stretch. A long session then holds its conversation once
// (the registry's stored text), not a second time converted, and a session just loaded is
// converted a stretch at a time.
//
// A session just loaded reads only its latest entries whole: as many as hold everything those
// kept texts of the older messages come from (most sessions: a few thousand entries). The older
// entries are read for their shape alone (which messages, their tool calls and results), which is
// all the count and the tally need: straight from the stored text into small records
// (entry_shapes.hpp), never into a tree or a message, except for the few whose stretch goes on
// into the latest entries. A session loaded from its file comes with those records, read as the
// store checked each line (give_loaded_shapes()), so that its first call reads only the latest
// entries' text. Where the latest entries do not hold those texts, all are converted whole.
//
// A list that is not the one read last time extended (another transcript, a shorter one, a
// different entry where the last one read was) is converted afresh. The registry drops the cache
// whenever it replaces or reloads the transcript. Many new entries (a session just loaded) are
// converted on several threads.
//
// Thread safety: any thread may call; calls are serialised. The conversation returned is never
// changed afterwards: while a caller still holds it, the next call builds a new one.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/request.hpp"
#include "engine/executor/entry_shapes.hpp"
#include "engine-core/context/tool_call_tally.hpp"
#include "session/session_registry.hpp"
#include "session/stored_entry.hpp"

namespace tavik::engine::executor {

// What is kept of the messages before the latest ones.
struct EarlierMessages {
  std::size_t count = 0;
  std::shared_ptr<const context_prune::ToolCallTally> calls;  // their tool calls; null: none counted
  std::vector<std::string> user_texts;         // context_prune::recent_user_texts of them
  std::optional<std::string> assistant_text;  // context_prune::last_assistant_text of them
  std::string title_text;                     // session_title::conversation_text of them
};

// A session's conversation: messages [0, earlier.count) as kept above, then `recent` whole.
struct LoadedConversation {
  EarlierMessages earlier;
  std::vector<api::ModelMessage> recent;

  std::size_t size() const { return earlier.count + recent.size(); }
  bool empty() const { return size() == 0; }
  // The last message; only when `recent` is not empty (it holds the latest ones whenever there are any).
  const api::ModelMessage& back() const { return recent.back(); }
  // The tool calls of messages [0, end), end >= earlier.count.
  context_prune::ToolCallCounts tool_calls_before(std::size_t end) const;

  // A conversation held whole.
  static LoadedConversation whole(std::vector<api::ModelMessage> messages);
};

using ReplayConversation = std::shared_ptr<const LoadedConversation>;

// The latest messages a cache keeps whole unless told otherwise, and at least: more than a turn
// sends as they are, with the call before them.
inline constexpr std::size_t kConversationKept = 64;
inline constexpr std::size_t kConversationKeptAtLeast = 24;

struct TallyHandoff;

class ConversationCache {
 public:
  // `kept`: this many of the latest settled messages stay whole (never fewer than
  // kConversationKeptAtLeast).
  explicit ConversationCache(std::size_t kept = kConversationKept)
      : kept_(kept < kConversationKeptAtLeast ? kConversationKeptAtLeast : kept) {}

  // The conversation of `entries`, the session's transcript as it stands. `read_whole`, when
  // given, gets how many entries this call converted whole (entries_read_whole() may already tell
  // of a later call).
  ReplayConversation conversation(const std::vector<session::StoredEntry>& entries,
                                  std::size_t* read_whole = nullptr);

  // The shapes of the entries as the session was loaded (session/entry_shapes.hpp: each one's
  // entry its place in the list the first call is given), read with them: the first call reads
  // the older entries' shapes from here rather than from the entries. Left unread and dropped
  // when that call converts everything whole, or when the list outgrew them.
  void give_loaded_shapes(std::shared_ptr<EntryShapes> shapes);

  // How many entries the calls so far read (for tests and logs).
  std::size_t entries_read() const;
  // Of the entries the last call read, how many it converted whole (the others it read for
  // their shape only).
  std::size_t entries_read_whole() const;

 private:
  // conversation() within the lock; `hand_back`: whether the allocator should be told to hand
  // back what the conversion freed; `leftovers` gets what it read with, to be let go of out of
  // the lock.
  ReplayConversation convert(const std::vector<session::StoredEntry>& entries, bool& hand_back,
                             std::size_t* read_whole, std::shared_ptr<void>& leftovers);
  void start_over();
  void settle(std::vector<api::ModelMessage>& pending, const EntryShapes& shapes, std::size_t& shapes_from,
              std::size_t shapes_to, RepairedAhead& ahead);
  context_prune::ToolCallTally& own_tally();
  void tally_joined(std::shared_ptr<const JoinedShapes> part);
  void let_go_of_older(LoadedConversation& conversation);

  const std::size_t kept_;
  mutable std::mutex mutex_;
  std::size_t taken_ = 0;                 // entries read so far
  std::size_t read_whole_ = 0;            // of those the last call read, converted whole
  std::optional<std::string> last_uuid_;  // the uuid of the last of them
  std::shared_ptr<LoadedConversation> current_;
  std::size_t settled_ = 0;                   // messages [0, settled_): pieces repaired for good
  std::vector<api::ModelMessage> open_tail_;  // the open piece, as converted
  std::shared_ptr<context_prune::ToolCallTally> tally_;  // of the earlier messages
  std::jthread* tallying_ = nullptr;  // adding to tally_ beside the settling, during conversation()
  TallyHandoff* handoff_ = nullptr;   // what else tallying_ adds after the stretches it was given
  std::shared_ptr<EntryShapes> loaded_;  // give_loaded_shapes(), until the first call
};

// The session's cache, kept in the registry (made at the first ask, given the shapes the session
// was loaded with); null for an unknown session.
std::shared_ptr<ConversationCache> conversation_cache(session::SessionRegistry& registry, std::string_view session_id);

// Converts entries [begin, end) to messages, in order (the stored text of each "user" and
// "assistant" entry parsed and converted; the others skipped). Large stretches go to several
// threads.
std::vector<api::ModelMessage> convert_stored_entries(const std::vector<session::StoredEntry>& entries,
                                                      std::size_t begin, std::size_t end);

}  // namespace tavik::engine::executor
