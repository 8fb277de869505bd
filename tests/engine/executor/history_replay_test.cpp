// How much of a stored conversation a turn replays: the turn-boundary cut and the budget.
#include "engine/executor/history_replay.hpp"

#include <gtest/gtest.h>

#include "api/content.hpp"
#include "engine-core/context/prune.hpp"

namespace {

namespace api = tavik::api;
namespace cp = tavik::engine::context_prune;
namespace ex = tavik::engine::executor;

api::ModelMessage user_text(std::string t) { return {api::ModelRole::User, {api::block::Text{std::move(t)}}}; }
api::ModelMessage assistant_text(std::string t) {
  return {api::ModelRole::Assistant, {api::block::Text{std::move(t)}}};
}
std::string text_of(const api::ModelMessage& m) {
  const auto* t = std::get_if<api::block::Text>(&m.content.at(0));
  return t ? t->text : "<non-text>";
}

std::vector<api::ModelMessage> history(std::size_t n, std::size_t bytes = 10) {
  std::vector<api::ModelMessage> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text = "prompt " + std::to_string(i);
    out.push_back(i % 2 == 0 ? user_text(std::move(text)) : assistant_text(text + " " + std::string(bytes, 'x')));
  }
  return out;
}

ex::LoadedConversation whole(const std::vector<api::ModelMessage>& messages) {
  return ex::LoadedConversation::whole(messages);
}

// The number of final messages equal to the input's final messages.
std::size_t verbatim_tail(const std::vector<api::ModelMessage>& out, const std::vector<api::ModelMessage>& in) {
  std::size_t k = 0;
  while (k < out.size() && k < in.size() && text_of(out[out.size() - 1 - k]) == text_of(in[in.size() - 1 - k])) ++k;
  return k;
}

TEST(HistoryReplay, LongHistoriesKeepTheirLastTwentyMessages) {
  const ex::ReplayInputs inputs{"sess", "model", 4096, std::nullopt, nullptr};
  const auto short_history = history(21);
  auto kept = ex::replay_loaded_history(whole(short_history), inputs);
  ASSERT_EQ(kept.size(), 21u);
  EXPECT_EQ(verbatim_tail(kept, short_history), 21u);

  const auto long_history = history(22);
  auto cut = ex::replay_loaded_history(whole(long_history), inputs);
  EXPECT_EQ(verbatim_tail(cut, long_history), 20u);
  EXPECT_EQ(cut.size(), 22u);  // the first two became the user's texts and the note
  EXPECT_TRUE(text_of(cut[cut.size() - 21]).starts_with("[CONTEXT COMPACTION: 2 earlier messages"))
      << text_of(cut[cut.size() - 21]);
}

TEST(HistoryReplay, ACallStaysWithItsResultAtTheCut) {
  auto messages = history(30);
  // The cut (30 - 20 = 10) falls on the results of the call just before it.
  messages[9] = {api::ModelRole::Assistant, {api::block::ToolUse{"t1", "Read", tavik::json::Value::object()}}};
  messages[10] = {api::ModelRole::User, {api::block::ToolResult{"t1", std::string("contents"), false}}};
  auto out = ex::replay_loaded_history(whole(messages), {"sess", "model", 4096, std::nullopt, nullptr});
  ASSERT_GE(out.size(), 21u);
  const auto& call = out[out.size() - 21];
  ASSERT_EQ(call.role, api::ModelRole::Assistant);
  EXPECT_TRUE(std::holds_alternative<api::block::ToolUse>(call.content.at(0)));
  EXPECT_TRUE(std::holds_alternative<api::block::ToolResult>(out[out.size() - 20].content.at(0)));
}

TEST(HistoryReplay, TheBudgetFollowsTheWindowOfTheTurnsModel) {
  // A 32000-token window for the session's model: the replay cuts only what the window could
  // never carry (29000 tokens, about 116 KB); summarising what is past the compaction threshold
  // (9600 tokens, about 38 KB) is the query loop's, which asks the model before it cuts.
  auto prune = cp::new_prune_state(cp::PruneLevel::Conservative, 1000000, {{"small-window", 32000}});
  const auto messages = history(40, 4000);
  auto out = ex::replay_loaded_history(whole(messages), {"sess", "small-window", 8000, std::string(400, 's'), prune});
  EXPECT_EQ(prune->context->context_window(), 32000u);
  std::size_t bytes = 400;
  for (const auto& m : out) bytes += text_of(m).size();
  EXPECT_LE(bytes, 29000u * 4);
  EXPECT_GT(bytes, 9600u * 4) << "cut to the compaction threshold without a summary";
  EXPECT_GE(verbatim_tail(out, messages), 1u);

  // Another model falls back to the default window, where the same history fits after the cut.
  auto wide = ex::replay_loaded_history(whole(messages), {"sess", "other", 8000, std::nullopt, prune});
  EXPECT_EQ(prune->context->context_window(), 1000000u);
  EXPECT_EQ(verbatim_tail(wide, messages), 20u);
}

}  // namespace

