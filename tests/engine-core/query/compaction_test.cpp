// Compaction of the loop's conversation: summarising compactors against the scripted model
// server, their retries and acceptance test, and the cut without a model.
#include "engine-core/query/compaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/riradidud/provider.hpp"
#include "engine-core/context/local_compactor.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace ts = tavik::testing;
namespace compact = tavik::engine::compact;
namespace cp = tavik::engine::context_prune;
using namespace std::chrono_literals;

api::ModelMessage user_text(std::string t) { return {api::ModelRole::User, {api::block::Text{std::move(t)}}}; }
api::ModelMessage assistant_text(std::string t) {
  return {api::ModelRole::Assistant, {api::block::Text{std::move(t)}}};
}
std::string text_of(const api::ModelMessage& m) { return std::get<api::block::Text>(m.content.at(0)).text; }

// Ten messages whose first answer is long (worth summarising), then the user's new prompt.
std::vector<api::ModelMessage> long_history_and_prompt() {
  std::vector<api::ModelMessage> out = {user_text("start"), assistant_text(std::string(20000, 'L'))};
  for (int i = 2; i < 10; ++i) out.push_back(i % 2 == 0 ? user_text("u" + std::to_string(i)) : assistant_text("a"));
  out.push_back(user_text("the new prompt"));
  return out;
}

std::shared_ptr<api::ModelClient> client_for(const ts::ModelServer& server) {
  auto options = api::riradidud::default_config();
  options.base_url = server.base_url();
  options.api_key = "sk-test";
  auto [provider, http] = api::riradidud::build_provider(options);
  return std::make_shared<api::ProviderAdapter>(provider, http);
}

struct Run {
  compact::CompactionOutcome outcome;
  std::vector<api::ModelMessage> messages;
};

Run run(std::vector<api::ModelMessage> messages, const compact::CompactionSetup& setup,
        compact::CompactionTrigger trigger = compact::CompactionTrigger::PreTurn,
        std::optional<std::string> manual = std::nullopt, std::optional<std::uint32_t> fit_within = std::nullopt) {
  ts::ModelServer unused(std::vector<ts::ScriptedResponse>{});
  auto client = client_for(unused);
  tavik::engine::prompt::QueryRequestSettings settings;
  settings.model = "m";
  settings.system = "system";
  async::Runtime rt;
  auto outcome =
      rt.block_on(compact::compact_context(messages, settings, setup, *client, trigger, std::move(manual), fit_within));
  return {outcome, std::move(messages)};
}

compact::CompactionSetup setup_with(const ts::ModelServer& primary, const ts::ModelServer* secondary = nullptr) {
  compact::CompactionSetup setup;
  setup.primary = std::make_shared<cp::LocalCompactor>("m", client_for(primary), std::nullopt);
  if (secondary) setup.secondary = std::make_shared<cp::LocalCompactor>("m", client_for(*secondary), std::nullopt);
  setup.schedule = {0ms, 1ms, 1ms};
  return setup;
}

TEST(CompactContext, TheHeldPromptStaysLastAndIsNotSummarised) {
  ts::ModelServer server({ts::text_response("<summary>short</summary>")});
  auto r = run(long_history_and_prompt(), setup_with(server));
  EXPECT_TRUE(r.outcome.messages_changed);
  EXPECT_TRUE(r.outcome.summarised);
  ASSERT_EQ(r.messages.size(), 11u);  // quoted texts, summary, eight kept, the prompt
  EXPECT_EQ(text_of(r.messages.back()), "the new prompt");
  EXPECT_NE(text_of(r.messages[1]).find("Summary:\nshort"), std::string::npos);
  const std::string asked = server.request_json(0)["messages"][0]["content"][0]["text"];
  EXPECT_EQ(asked.find("the new prompt"), std::string::npos);
}

