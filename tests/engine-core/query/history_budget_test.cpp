// Fitting a history to a token budget by condensing its older part.
#include "engine-core/query/history_budget.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
namespace cm = tavik::engine::context_manager;

api::ModelMessage user_text(std::string t) { return {api::ModelRole::User, {api::block::Text{std::move(t)}}}; }
api::ModelMessage assistant_text(std::string t) {
  return {api::ModelRole::Assistant, {api::block::Text{std::move(t)}}};
}
std::string text_of(const api::ModelMessage& m) { return std::get<api::block::Text>(m.content.at(0)).text; }

// n messages, short user prompts and assistant answers of about `bytes` bytes alternating, each
// text unique.
std::vector<api::ModelMessage> history(std::size_t n, std::size_t bytes) {
  std::vector<api::ModelMessage> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text = "prompt " + std::to_string(i);
    out.push_back(i % 2 == 0 ? user_text(std::move(text)) : assistant_text(text + " " + std::string(bytes, 'x')));
  }
  return out;
}

// What a replayed history may fill: the whole window but the answer's room, 3000 tokens or a
// quarter of a window under 12000; the compaction threshold is the query loop's to act on.
TEST(HistoryBudget, AReplayFillsTheWindowButTheAnswersRoom) {
  const struct {
    std::uint32_t window, fit;
  } cases[] = {{200000, 197000}, {32000, 29000}, {16384, 13384}, {12000, 9000}, {8000, 6000}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(cm::window_fit_tokens(c.window), c.fit) << c.window;
}

TEST(HistoryBudget, SystemTextCostsItsQuarterRoundedUp) {
  EXPECT_EQ(cm::history_estimate(std::string(10, 's'), {}), 3u);
  EXPECT_EQ(cm::history_estimate(std::nullopt, {}), 0u);
  EXPECT_EQ(cm::history_estimate(std::nullopt, {user_text("abcd")}), 4u + 1u);
}

TEST(HistoryBudget, AHistoryThatFitsOrHasOneMessageIsLeftAlone) {
  for (const auto& [messages, target] : std::vector<std::pair<std::vector<api::ModelMessage>, std::uint32_t>>{
           {history(30, 40), 100000}, {history(1, 400000), 10}, {{}, 0}}) {
    auto out = cm::estimate_request_tokens(messages, std::nullopt, target, 20, 1);
    EXPECT_FALSE(out.changed());
    EXPECT_EQ(out.messages.size(), messages.size());
    EXPECT_EQ(out.before_tokens, out.after_tokens);
  }
}

TEST(HistoryBudget, KeepsTheLongestRecentTailThatFits) {
  const auto messages = history(40, 4000);  // about 1000 tokens each
  auto out = cm::estimate_request_tokens(messages, std::nullopt, 6000, 20, 1);
  ASSERT_TRUE(out.changed());
  EXPECT_LE(out.after_tokens, 6000u);
  EXPECT_EQ(out.before_messages, 40u);
  EXPECT_EQ(out.after_messages, out.messages.size());
  // The tail is the original's, verbatim, and one message longer would not have fitted.
  const std::size_t tail = [&] {
    std::size_t k = 0;
    while (k < out.messages.size() &&
           text_of(out.messages[out.messages.size() - 1 - k]) == text_of(messages[messages.size() - 1 - k]))
      ++k;
    return k;
  }();
  EXPECT_GE(tail, 4u);
  EXPECT_LT(tail, 20u);
  auto longer = cm::estimate_request_tokens(messages, std::nullopt, out.after_tokens + 3000, 20, 1);
  EXPECT_GT(longer.after_messages, out.after_messages);
  // The condensed part names the messages it replaced.
  bool noted = false;
  for (const auto& m : out.messages) noted |= text_of(m).starts_with("[CONTEXT COMPACTION: ");
  EXPECT_TRUE(noted);
}

TEST(HistoryBudget, WhenNothingFitsTheCheapestCondensingWins) {
  const auto messages = history(30, 4000);
  auto out = cm::estimate_request_tokens(messages, std::nullopt, 10, 20, 2);
  ASSERT_TRUE(out.changed());
  EXPECT_GT(out.after_tokens, 10u);
  EXPECT_LT(out.after_tokens, out.before_tokens);
  EXPECT_EQ(text_of(out.messages.back()), text_of(messages.back()));
  EXPECT_EQ(text_of(out.messages[out.messages.size() - 2]), text_of(messages[messages.size() - 2]));

  // Two small messages: condensing the first costs more than it saves, so the input stays.
  const std::vector<api::ModelMessage> small = {user_text("hello there"), assistant_text(std::string(4000, 'y'))};
  auto kept = cm::estimate_request_tokens(small, std::nullopt, 10, 20, 1);
  EXPECT_FALSE(kept.changed());
  EXPECT_EQ(kept.after_tokens, kept.before_tokens);
  EXPECT_EQ(kept.messages.size(), 2u);
}

}  // namespace

