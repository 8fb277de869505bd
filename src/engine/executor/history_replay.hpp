#pragma once
// How much of a session's stored conversation a turn replays to the model. A long history keeps
// its last 20 messages verbatim and has the older ones condensed without a model; when the
// session tracks its context window, the history is then fitted to what a request may hold
// (the window less the answer and a fixed reserve, capped by the compaction threshold). The
// stored transcript is never changed: the next turn replays it afresh.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "engine/executor/conversation_cache.hpp"
#include "engine-core/context/prune_layer.hpp"

namespace tavik::engine::executor {

// Below this many loaded messages nothing is condensed at the turn boundary.
inline constexpr std::size_t kReplayCompactFrom = 22;
// Messages kept verbatim at the turn boundary; the longest protected tail of the budgeting.
inline constexpr std::size_t kReplayKeep = 20;

struct ReplayInputs {
  std::string session_id;
  std::string model;
  std::uint32_t max_output_tokens = 0;
  std::optional<std::string> system;
  // The session's window table and context record; null: no budgeting by tokens.
  std::shared_ptr<context_prune::PruneState> prune;
};

// `loaded` keeps its older messages only as a condensed history reads them (a session's
// conversation cache keeps more than the last kReplayKeep + 1 messages whole).
std::vector<api::ModelMessage> replay_loaded_history(const LoadedConversation& loaded, const ReplayInputs& inputs);

}  // namespace tavik::engine::executor
