// The pruning layer between a chain's retry layer and the next client, its shared state, and the
// context state it keeps.
#include "engine-core/context/prune_layer.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"

namespace tavik::engine::context_prune {
namespace {

using api::ModelMessage;
using api::ModelRole;
namespace block = api::block;

// The next client of the chain: records what reaches it and answers with an error (the layer
// passes answers through untouched, so no stream is needed).
struct Record {
  std::vector<api::ModelRequest> requests;
  int resets = 0;
};

class RecordingClient final : public api::ModelClient {
 public:
  explicit RecordingClient(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  std::string_view name() const override { return "riradidud"; }
  async::Task<api::ModelResult<api::ModelStream>> stream(api::ModelRequest request) const override {
    record_->requests.push_back(std::move(request));
    co_return api::ModelClientError::permanent("recorded");
  }
  std::shared_ptr<api::ModelClient> fork_session() const override { return std::make_shared<RecordingClient>(record_); }
  std::shared_ptr<api::ModelClient> with_prompt_cache_key(std::optional<std::string>) const override { return nullptr; }
  std::shared_ptr<api::PruneState> prune_state() const override { return nullptr; }
  bool uses_chatgpt_backend() const override { return false; }
  bool request_scoped_transient_context() const override { return false; }
  bool supports_forced_tool_choice() const override { return true; }
  void reset_session_state() const override { ++record_->resets; }
  void close_connection() const override {}
  void invalidate_previous_response() const override {}

 private:
  std::shared_ptr<Record> record_;
};

// Ten results in one user message, answered calls before it.
api::ModelRequest request_with_results(std::string model = "verado-zodiro-4-6") {
  api::ModelRequest request;
  request.model = std::move(model);
  ModelMessage calls{ModelRole::Assistant, {}};
  ModelMessage results{ModelRole::User, {}};
  for (int i = 0; i < 10; ++i) {
    const std::string id = "t" + std::to_string(i);
    calls.content.push_back(block::ToolUse{id, "Bash", json::Value{{"command", id}}});
    results.content.push_back(block::ToolResult{id, "output " + id, false});
  }
  request.messages = {std::move(calls), std::move(results)};
  return request;
}

std::vector<std::string> cleared_ids(const api::ModelRequest& request) {
  std::vector<std::string> out;
  for (const auto& m : request.messages) {
    for (const auto& b : m.content) {
      const auto* r = std::get_if<block::ToolResult>(&b);
      if (r && is_cleared(*r)) out.push_back(r->tool_use_id);
    }
  }
  return out;
}

struct LayerFixture {
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::shared_ptr<PruneState> state;
  std::shared_ptr<ContextPruneLayer> layer;
  async::Runtime rt;