namespace {

TEST(HistoryBudget, UserTextJoinsAUserTailOrStartsAMessage) {
  struct Case {
    const char* name;
    std::vector<api::ModelMessage> history;
    std::size_t messages, blocks_in_last;
  };
  const std::vector<Case> cases = {
      {"empty history", {}, 1, 1},
      {"after an answer", {user_text("q"), assistant_text("a")}, 3, 1},
      {"after a prompt", {user_text("q")}, 1, 2},
  };
  for (auto c : cases) {
    cm::push_user_text(c.history, "note");
    ASSERT_EQ(c.history.size(), c.messages) << c.name;
    EXPECT_EQ(c.history.back().role, api::ModelRole::User) << c.name;
    ASSERT_EQ(c.history.back().content.size(), c.blocks_in_last) << c.name;
    EXPECT_EQ(std::get<api::block::Text>(c.history.back().content.back()).text, "note") << c.name;
  }
}

// The provider's count stands for the conversation it measured; only later messages are
// estimated, and a baseline the conversation no longer reaches is ignored.
TEST(HistoryBudget, RecomputedUsageStartsFromTheProvidersCount) {
  namespace cp = tavik::engine::context_prune;
  const std::vector<api::ModelMessage> three = {user_text(std::string(40, 'u')), assistant_text(std::string(80, 'a')),
                                                user_text(std::string(4, 'q'))};
  // 4 + 10, 4 + 20, 4 + 1 tokens; a 10-byte system text costs 3.
  struct Case {
    const char* name;
    std::optional<std::string> system;
    std::optional<cm::UsageBaseline> baseline;
    std::uint32_t usage;
  };
  const std::vector<Case> cases = {
      {"no baseline: system and every message", std::string(10, 's'), std::nullopt, 3 + 14 + 24 + 5},
      {"no baseline, no system", std::nullopt, std::nullopt, 14 + 24 + 5},
      {"baseline after two messages", std::string(10, 's'), cm::UsageBaseline{2, 1000}, 1000 + 5},
      {"baseline at the end", std::string(10, 's'), cm::UsageBaseline{3, 1000}, 1000},
      {"baseline beyond the end is ignored", std::string(10, 's'), cm::UsageBaseline{5, 1000}, 3 + 14 + 24 + 5},
      {"saturates", std::nullopt, cm::UsageBaseline{0, UINT32_MAX - 2}, UINT32_MAX},
  };
  for (const auto& c : cases) {
    cp::ContextState budget(200000);
    budget.record_usage(7, cp::UsageSource::Server);
    tavik::engine::prompt::UsageTracker tracker;
    tracker.context_measured = true;
    EXPECT_EQ(cm::recompute_usage(three, c.system, c.baseline, budget, &tracker), c.usage) << c.name;
    EXPECT_EQ(budget.usage(), c.usage) << c.name;
    EXPECT_EQ(budget.usage_source(), cp::UsageSource::Estimated) << c.name;
    EXPECT_EQ(tracker.context_tokens.load(), c.usage) << c.name;
    EXPECT_FALSE(tracker.context_measured.load()) << c.name;
  }
}

}  // namespace
