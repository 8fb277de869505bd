#pragma once
// The context-prune layer of the model client chain, and the shared pruning state it hands out.
//
// The layer sits inside the retry layer, so every attempt of every request is pruned afresh
// (prune.hpp) before it reaches the provider; the session's own history is never changed. On
// each request it reads the level, makes the context state follow the request's model window,
// counts the request, prunes (with the sweep the request carries), adds the counts to the
// statistics and logs what was removed (target tavik_api::context_prune). A manual compaction
// request and a queued sweep are left for the turn's query loop: side requests (the session
// title, a hook's prompt) go through the same layer and must not use them up.
//
// PruneState is the set of shared handles through which the engine and the user's commands
// reach the layer: the level (shared with every layer forked from this one, so a change made
// anywhere applies to all), the statistics, the context state, the per-model windows and the
// sweep cell (the last three belong to one layer). Several requests may run through one layer at
// once: counters are atomic adds and a queued sweep is taken with an atomic swap, so exactly one
// turn's request performs it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/client.hpp"
#include "api/prune_stats.hpp"
#include "engine-core/context/context_state.hpp"
#include "engine-core/context/prune.hpp"
#include "engine-core/context/prune_level.hpp"

namespace tavik::engine::context_prune {

// The layer's counters, added to atomically; `snapshot` reads them into the plain record.
class SharedPruneStats {
 public:
  void count_request() { requests_.fetch_add(1); }
  void add(const PruneCounts& counts);
  api::PruneStats snapshot() const;

 private:
  std::atomic<std::uint32_t> requests_{0};
  std::atomic<std::uint32_t> cleared_{0};
  std::atomic<std::uint32_t> deduped_{0};
  std::atomic<std::uint32_t> errors_{0};
  std::atomic<std::uint32_t> thinking_{0};
  std::atomic<std::uint32_t> truncated_{0};
};

}  // namespace tavik::engine::context_prune

namespace tavik::api {

struct PruneState {
  std::shared_ptr<std::atomic<std::uint8_t>> level;
  std::shared_ptr<engine::context_prune::SharedPruneStats> stats;
  std::shared_ptr<engine::context_prune::ContextState> context;
  std::shared_ptr<const engine::context_prune::ModelWindows> windows;
  // A queued sweep: -1 every result, n > 0 at most n results, 0 none. Taken by one turn's request.
  std::shared_ptr<std::atomic<std::int32_t>> sweep;
  std::uint32_t default_window = 0;
};

}  // namespace tavik::api

namespace tavik::engine::context_prune {

using PruneState = api::PruneState;

// Level as given, zero statistics, a context state for `window`, `windows` as the per-model table.
std::shared_ptr<PruneState> new_prune_state(PruneLevel level, std::uint32_t window, ModelWindows windows = {});
// Shares the level and the window table; fresh statistics, context state (default window) and sweep cell.
std::shared_ptr<PruneState> fork_prune_state(const PruneState& state);

PruneLevel read_level(const PruneState& state);
void set_level(const PruneState& state, PruneLevel level);
// Queues a sweep for the session turn's next request; a later one replaces it.
void queue_sweep(const PruneState& state, SweepRequest sweep);
// Takes the queued sweep (leaving none), in the encoding of ModelRequest::tool_result_sweep.
std::int32_t take_queued_sweep(const PruneState& state);

class ContextPruneLayer final : public api::ForwardingClient {
 public:
  ContextPruneLayer(std::shared_ptr<api::ModelClient> inner, std::shared_ptr<PruneState> state, PruneConfig config);

  async::Task<api::ModelResult<api::ModelStream>> stream(api::ModelRequest request) const override;
  std::shared_ptr<PruneState> prune_state() const override { return state_; }
  void reset_session_state() const override;

  const PruneConfig& config() const { return config_; }

 protected:
  std::shared_ptr<api::ModelClient> rewrap(std::shared_ptr<api::ModelClient> derived_inner) const override;

 private:
  std::shared_ptr<PruneState> state_;
  PruneConfig config_;
};

}  // namespace tavik::engine::context_prune
