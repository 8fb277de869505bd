#pragma once
// What one prompt turn keeps while it runs: the chain of transcript entries it writes, the tool
// results owed to the next batch, and the publishing state of its stream and tool calls.
//
// Transcript writes never fail a turn: a failed append is logged and the entry still joins the
// chain and the turn's list, so the chain never breaks. The entries are written in order on the
// blocking pool; the turn settles them before its tools run and before its reply.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/client.hpp"
#include "platform/async/condition.hpp"
#include "session/prompt_executor.hpp"
#include "session/session_registry.hpp"
#include "session/transcript_file.hpp"
#include "session/transcript_writer.hpp"
#include "engine/executor/finished_calls.hpp"
#include "engine-core/permission/channel_broker.hpp"
#include "engine/executor/turn_updates.hpp"
#include "engine-core/query/stream.hpp"
#include "protocol/session_offers.hpp"

namespace tavik::engine::executor {

// Nanoseconds since the epoch, as the tail of entry ids.
std::string now_nanos_text();

// How far the turn has recorded the query's answers. The query task runs ahead of the turn that
// records its events, so its tools ask this before they start; it outlives the turn, since a
// query task may end after the turn stopped following it.
struct RecordedAnswers {
  std::uint64_t count = 0;
  bool done = false;  // no further event of the query is recorded
  async::Condition changed;

  void note_recorded() {
    ++count;
    changed.notify_all();
  }
  void note_done() {
    done = true;
    changed.notify_all();
  }
  // Until the first `answers` answers are recorded, or no more will be.
  async::Task<void> wait_for(std::uint64_t answers);
};

struct TurnRecord {
  TurnRecord(std::filesystem::path root, std::shared_ptr<session::SessionRegistry> registry,
             session::PromptTurnRequest r)
      : sessions_root(std::move(root)), sessions(std::move(registry)), request(std::move(r)) {}

  std::filesystem::path sessions_root;
  std::shared_ptr<session::SessionRegistry> sessions;  // optional
  session::PromptTurnRequest request;
  // The session's own model client (its response chaining and pruning record are the session's).
  std::shared_ptr<api::ModelClient> client;
  // Whether the turn runs as a coordinator, fixed when it starts.
  bool coordinator_mode = false;

  std::optional<std::string> last_entry_uuid;
  std::vector<tavik::session::TranscriptEntry> written_entries;
  // Made at the first entry; the session's appends of this turn, in order.
  std::shared_ptr<tavik::session::TranscriptWriter> transcript_writer;
  PendingToolResults pending;
  // The answers recorded so far; their count is the turn's number of assistant messages.
  std::shared_ptr<RecordedAnswers> recorded_answers = std::make_shared<RecordedAnswers>();
  std::uint64_t iteration = 0;
  // Every finished request's usage so far, for the turn's outcome.
  session::UsageTotals usage;
  stream::StreamPublishState stream_state;
  // The turn's copy of the front end's channel broker; the questions its calls raise are relayed
  // through the turn and handed to it. Null when the turn asks another way.
  std::shared_ptr<permissions::ChannelPermissionBroker> channel_broker;
  // The queued messages this turn recorded: one arriving twice is recorded once.
  std::unordered_set<std::string> seen_queued_uuids;
  // The front end's configuration options for a given permission mode of the session (see
  // TurnExecutorOptions::config_options); null: a mode a tool sets is not announced.
  std::function<std::vector<protocol::ConfigOption>(std::string_view permission_mode)> config_options;

  const std::string& session_id() const { return request.session_id; }

  // Appends one entry and moves the chain on to it. The line is queued for the transcript file.
  // `iteration`: of the query loop, for an assistant answer's entry (its failed write names it).
  void persist(std::string kind, std::string uuid, json::Value value, std::string_view warning,
               std::optional<std::uint64_t> iteration = std::nullopt);
  // The same for the entries the transcript module names (the prompt, the durable runtime
  // context, an answered question, a skill invocation's pair): a failed write is logged with
  // `label` (transcript::persist_entry).
  void persist_labelled(std::string kind, std::string uuid, json::Value value, std::string_view label);

  // Waits until every entry persisted so far is written and flushed to the device.
  async::Task<void> settle_transcript();

  // The writer of the turn's entries, made when first asked for.
  std::shared_ptr<tavik::session::TranscriptWriter> writer();

  // Writes the tool results received since the last batch as one user entry.
  void flush_batch(std::string uuid, std::string_view warning);

  // "<prefix><session>-[<iteration>-]<nanos>".
  std::string uuid(std::string_view prefix, bool with_iteration) const;

  // Hands the turn's entries to the session's in-memory record, so the next turn chains onto
  // the last of them. False when the registry does not know the session.
  bool hand_over_entries();

  async::Task<void> publish(protocol::SessionUpdate update);
};

// Takes what a withdrawn turn wrote (still in `written_entries`, never handed over) out of the
// session's transcript file, on the blocking pool, once the writer has settled. A failure is
// logged: the prompt then stays on file, as it did before.
async::Task<void> drop_withdrawn_entries(TurnRecord& turn);

}  // namespace tavik::engine::executor