  explicit LayerFixture(PruneLevel level, ModelWindows windows = {}) {
    state = new_prune_state(level, 200000, std::move(windows));
    layer = std::make_shared<ContextPruneLayer>(std::make_shared<RecordingClient>(record), state, PruneConfig{});
  }
  void send(api::ModelRequest request) {
    auto result = rt.block_on(layer->stream(std::move(request)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), api::ModelClientError::permanent("recorded").display());
  }
};

// The layer sweeps what its request carries. A queued sweep waits in its cell for the turn's loop
// to take it: a request that does not carry it (the session title's) leaves it there.
TEST(ContextPruneLayer, OffPassesRequestsThroughAndSweepsWhatTheRequestCarries) {
  LayerFixture f(PruneLevel::Off);
  queue_sweep(*f.state, SweepRequest::at_most(2));
  f.send(request_with_results());
  ASSERT_EQ(f.record->requests.size(), 1u);
  EXPECT_TRUE(cleared_ids(f.record->requests[0]).empty());
  EXPECT_EQ(api::to_string(f.state->stats->snapshot()), api::to_string(api::PruneStats{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f.state->sweep->load(), 2) << "a request that was not handed the sweep used it up";

  auto swept = request_with_results();
  swept.tool_result_sweep = take_queued_sweep(*f.state);
  EXPECT_EQ(f.state->sweep->load(), 0);
  f.send(swept);
  f.send(swept);  // a retried attempt is swept alike
  EXPECT_EQ(cleared_ids(f.record->requests[1]), (std::vector<std::string>{"t8", "t9"}));
  EXPECT_EQ(cleared_ids(f.record->requests[2]), (std::vector<std::string>{"t8", "t9"}));
  f.send(request_with_results());
  EXPECT_TRUE(cleared_ids(f.record->requests[3]).empty());
  const auto stats = f.state->stats->snapshot();
  EXPECT_EQ(stats.requests_seen, 4u);
  EXPECT_EQ(stats.tool_results_cleared, 4u);

  queue_sweep(*f.state, SweepRequest::all());
  auto all = request_with_results();
  all.tool_result_sweep = take_queued_sweep(*f.state);
  f.send(all);
  EXPECT_EQ(cleared_ids(f.record->requests[4]).size(), 10u);
  EXPECT_EQ(f.state->stats->snapshot().tool_results_cleared, 14u);
}

TEST(ContextPruneLayer, EveryAttemptIsPrunedAndCounted) {
  LayerFixture f(PruneLevel::Conservative);
  // 30 messages: with the defaults the first 6 are older than 12 turns.
  api::ModelRequest request;
  request.model = "verado-zodiro-4-6";
  for (int i = 0; i < 15; ++i) {
    const std::string id = "t" + std::to_string(i);
    request.messages.push_back(
        {ModelRole::Assistant, {block::Thinking{"hm", "s"}, block::ToolUse{id, "Grep", json::Value{{"pattern", id}}}}});
    request.messages.push_back({ModelRole::User, {block::ToolResult{id, "found " + id, false}}});
  }
  f.send(request);
  f.send(request);  // a retry sends the unpruned request again
  for (const auto& sent : f.record->requests) {
    EXPECT_EQ(cleared_ids(sent), (std::vector<std::string>{"t0", "t1", "t2"}));
    EXPECT_EQ(sent.messages[0].content.size(), 1u);  // thinking gone from old assistant messages
  }
  const auto stats = f.state->stats->snapshot();
  EXPECT_EQ(stats.requests_seen, 2u);
  EXPECT_EQ(stats.tool_results_cleared, 6u);
  EXPECT_EQ(stats.thinking_cleared, 6u);
}

TEST(ContextPruneLayer, FollowsTheModelWindowAndLeavesCompactionToTheEngine) {
  LayerFixture f(PruneLevel::Off, ModelWindows{{"verado-big", 500000}});
  f.state->context->request_manual_compact("keep the plan");
  f.send(request_with_results("  verado-big "));
  EXPECT_EQ(f.state->context->context_window(), 500000u);
  EXPECT_EQ(f.state->context->threshold(), 100000u);
  f.send(request_with_results("verado-other"));
  EXPECT_EQ(f.state->context->context_window(), 200000u);
  EXPECT_EQ(f.state->context->threshold(), 144000u);
  // Requests passing through leave the /compact request whole for the query loop to take.
  auto taken = f.state->context->take_manual_compact();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, std::optional<std::string>("keep the plan"));
}

TEST(ContextPruneLayer, ForksShareTheLevelOnly) {
  LayerFixture f(PruneLevel::Conservative, ModelWindows{{"verado-big", 500000}});
  f.send(request_with_results("verado-big"));
  auto fork = f.layer->fork_session();
  ASSERT_TRUE(fork);
  auto forked = fork->prune_state();
  ASSERT_TRUE(forked);
  EXPECT_NE(forked, f.state);
  EXPECT_EQ(forked->stats->snapshot().requests_seen, 0u);
  EXPECT_EQ(forked->context->context_window(), 200000u);
  EXPECT_EQ(forked->windows, f.state->windows);
  set_level(*f.state, PruneLevel::Aggressive);
  EXPECT_EQ(read_level(*forked), PruneLevel::Aggressive);
  queue_sweep(*f.state, SweepRequest::all());
  EXPECT_EQ(forked->sweep->load(), 0);
  EXPECT_FALSE(f.layer->with_prompt_cache_key("k"));  // no keyed copy below, none here

  f.state->context->record_usage(1234, UsageSource::Estimated);
  f.layer->reset_session_state();
  EXPECT_EQ(f.state->context->usage(), 0u);
  EXPECT_EQ(f.state->context->usage_source(), UsageSource::Server);
  EXPECT_EQ(f.record->resets, 1);
}

TEST(ContextPruneLayer, StoredLevelBytesAndNames) {
  EXPECT_EQ(prune_level_from_byte(0), PruneLevel::Off);
  EXPECT_EQ(prune_level_from_byte(1), PruneLevel::Conservative);
  EXPECT_EQ(prune_level_from_byte(2), PruneLevel::Aggressive);
  EXPECT_EQ(prune_level_from_byte(200), PruneLevel::Aggressive);
  EXPECT_EQ(prune_level_name(PruneLevel::Conservative), "conservative");
  EXPECT_EQ(prune_level_label(PruneLevel::Off), "Off");
}

TEST(ContextState, ThresholdsAndStatus) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> thresholds = {
      {0, 0}, {20000, 16000}, {20001, 0}, {200000, 144000}, {400000, 304000}, {400001, 1}, {1000000, 600000}};
  for (auto [window, threshold] : thresholds) EXPECT_EQ(compaction_threshold(window), threshold) << window;
  // With the fixed part of the requests measured (10820 tokens: a system prompt and the built-in
  // tools): a small window's threshold stays above it, the answer's room and 60 % of what is left,
  // so the history is kept until the window fills; a window whose own figure leaves a summary's
  // room above them keeps that figure.
  struct Row {
    std::uint32_t window, fixed, threshold;
  };
  const Row raised[] = {{16384, 10820, 15358}, {30000, 10820, 23528},  {32768, 10820, 25188},
                        {200000, 10820, 144000}, {8000, 10820, 12820}, {30000, 0, 8000},
                        {1000000, 10820, 600000}, {450000, 10820, 50000}, {400001, 10820, 245528}};
  for (const Row& r : raised) EXPECT_EQ(compaction_threshold(r.window, r.fixed), r.threshold) << r.window << "/" << r.fixed;

  ContextState state(200000);
  state.record_usage(50000, UsageSource::Server);
  EXPECT_EQ(status_label(state),
            "Context window: 200000 tokens\nCurrent usage:  50000 tokens (25%, source: server)\n"
            "Auto-compact:   on (threshold: 144000 tokens)");
  ContextState small(30000);
  EXPECT_EQ(small.threshold(), 8000u);
  small.note_fixed_tokens(10820);
  EXPECT_NE(status_label(small).find("(threshold: 23528 tokens)"), std::string::npos) << status_label(small);
  // The same window keeps a threshold set by other means; a new one recomputes it.
  state.set_threshold(7);
  state.refresh_window(200000);
  EXPECT_EQ(state.threshold(), 7u);
  state.refresh_window(0);
  state.set_auto_compact(false);
  EXPECT_EQ(status_label(state),
            "Context window: 0 tokens\nCurrent usage:  50000 tokens (0%, source: server)\n"
            "Auto-compact:   off (threshold: 0 tokens)");
}

TEST(ContextState, ManualCompactionIsTakenOnce) {
  ContextState state(1000);
  EXPECT_FALSE(state.take_manual_compact());
  state.request_manual_compact("   \n");
  auto blank = state.take_manual_compact();
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);

  state.request_manual_compact("  focus on tests ");
  state.request_manual_compact(std::nullopt);  // the later request replaces the instructions
  auto taken = state.take_manual_compact();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);

  state.request_manual_compact(" focus on tests ");
  taken = state.take_manual_compact();
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ(**taken, "focus on tests");
  EXPECT_FALSE(state.take_manual_compact());
}

}  // namespace
}  // namespace tavik::engine::context_prune
