#include "engine-core/context/prune_layer.hpp"

#include <algorithm>
#include <cstdint>

#include "api/openai/request_body.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::context_prune {
namespace {

constexpr std::string_view kTarget = "tavik_api::context_prune";

SweepRequest decode_sweep(std::int32_t queued) {
  if (queued == 0) return SweepRequest::none();
  if (queued == -1) return SweepRequest::all();
  return SweepRequest::at_most(static_cast<std::uint32_t>(queued));
}

void log_outcome(const PruneCounts& counts, std::size_t original, std::size_t pruned, PruneLevel level) {
  if (!log::enabled(log::Level::Debug, kTarget)) return;
  const bool content = counts.cleared != 0 || counts.thinking != 0;
  if (content) {
    log::debug(kTarget, "tavik-api context-prune: outbound content pruned",
               {{"cleared", std::to_string(counts.cleared)}, {"thinking", std::to_string(counts.thinking)}});
  }
  if (content || pruned < original || counts.errors != 0) {
    log::debug(kTarget, "tavik-api context-prune: messages reduced",
               {{"original", std::to_string(original)},
                {"pruned", std::to_string(pruned)},
                {"removed", std::to_string(original - pruned)},
                {"cleared", std::to_string(counts.cleared)},
                {"thinking", std::to_string(counts.thinking)},
                {"deduped", std::to_string(counts.deduped)},
                {"errors", std::to_string(counts.errors)},
                {"truncated", std::to_string(counts.truncated)},
                {"level", prune_level_label(level)}});
  }
}

}  // namespace

void SharedPruneStats::add(const PruneCounts& counts) {
  cleared_.fetch_add(counts.cleared);
  deduped_.fetch_add(counts.deduped);
  errors_.fetch_add(counts.errors);
  thinking_.fetch_add(counts.thinking);
  truncated_.fetch_add(counts.truncated);
}

api::PruneStats SharedPruneStats::snapshot() const {
  return api::PruneStats{requests_.load(), cleared_.load(),  deduped_.load(),
                         errors_.load(),   thinking_.load(), truncated_.load()};
}

std::shared_ptr<PruneState> new_prune_state(PruneLevel level, std::uint32_t window, ModelWindows windows) {
  auto state = std::make_shared<PruneState>();
  state->level = std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(level));
  state->stats = std::make_shared<SharedPruneStats>();
  state->context = std::make_shared<ContextState>(window);
  state->windows = std::make_shared<const ModelWindows>(std::move(windows));
  state->sweep = std::make_shared<std::atomic<std::int32_t>>(0);
  state->default_window = window;
  return state;
}

std::shared_ptr<PruneState> fork_prune_state(const PruneState& state) {
  auto forked = std::make_shared<PruneState>();
  forked->level = state.level;
  forked->stats = std::make_shared<SharedPruneStats>();
  forked->context = state.context ? std::make_shared<ContextState>(state.default_window, *state.context)
                                  : std::make_shared<ContextState>(state.default_window);
  forked->windows = state.windows;
  forked->sweep = std::make_shared<std::atomic<std::int32_t>>(0);
  forked->default_window = state.default_window;
  return forked;
}

PruneLevel read_level(const PruneState& state) { return prune_level_from_byte(state.level->load()); }

void set_level(const PruneState& state, PruneLevel level) { state.level->store(static_cast<std::uint8_t>(level)); }

std::int32_t take_queued_sweep(const PruneState& state) { return state.sweep->exchange(0); }

void queue_sweep(const PruneState& state, SweepRequest sweep) {
  std::int32_t cell = 0;
  if (sweep.kind == SweepRequest::Kind::All) cell = -1;
  if (sweep.kind == SweepRequest::Kind::AtMost && sweep.limit > 0) {
    cell = static_cast<std::int32_t>(std::min<std::uint32_t>(sweep.limit, INT32_MAX));
  }
  state.sweep->store(cell);
}

ContextPruneLayer::ContextPruneLayer(std::shared_ptr<api::ModelClient> inner, std::shared_ptr<PruneState> state,
                                     PruneConfig config)
    : ForwardingClient(std::move(inner)), state_(std::move(state)), config_(config) {}

async::Task<api::ModelResult<api::ModelStream>> ContextPruneLayer::stream(api::ModelRequest request) const {
  const PruneLevel level = read_level(*state_);
  lookup_by_name(*state_->windows, state_->default_window, *state_->context, request.model);
  state_->stats->count_request();
  // A pending /compact is never taken here: side requests (the session title, a hook's prompt,
  // a memory extraction) go through this layer too, often ahead of the turn, and taking it then
  // threw the user's request away after it was reported as placed. The turn's query loop takes
  // it before its own first request. A queued sweep is left to the same loop for the same reason:
  // taken here, the title request (which carries no tool results) used it up and the user's
  // conversation was never swept. The loop hands what it took in the request, so every attempt
  // of that request is swept alike.
  const SweepRequest sweep = decode_sweep(request.tool_result_sweep);
  if (level != PruneLevel::Off || sweep.requested()) {
    // The request is this attempt's own copy, so it is pruned in place.
    const std::size_t original = request.messages.size();
    const PruneCounts counts = prune_in_place(inner()->name(), config_, request.messages, level, sweep,
                                              api::openai::is_deepseek_model(request.model));
    state_->stats->add(counts);
    log_outcome(counts, original, request.messages.size(), level);
  }
  co_return co_await inner()->stream(std::move(request));
}

void ContextPruneLayer::reset_session_state() const {
  state_->context->record_usage(0, UsageSource::Server);
  ForwardingClient::reset_session_state();
}

std::shared_ptr<api::ModelClient> ContextPruneLayer::rewrap(std::shared_ptr<api::ModelClient> derived_inner) const {
  return std::make_shared<ContextPruneLayer>(std::move(derived_inner), fork_prune_state(*state_), config_);
}

}  // namespace tavik::engine::context_prune