namespace {

std::string dump_all(const std::vector<api::ModelMessage>& messages) {
  std::string out;
  for (const auto& m : messages) out += tavik::json::dump(api::content_blocks_to_json(m.content)) + "\n";
  return out;
}

tavik::session::TranscriptEntry stored(const char* kind, tavik::json::Value content, int n) {
  auto e =
      tavik::session::TranscriptEntry::make(kind, tavik::json::Value{{"message", {{"content", std::move(content)}}}});
  e.uuid = "e" + std::to_string(n);
  return e;
}

tavik::json::Value text_item(const std::string& text) {
  return tavik::json::Value::array({{{"type", "text"}, {"text", text}}});
}

// A session's conversation cache keeps only its latest messages whole and, of the older ones,
// what a condensed history reads. Turn after turn, the history sent from it is byte for byte the
// one sent from the whole conversation: the quoted user texts (over their budget, cut inside an
// accented letter, short and cleared texts skipped), the count of the older calls (failed ones,
// an id used again by another tool, a result of a call before the cut), the assistant's last
// words (far back when the latest answers hold only calls), and the call kept with its results at
// the cut. With a budget by tokens as well.
TEST(HistoryReplay, ACachedConversationSendsWhatTheWholeOneSends) {
  auto kept = std::make_shared<ex::ConversationCache>(ex::kConversationKeptAtLeast);
  ex::ConversationCache whole_cache(1000000);
  auto prune = cp::new_prune_state(cp::PruneLevel::Conservative, 1000000, {{"small-window", 32000}});
  std::vector<tavik::session::StoredEntry> entries;
  int n = 0;
  for (int turn = 0; turn < 60; ++turn) {
    const std::string t = std::to_string(turn);
    std::string question = "question " + t;
    if (turn % 4 == 0) {
      for (int i = 0; i < 6000 + 13 * turn; ++i) question += i % 2 == 0 ? "\u00e9" : "b";
    }
    if (turn % 9 == 4) question = "no";
    if (turn == 13) question = std::string(cp::kClearedMarker);
    const std::string id = turn % 10 == 7 ? "again" : "toolu_" + t;
    const char* tool = turn % 3 == 0 ? "Read" : (turn % 10 == 7 && turn > 20 ? "Grep" : "Bash");
    std::vector<tavik::session::TranscriptEntry> added = {
        stored("user", question, ++n),
        stored("assistant",
               tavik::json::Value::array({{{"type", "tool_use"}, {"id", id}, {"name", tool}, {"input", {{"a", 1}}}}}),
               ++n),
        stored("user",
               tavik::json::Value::array(
                   {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "out"}, {"is_error", turn % 4 == 1}}}),
               ++n)};
    // Long stretches end with calls only: the last words are further back.
    if (turn < 30 || turn % 8 == 0) added.push_back(stored("assistant", text_item("answer " + t), ++n));
    for (auto& e : tavik::session::to_stored_entries(std::move(added))) entries.push_back(std::move(e));

    auto cached = kept->conversation(entries);
    auto full = whole_cache.conversation(entries);
    ASSERT_EQ(full->earlier.count, 0u);
    if (turn > 10) EXPECT_GT(cached->earlier.count, 0u) << "turn " << turn;
    for (const char* model : {"model", "small-window"}) {
      const ex::ReplayInputs inputs{"sess", model, 8000, std::nullopt, prune};
      ASSERT_EQ(dump_all(ex::replay_loaded_history(*cached, inputs)), dump_all(ex::replay_loaded_history(*full, inputs)))
          << "turn " << turn << ", " << model;
    }
    if (turn == 59) {
      const std::string sent = dump_all(ex::replay_loaded_history(*cached, {"sess", "model", 8000, std::nullopt, nullptr}));
      EXPECT_NE(sent.find("older tool calls were summarized"), std::string::npos);
      EXPECT_NE(sent.find("summary from the previous work:\\n\\nanswer 48"), std::string::npos) << sent.substr(0, 400);
    }
  }
}

}  // namespace
