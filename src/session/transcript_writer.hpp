#pragma once
// One session's transcript appends, written in order on the blocking pool.
//
// `append` stamps the entry and queues its line at once, on the loop thread; the file is written
// and flushed to the device on the pool, every line queued meanwhile in the same write and flush.
// Lines land in the order they were appended, one batch at a time. `settle` waits until every
// line appended so far is written and flushed: a turn settles before anything that reads the
// file may run (its tools, its reply), so what was durable before still is then, while
// sessions working together flush side by side instead of each holding the loop thread for it.
//
// A write that fails is logged with the warning given for each of its entries; the entries stay
// as they were stamped, so the chain of the turn's entries never breaks (as a synchronous append
// that failed keeps them).
//
// Loop thread only; a writer ends its work even when nobody holds it any more, and lines still
// queued when the runtime goes away (the process ending mid-turn) are written as it goes.

#include <filesystem>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "session/transcript_entry.hpp"

namespace tavik::session {

// How a failed write of an entry is logged: `event` at warn under `target`, with the error, the
// session id, and `label` when one is given, else the entry's id.
struct TranscriptWriteWarning {
  std::string event;
  std::string target = "tavik::session::transcript";
  std::optional<std::string> label;
  // The query loop's iteration whose answer the entry records, logged beside the error.
  std::optional<std::uint64_t> iteration = std::nullopt;
};

class TranscriptWriter {
 public:
  TranscriptWriter(std::filesystem::path projects_root, std::string working_dir, std::string session_id);

  // Stamps the entry (its id and time when it has none) and queues its line; returns the entry
  // as it will be written. `warning` is logged, with the error and the entry's id, if the write
  // fails.
  TranscriptEntry append(const TranscriptEntry& entry, std::string warning);
  TranscriptEntry append(const TranscriptEntry& entry, TranscriptWriteWarning warning);

  // Waits until every line appended so far is written and flushed to the device.
  async::Task<void> settle();

 private:
  struct State;
  static async::Task<void> drain(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tavik::session
