// How much of a stored conversation a turn replays: the turn-boundary cut and the budget.
#include "engine/executor/history_replay.hpp"

#include <gtest/gtest.h>

#include "api/content.hpp"
#include "engine-core/context/prune.hpp"
#include "engine-core/context/tool_call_tally.hpp"
#include "engine-core/title/session_title_text.hpp"
#include "engine/executor/conversation_cache.hpp"
#include "session/stored_entry.hpp"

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

namespace {

namespace json = tavik::json;
using tavik::session::StoredEntry;
using tavik::session::TranscriptEntry;

// A long stored session of the kinds of entries a transcript holds: prompts (`prompt_bytes` long,
// every `prompt_every` turns; the other turns are calls alone), calls with their results (some
// failing, some with block results and images, inputs with long texts), answers, thinking,
// display-only rows, queued input, an interrupted call and a result nothing asked for, and lines
// as another writer might have left them (keys given twice, escapes, an image in the prompt).
std::vector<StoredEntry> loaded_session(int turns, int prompt_every, std::size_t prompt_bytes) {
  std::vector<TranscriptEntry> out;
  int n = 0;
  auto add = [&](const char* kind, json::Value value) {
    auto e = TranscriptEntry::make(kind, std::move(value));
    e.uuid = "e" + std::to_string(++n);
    out.push_back(std::move(e));
  };
  auto message = [](json::Value content) { return json::Value{{"message", {{"content", std::move(content)}}}}; };
  for (int turn = 0; turn < turns; ++turn) {
    const std::string t = std::to_string(turn);
    if (turn % prompt_every == 0) {
      std::string prompt = "prompt " + t + " ";
      while (prompt.size() < prompt_bytes) prompt += turn % 3 == 0 ? "caf\u00e9 " : "word ";
      if (turn % 7 == 3) {
        auto queued = message(prompt);
        queued["queuedCommand"] = true;
        add("user", std::move(queued));
      } else {
        add("user", message(prompt));
      }
    }
    const std::string id = turn % 50 == 9 ? "again" : "toolu_" + t;
    json::Value input = {{"command", "ls -la " + t}};
    if (turn % 5 == 0) input = {{"file_path", "/w/f" + t}, {"content", std::string(300, 'c')}};
    json::Value call = json::Value::array();
    if (turn % 6 == 2) call.push_back({{"type", "thinking"}, {"thinking", "hmm " + t}, {"signature", "sig"}});
    if (turn % 4 == 1) call.push_back({{"type", "text"}, {"text", "Looking at it (" + t + ")."}});
    call.push_back({{"type", "tool_use"}, {"id", id}, {"name", turn % 3 == 0 ? "Read" : "Bash"}, {"input", input}});
    if (turn % 97 == 13) call.push_back({{"type", "tool_use"}, {"id", ""}, {"name", "Bash"}});  // dropped
    add("assistant", message(call));
    if (turn % 211 == 17) continue;  // interrupted: the next prompt follows the call
    json::Value content = "output of " + t;
    if (turn % 8 == 3) {
      content = json::Value::array(
          {{{"type", "text"}, {"text", "block output " + t}},
           {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}}}});
    }
    add("user", message(json::Value::array(
                    {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}, {"is_error", turn % 5 == 2}}})));
    if (turn % 301 == 44) add("user", message(json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "ghost"}}})));
    if (turn % 2 == 0) add("assistant", message(json::Value::array({{{"type", "text"}, {"text", "answer " + t}}})));
    if (turn % 13 == 6) {
      auto shown = message("shown only " + t);
      shown["isVisibleInTranscriptOnly"] = true;
      add("user", std::move(shown));
    }
    if (turn % 17 == 8) add("assistant", message(json::Value::array({{{"type", "thinking"}, {"thinking", "only"}}})));
    if (turn % 19 == 4) add("user", json::Value{{"text", "a row without a message " + t}});
    if (turn % 23 == 11) add("user", message(""));
  }
  std::vector<StoredEntry> stored = tavik::session::to_stored_entries(std::move(out));
  // Lines as another writer might have left them.
  const std::string odd[] = {
      R"({"message":{"content":"first","content":[{"type":"text","text":"caf\u00e9 \"quoted\"\n"}]},"uuid":"x1"})",
      R"({"message":{"content":[{"type":"image","source":{"type":"base64","mediaType":"image/png","data":"AA=="}},)"
      R"({"type":"text","text":"what is this?"}]},"uuid":"x2","isVisibleInTranscriptOnly":false})",
      R"({"message":{"content":[{"type":"tool_use","id":"odd1","name":"Read","input":{"a":[1,{"b":"c"}]}}]},"uuid":"x3"})",
      R"({"message":{"content":[{"tool_use_id":"odd1","type":"tool_result","content":[],"is_error":true,"is_error":false}]},"uuid":"x4"})",
  };
  const char* odd_kinds[] = {"user", "user", "assistant", "user"};
  for (std::size_t k = 0; k < std::size(odd); ++k) {
    stored.insert(stored.begin() + static_cast<std::ptrdiff_t>(stored.size() / 3 + k * 7),
                  StoredEntry(odd_kinds[k], "odd" + std::to_string(k), std::string(odd[k])));
  }
  return stored;
}

