/*
 * Chains a turn's transcript entries: each one takes `last_entry_uuid` as its parent and then
 * becomes the parent of the next, so the order of the persist calls is the order of the chain.
 * Written entries gather in `written_entries`, which is taken whole either by the hand-over to the
 * session registry or, for a withdrawn turn, by the removal from the transcript file.
 */
#include "engine/executor/turn_record.hpp"

#include <chrono>
#include <utility>

#include "engine-core/query/transcript.hpp"
#include "platform/async/runtime.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::executor {
namespace {

namespace storage = tavik::session;

constexpr std::string_view kTarget = "tavik_engine::query::executor";

// The entry `uuid` of the turn's chain, under `parent`.
storage::TranscriptEntry chained(std::string kind, const std::string& uuid, json::Value value,
                                 const std::optional<std::string>& parent) {
  storage::TranscriptEntry entry = storage::TranscriptEntry::make(std::move(kind), std::move(value));
  entry.uuid = uuid;
  entry.parent_uuid = parent;
  return entry;
}

}  // namespace

std::string now_nanos_text() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives "0"; cast directly, the negative count would wrap to a huge
  // unsigned number.
  return std::to_string(nanos < 0 ? 0 : static_cast<unsigned long long>(nanos));
}

void TurnRecord::persist(std::string kind, std::string uuid, json::Value value, std::string_view warning,
                         std::optional<std::uint64_t> iteration) {
  written_entries.push_back(writer()->append(chained(std::move(kind), uuid, std::move(value), last_entry_uuid),
                                             storage::TranscriptWriteWarning{std::string(warning), std::string(kTarget),
                                                                             std::nullopt, iteration}));
  // Moved on only after the entry is built: set earlier, the entry would name itself as its
  // parent.
  last_entry_uuid = std::move(uuid);
}

void TurnRecord::persist_labelled(std::string kind, std::string uuid, json::Value value, std::string_view label) {
  transcript::persist_entry(*writer(), chained(std::move(kind), uuid, std::move(value), last_entry_uuid),
                            written_entries, label);
  last_entry_uuid = std::move(uuid);
}

std::shared_ptr<storage::TranscriptWriter> TurnRecord::writer() {
  if (!transcript_writer) {
    transcript_writer = std::make_shared<storage::TranscriptWriter>(sessions_root, request.cwd, request.session_id);
  }
  return transcript_writer;
}

async::Task<void> RecordedAnswers::wait_for(std::uint64_t answers) {
  for (;;) {
    // The epoch is read before the test, so a note made between the test and the wait counts as a
    // change since `seen`. With `count` 1 and `answers` 2 the loop waits, and tests again after
    // each wake; `answers` 0 returns at once.
    const auto seen = changed.epoch();
    if (done || count >= answers) co_return;
    co_await changed.wait(seen);
  }
}

async::Task<void> TurnRecord::settle_transcript() {
  // Without a writer nothing was persisted, and none is made just to settle it.
  if (transcript_writer) co_await transcript_writer->settle();
}

void TurnRecord::flush_batch(std::string uuid, std::string_view warning) {
  if (pending.blocks.empty()) return;
  // Leaves `pending` empty for the next batch. An empty batch has returned above, so it adds no
  // entry and leaves the chain where it was.
  auto batch = std::exchange(pending, {});
  persist("user", std::move(uuid), tool_result_batch_value(batch), warning);
}

std::string TurnRecord::uuid(std::string_view prefix, bool with_iteration) const {
  std::string id(prefix);
  id += request.session_id;
  id += '-';
  if (with_iteration) {
    id += std::to_string(iteration);
    id += '-';
  }
  id += now_nanos_text();
  return id;
}

bool TurnRecord::hand_over_entries() {
  // Without a registry this counts as success and the entries stay in the list; with one, the list
  // is emptied whatever the registry answers.
  if (written_entries.empty() || !sessions) return true;
  return sessions->append_transcript_entries(request.session_id, std::exchange(written_entries, {}));
}

async::Task<void> drop_withdrawn_entries(TurnRecord& turn) {
  if (turn.written_entries.empty()) co_return;
  std::vector<std::string> uuids;
  for (const auto& entry : std::exchange(turn.written_entries, {}))
    if (entry.uuid) uuids.push_back(*entry.uuid);
  // An append still queued could otherwise reach the file after the removal and bring its entry
  // back.
  co_await turn.settle_transcript();
  Status dropped = co_await async::blocking(
      [root = turn.sessions_root, cwd = turn.request.cwd, sid = turn.session_id(), uuids = std::move(uuids)] {
        return storage::drop_transcript_entries(root, cwd, sid, uuids);
      });
  if (!dropped) {
    log::warn(kTarget, "tavik-engine failed to take a withdrawn prompt out of the transcript",
              {{"session_id", turn.session_id()}, {"error", dropped.error().message()}});
  }
}

async::Task<void> TurnRecord::publish(protocol::SessionUpdate update) {
  if (request.publisher) co_await request.publisher->publish_update(request.session_id, std::move(update));
}

}  // namespace tavik::engine::executor
