// What the query loop logs while it recovers from requests the provider refused as too long: the
// first overflow and one that persists are told apart, and each way of shrinking names itself
// with its figures. The real loop against the scripted model server; logging read back from the
// program's own log (installed once: a binary of its own).
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "engine-core/query/run_loop.hpp"
#include "platform/async/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/model_server/model_server.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace json = tavik::json;
namespace ts = tavik::testing;
namespace engine = tavik::engine;
namespace qe = tavik::engine::query_event;
namespace tool = tavik::tool;
namespace cp = tavik::engine::context_prune;

// Every line of the log holding `message`.
std::vector<std::string> lines_with(const std::string& log, std::string_view message) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin < log.size()) {
    std::size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(begin, end - begin);
    if (line.find(message) != std::string::npos) out.push_back(std::move(line));
    begin = end + 1;
  }
  return out;
}

ts::ScriptedResponse overflow() {
  auto r = ts::error_response(400, "prompt is too long");
  r.error_message = "input length and `max_tokens` exceed context limit: 190000 + 32000 > 200000";
  return r;
}

// Without a window the client has no context record: the shrink knows no budget.
std::vector<engine::QueryEvent> run(ts::ModelServer& server, std::vector<api::ModelMessage> messages,
                                std::optional<std::uint32_t> window) {
  auto options = api::riradidud::default_config();
  options.base_url = server.base_url();
  options.api_key = "sk-test";
  auto [provider, http] = api::riradidud::build_provider(options);
  std::shared_ptr<api::ModelClient> client = std::make_shared<api::ProviderAdapter>(provider, http);
  if (window) {
    client = std::make_shared<cp::ContextPruneLayer>(client, cp::new_prune_state(cp::PruneLevel::Off, *window),
                                                     cp::PruneConfig{});
  }
  engine::QueryParams params;
  params.request.model = "verado-test";
  params.request.system = "You are a test.";
  params.messages = std::move(messages);
  params.max_iterations = 20;
  async::Runtime rt;
  return rt.block_on([&]() -> async::Task<std::vector<engine::QueryEvent>> {
    auto spawned = engine::run_loop::spawn_query_task(std::make_shared<tool::ToolRegistry>(), client,
                                                      std::move(params), tool::ToolContext{}, {});
    std::vector<engine::QueryEvent> events;
    while (auto event = co_await spawned.events.recv()) events.push_back(std::move(*event));
    (void)co_await spawned.task.join();
    co_return events;
  }());
}

api::ModelMessage text(api::ModelRole role, std::string t) { return {role, {api::block::Text{std::move(t)}}}; }