// Overloaded twice, then a summary: the third attempt is adopted.
TEST(CompactContext, TransientFailuresAreRetriedOnTheSchedule) {
  ts::ModelServer server({ts::error_response(529), ts::error_response(529), ts::text_response("third time")});
  auto r = run(long_history_and_prompt(), setup_with(server));
  EXPECT_TRUE(r.outcome.summarised);
  EXPECT_EQ(server.requests().size(), 3u);
}

// A refusal that is not transient gets one attempt; the secondary compactor takes over.
TEST(CompactContext, APermanentFailureFallsToTheSecondary) {
  ts::ModelServer primary({ts::error_response(401, "bad key"), ts::text_response("never")});
  ts::ModelServer secondary({ts::text_response("from the secondary")});
  auto r = run(long_history_and_prompt(), setup_with(primary, &secondary));
  EXPECT_TRUE(r.outcome.summarised);
  EXPECT_EQ(primary.requests().size(), 1u);
  EXPECT_NE(text_of(r.messages[1]).find("from the secondary"), std::string::npos);
}

// A rewrite that does not make the request smaller is dropped; with no other compactor the
// conversation is cut without a model and the outcome says it was not summarised.
TEST(CompactContext, ARewriteThatDoesNotShrinkFallsBackToTheCut) {
  ts::ModelServer server({ts::text_response(std::string(40000, 'S'))});
  auto r = run(long_history_and_prompt(), setup_with(server));
  EXPECT_FALSE(r.outcome.summarised);
  EXPECT_TRUE(r.outcome.messages_changed);
  ASSERT_EQ(r.messages.size(), 11u);  // quoted texts, the note, eight kept, the prompt
  EXPECT_TRUE(text_of(r.messages[1]).starts_with("[CONTEXT COMPACTION: 2 earlier messages"));
  EXPECT_EQ(text_of(r.messages.back()), "the new prompt");
}

// A conversation of nine messages or fewer is too short for a tail of four turns: the compactors
// refuse it before asking anything, and the cut leaves it as it is. So does a conversation that
// holds only the prompt, or nothing.
TEST(CompactContext, AShortConversationThatFitsIsLeftAsItIs) {
  ts::ModelServer idle(std::vector<ts::ScriptedResponse>{});
  auto r = run({user_text("start"), assistant_text(std::string(20000, 'L')), user_text("u2"), assistant_text("a3"),
                user_text("prompt")},
               setup_with(idle), compact::CompactionTrigger::Manual, std::string("keep the file names"));
  EXPECT_FALSE(r.outcome.messages_changed);
  EXPECT_FALSE(r.outcome.summarised);
  EXPECT_EQ(r.messages.size(), 5u);
  EXPECT_TRUE(idle.requests().empty());
  auto one = run({assistant_text("a"), user_text("prompt")}, setup_with(idle));
  EXPECT_FALSE(one.outcome.messages_changed);
  EXPECT_EQ(one.messages.size(), 2u);
  auto empty = run({}, setup_with(idle));
  EXPECT_FALSE(empty.outcome.messages_changed);
  EXPECT_TRUE(idle.requests().empty());
}

// A few large messages that would not fit the window are summarised with a tail short enough to
// leave the summary room: one request.
TEST(CompactContext, AShortConversationThatWouldNotFitIsSummarisedWithAShorterTail) {
  ts::ModelServer server({ts::text_response("<summary>short</summary>")});
  auto r = run({user_text("start"), assistant_text(std::string(20000, 'L')), user_text("u2"), assistant_text("a3"),
                user_text("prompt")},
               setup_with(server), compact::CompactionTrigger::PreTurn, std::nullopt, 3000);
  EXPECT_TRUE(r.outcome.summarised);
  ASSERT_EQ(server.requests().size(), 1u);
  ASSERT_EQ(r.messages.size(), 5u);  // quoted texts, summary, the last two kept, the prompt
  EXPECT_NE(text_of(r.messages[1]).find("Summary:\nshort"), std::string::npos);
  EXPECT_EQ(text_of(r.messages[2]), "u2");
  EXPECT_EQ(text_of(r.messages[3]), "a3");
  EXPECT_EQ(text_of(r.messages.back()), "prompt");
}