// A session just loaded is converted whole only where the replay reads its texts; the request it
// sends (with and without a budget by tokens), the title's text and the turns after it are byte
// for byte those of the session converted whole.
TEST(HistoryReplay, ASessionJustLoadedSendsWhatItSendsConvertedWhole) {
  struct Case {
    const char* name;
    int turns;
    int prompt_every;
    std::size_t prompt_bytes;
    bool only_latest_whole;
  };
  const Case cases[] = {
      {"prompts on every turn: only the latest entries whole", 2600, 1, 800, true},
      {"long prompts far apart", 3400, 40, 9000, true},
      {"a few short prompts among thousands of calls: all whole", 2600, 500, 100, false},
      {"too short to read for shapes: all whole", 1500, 1, 800, false},
  };
  auto prune = cp::new_prune_state(cp::PruneLevel::Conservative, 1000000, {{"small-window", 32000}});
  for (const Case& c : cases) {
    std::vector<StoredEntry> entries = loaded_session(c.turns, c.prompt_every, c.prompt_bytes);
    ex::ConversationCache loaded;
    ex::ConversationCache whole_cache(1000000);
    for (int turn = 0; turn < 2; ++turn) {
      const std::string where = std::string(c.name) + ", turn " + std::to_string(turn);
      auto lazy = loaded.conversation(entries);
      auto eager = whole_cache.conversation(entries);
      ASSERT_EQ(eager->earlier.count, 0u) << where;
      if (turn == 0) {
        if (c.only_latest_whole) {
          EXPECT_LT(loaded.entries_read_whole(), entries.size() / 2) << where;
        } else {
          EXPECT_EQ(loaded.entries_read_whole(), entries.size()) << where;
        }
      }
      for (const char* model : {"model", "small-window"}) {
        const ex::ReplayInputs inputs{"sess", model, 8000, std::nullopt, prune};
        ASSERT_EQ(dump_all(ex::replay_loaded_history(*lazy, inputs)), dump_all(ex::replay_loaded_history(*eager, inputs)))
            << where << ", " << model;
      }
      EXPECT_EQ(tavik::engine::session_title::conversation_text(lazy->recent, lazy->earlier.title_text),
                tavik::engine::session_title::conversation_text(eager->recent))
          << where;
      EXPECT_EQ(lazy->tool_calls_before(lazy->size()), cp::count_tool_calls(eager->recent, eager->size())) << where;
      // The next turn: a prompt, a call and its answer appended.
      const std::string t = std::to_string(turn);
      for (auto& e : tavik::session::to_stored_entries(
               {stored("user", text_item("next " + t), 900000 + 3 * turn),
                stored("assistant",
                       json::Value::array({{{"type", "tool_use"}, {"id", "n" + t}, {"name", "Bash"}, {"input", {}}}}),
                       900001 + 3 * turn),
                stored("user", json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "n" + t}}}),
                       900002 + 3 * turn)})) {
        entries.push_back(std::move(e));
      }
    }
  }
}

}  // namespace