TEST(OverflowLogLines, EachOverflowAndEachShrinkIsLoggedWithItsFigures) {
  ts::LogCapture capture("tavik_engine=info");
  ASSERT_TRUE(capture.installed());

  // A long conversation: the first shrink condenses its old history; the second overflow in a
  // row is logged as one that persisted.
  {
    ts::ModelServer server({overflow(), overflow(), ts::text_response("fits now")});
    std::vector<api::ModelMessage> messages;
    for (int i = 0; i < 30; ++i) {
      messages.push_back(text(api::ModelRole::User, "old question " + std::to_string(i)));
      messages.push_back(text(api::ModelRole::Assistant, std::string(8000, 'a')));
    }
    messages.push_back(text(api::ModelRole::User, "and now?"));
    auto events = run(server, std::move(messages), 200000);
    ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr);
  }
  // Only the prompt and a call whose old result is large: nothing to condense, so the old
  // results are cleared; then nothing is left but the minimal tail, which makes no progress: the
  // turn ends with the provider's refusal instead of sending the same request again.
  {
    ts::ModelServer server({overflow(), overflow(), ts::text_response("never")});
    std::vector<api::ModelMessage> messages = {text(api::ModelRole::User, "look")};
    for (const char* id : {"t1", "t2"}) {
      messages.push_back({api::ModelRole::Assistant, {api::block::ToolUse{id, "Grep", json::Value::object()}}});
      messages.push_back(
          {api::ModelRole::User, {api::block::ToolResult{id, std::string(40000, 'r'), false}}});
    }
    auto events = run(server, std::move(messages), 200000);
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(error->message.starts_with("model stream start failed: ")) << error->message;
    EXPECT_EQ(error->api_error, "Prompt is too long");
    EXPECT_EQ(server.requests().size(), 2u);
  }

  // No known window: five messages are not cut (the line says so with equal figures) and the turn
  // ends with the refusal; eight lose all but their last four.
  {
    ts::ModelServer server({overflow(), ts::text_response("never")});
    std::vector<api::ModelMessage> messages;
    for (int i = 0; i < 2; ++i) {
      messages.push_back(text(api::ModelRole::User, "q" + std::to_string(i)));
      messages.push_back(text(api::ModelRole::Assistant, std::string(8000, 'a')));
    }
    messages.push_back(text(api::ModelRole::User, "five"));
    auto events = run(server, std::move(messages), std::nullopt);
    ASSERT_NE(std::get_if<qe::Error>(&events.back()), nullptr) << engine::query_event_name(events.back());
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    ts::ModelServer server({overflow(), ts::text_response("fits now")});
    std::vector<api::ModelMessage> messages;
    for (int i = 0; i < 4; ++i) {
      messages.push_back(text(api::ModelRole::User, "q" + std::to_string(i)));
      messages.push_back(text(api::ModelRole::Assistant, std::string(8000, 'a')));
    }
    messages.back() = text(api::ModelRole::User, "eight");
    auto events = run(server, std::move(messages), std::nullopt);
    ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());
    ASSERT_EQ(server.requests().size(), 2u);
    const auto retried = server.request_json(1)["messages"];
    const std::string sent = retried.dump();
    EXPECT_EQ(sent.find("\"q0\""), std::string::npos) << "the older messages went out whole";
    EXPECT_EQ(retried.back()["content"][0]["text"], "eight");
    EXPECT_NE(sent.find("\"q2\""), std::string::npos) << "the last four messages are kept";
  }

  const std::string log = capture.finish();
  const auto unbudgeted = lines_with(log, "drive_query: shrank context for overflow retry without configured budget");
  ASSERT_EQ(unbudgeted.size(), 2u) << log;
  {
    const std::string& line = unbudgeted[0];
    const auto before = line.substr(line.find("before_tokens=") + 14);
    const auto after = line.substr(line.find("after_tokens=") + 13);
    EXPECT_EQ(before.substr(0, before.find(' ')), after.substr(0, after.find(' '))) << line;
  }
  const auto first = lines_with(log, "drive_query: context overflow at request level, invalidating "
                                     "previous_response_id, shrinking context, and retrying");
  const auto persisted =
      lines_with(log, "drive_query: context overflow persisted after retry; applying emergency shrink for next turn");
  ASSERT_EQ(first.size(), 4u) << log;  // two runs above with a window, two without
  ASSERT_EQ(persisted.size(), 2u) << log;
  EXPECT_NE(first[0].find("error="), std::string::npos) << first[0];

  const auto shrank = lines_with(log, "drive_query: shrank context before retrying after context overflow");
  ASSERT_FALSE(shrank.empty()) << log;
  for (const char* field : {"before_tokens=", "after_tokens=", "before_messages=61", "after_messages=",
                            "target_tokens=", "request_target_tokens="})
    EXPECT_NE(shrank[0].find(field), std::string::npos) << field << "\n" << shrank[0];

  const auto cleared = lines_with(
      log, "drive_query: token-budget overflow retry shrink made no progress, cleared tool results as emergency fallback");
  ASSERT_EQ(cleared.size(), 1u) << log;
  EXPECT_NE(cleared[0].find("cleared_tool_results=1"), std::string::npos) << cleared[0];
  const auto tail = lines_with(
      log, "drive_query: token-budget overflow retry shrink made no progress, kept minimal tail as emergency fallback");
  ASSERT_EQ(tail.size(), 1u) << log;
  for (const char* field : {"before_tokens=", "after_tokens=", "cleared_tool_results=", "before_messages=5",
                            "after_messages="})
    EXPECT_NE(tail[0].find(field), std::string::npos) << field << "\n" << tail[0];
}

}  // namespace