// Not even the last exchange would fit the window the caller names: everything is summarised, in
// one request, and the quote of the user's texts is sized to that window too.
TEST(CompactContext, ATailThatWouldNotFitIsSummarisedToo) {
  ts::ModelServer server({ts::text_response("<summary>all</summary>")});
  auto r = run({user_text("start"), assistant_text("a1"), user_text(std::string(40000, 'U')), assistant_text("a3"),
                user_text("prompt")},
               setup_with(server), compact::CompactionTrigger::PreTurn, std::nullopt, 2000);
  EXPECT_TRUE(r.outcome.summarised);
  EXPECT_EQ(server.requests().size(), 1u) << "one summary request per compaction";
  for (const auto& m : r.messages) {
    for (const auto& b : m.content) {
      if (const auto* t = std::get_if<api::block::Text>(&b)) {
        EXPECT_EQ(t->text.find(std::string(2100, 'U')), std::string::npos) << "the large message went out again";
      }
    }
  }
  EXPECT_NE(text_of(r.messages.at(r.messages.size() - 3)).find("Summary:\nall"), std::string::npos);
  EXPECT_EQ(text_of(r.messages.back()), "prompt");
  EXPECT_EQ(r.messages.at(r.messages.size() - 2).role, api::ModelRole::Assistant) << "the summary's acknowledgement";
}

TEST(CompactionInstructions, StandingAndManualJoin) {
  struct Case {
    std::optional<std::string> standing, manual, expected;
  };
  const Case cases[] = {
      {" keep tests ", " and diffs\n", "keep tests\n\nManual /compact instructions for this compaction:\nand diffs"},
      {" only this ", std::nullopt, "only this"},
      {"  ", " manual ", "manual"},
      {"\t", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compact::compaction_instructions(c.standing, c.manual), c.expected);
}

// The estimate read in place must equal the estimate of the request actually built, for every
// way the runtime context lands and for conversations the pairing repair changes.
TEST(EstimateRequest, MatchesTheBuiltRequest) {
  const api::ModelMessage call{api::ModelRole::Assistant,
                               {api::block::ToolUse{"t1", "Read", tavik::json::Value{{"path", "/a"}}}}};
  const api::ModelMessage answer{api::ModelRole::User, {api::block::ToolResult{"t1", std::string(999, 'r'), false}}};
  const std::vector<std::vector<api::ModelMessage>> conversations = {
      {},
      {user_text("hi")},
      {user_text("hi"), assistant_text("hello")},
      {user_text("go"), call, answer},
      {user_text("go"), call},                         // unanswered call: repaired copy
      {user_text("go"), answer, assistant_text("x")},  // orphaned result: repaired copy
      long_history_and_prompt(),
  };
  struct Context {
    std::optional<std::string> leading;
    std::optional<std::string> durable;
  };
  const std::vector<Context> contexts = {
      {},       {"lead", std::nullopt},       {std::nullopt, "durable ctx"}, {"lead", "durable"},
      {"", ""}, {std::string(4001, 'c'), "d"}};
  for (const auto& messages : conversations) {
    for (const auto& context : contexts) {
      tavik::engine::prompt::QueryRequestSettings settings;
      settings.model = "m";
      settings.system = std::string(333, 's');
      settings.tools.push_back(api::ToolDefinition{"Read", "reads", tavik::json::Value{{"type", "object"}}});
      settings.leading_runtime_context = context.leading;
      settings.durable_runtime_context = context.durable;
      const auto built =
          tavik::engine::prompt::estimate_request_usage(tavik::engine::prompt::build_model_request(messages, settings));
      EXPECT_EQ(compact::estimate_request(messages, settings), built)
          << messages.size() << " messages, leading " << context.leading.value_or("-") << ", durable "
          << context.durable.value_or("-");
    }
  }
}

}  // namespace
