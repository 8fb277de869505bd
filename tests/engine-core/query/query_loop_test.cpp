// The query loop end to end: the scripted model server on loopback, the Riradidud provider, real
// tool call roads with tools registered here, and the channel permission broker.
#include "engine-core/query/run_loop.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include <atomic>
#include <chrono>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "engine-core/context/local_compactor.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "engine-core/permission/channel_broker.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "tool/web_search_tool.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace json = tavik::json;
namespace ts = tavik::testing;
namespace engine = tavik::engine;
namespace qe = tavik::engine::query_event;
namespace permissions = tavik::permissions;
namespace tool = tavik::tool;
using namespace std::chrono_literals;

// Echoes its "text" input; with "sleepMs" it first waits that long (an interrupt ends the wait).
class EchoTool final : public tool::Tool {
 public:
  explicit EchoTool(bool ask = false) : ask_(ask) {}
  std::string name() const override { return "Echo"; }
  std::string_view description() const override { return "Echoes its input."; }
  std::string_view prompt() const override { return "Echoes its input."; }
  json::Value input_schema() const override {
    return json::Value::parse(
        R"({"type":"object","properties":{"text":{"type":"string"},"sleepMs":{"type":"integer"}},"required":["text"]})");
  }
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext&) const override {
    if (ask_) co_return permissions::PermissionCheck::ask(input, "Echo text", "Echo wants to echo");
    co_return permissions::PermissionCheck::allow(input);
  }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override {
    ++calls;
    context.send_progress_event(tool::ToolProgressEvent{"echo", std::string("echoing"), std::nullopt});
    if (input.contains("sleepMs")) co_await async::sleep(std::chrono::milliseconds(input["sleepMs"].get<int>()));
    json::Value out = json::Value::object();
    out["echo"] = input["text"];
    co_return out;
  }
  mutable std::atomic<int> calls{0};

 private:
  bool ask_;
};

// Changes "files" and cannot share them: counts how many of its calls and of all calls overlap.
struct Overlap {
  std::atomic<int> running{0};
  std::atomic<int> scribes_running{0};
  std::atomic<int> worst_beside_scribe{0};
};
class ScribeTool final : public tool::Tool {
 public:
  explicit ScribeTool(std::shared_ptr<Overlap> overlap) : overlap_(std::move(overlap)) {}
  std::string name() const override { return "Scribe"; }
  std::string_view description() const override { return "Writes a line."; }
  std::string_view prompt() const override { return "Writes a line."; }
  json::Value input_schema() const override {
    return json::Value::parse(R"({"type":"object","properties":{"line":{"type":"string"}},"required":["line"]})");
  }
  bool is_destructive(const json::Value&) const override { return true; }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext&) const override {
    const int beside = ++overlap_->running - 1;
    ++overlap_->scribes_running;
    int worst = overlap_->worst_beside_scribe.load();
    while (beside > worst && !overlap_->worst_beside_scribe.compare_exchange_weak(worst, beside)) {
    }
    co_await async::sleep(std::chrono::milliseconds(50));
    --overlap_->scribes_running;
    --overlap_->running;
    co_return json::Value{{"wrote", input["line"]}};
  }

 private:
  std::shared_ptr<Overlap> overlap_;
};

struct Fixture {
  ts::ModelServer server;
  std::shared_ptr<tool::ToolRegistry> registry = std::make_shared<tool::ToolRegistry>();
  std::shared_ptr<EchoTool> echo;
  std::shared_ptr<api::ModelClient> client;

  explicit Fixture(std::vector<ts::ScriptedResponse> responses, bool ask = false)
      : server(std::move(responses)), echo(std::make_shared<EchoTool>(ask)) {
    registry->add(echo);
    auto options = api::riradidud::default_config();
    options.base_url = server.base_url();
    options.api_key = "sk-test";
    auto [provider, http] = api::riradidud::build_provider(options);
    client = std::make_shared<api::ProviderAdapter>(provider, http);
  }

  engine::QueryParams params(std::uint64_t max_iterations = 20) const {
    engine::QueryParams p;
    p.request.model = "verado-test";
    p.request.system = "You are a test.";
    p.request.tools.push_back(api::ToolDefinition{"Echo", "Echoes its input.", echo->input_schema()});
    api::ModelMessage user{api::ModelRole::User, {}};
    user.content.emplace_back(api::block::Text{"hello"});
    p.messages.push_back(std::move(user));
    p.max_iterations = max_iterations;
    return p;
  }
};

// Runs a turn and collects its events until the final one (and checks nothing follows it).
// `on_event` may react to events (answer permission questions, raise the interrupt).
std::vector<engine::QueryEvent> run_turn(Fixture& f, engine::QueryParams params,
                                         std::function<void(engine::QueryEvent&)> on_event = {},
                                         async::InterruptSignal interrupt = {}, tool::ToolContext context = {}) {
  async::Runtime rt;
  return rt.block_on([&]() -> async::Task<std::vector<engine::QueryEvent>> {
    auto spawned =
        engine::run_loop::spawn_query_task(f.registry, f.client, std::move(params), std::move(context), interrupt);
    std::vector<engine::QueryEvent> events;
    for (;;) {
      auto event = co_await spawned.events.recv();
      if (!event) break;
      if (on_event) on_event(*event);
      events.push_back(std::move(*event));
    }
    auto joined = co_await spawned.task.join();
    EXPECT_TRUE(joined.ok());
    co_return events;
  }());
}

std::vector<std::string> names(const std::vector<engine::QueryEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(engine::query_event_name(e));
  return out;
}

template <class T>
std::vector<const T*> all_of(const std::vector<engine::QueryEvent>& events) {
  std::vector<const T*> out;
  for (const auto& e : events) {
    if (const auto* v = std::get_if<T>(&e)) out.push_back(v);
  }
  return out;
}

std::size_t final_count(const std::vector<engine::QueryEvent>& events) {
  return std::count_if(events.begin(), events.end(), [](const auto& e) { return engine::is_final_event(e); });
}

std::string streamed_text(const std::vector<engine::QueryEvent>& events) {
  std::string text;
  for (const auto* chunk : all_of<qe::StreamChunk>(events)) {
    if (const auto* delta = std::get_if<api::event::ContentBlockDelta>(&chunk->event)) {
      if (const auto* t = std::get_if<api::delta::Text>(&delta->delta)) text += t->text;
    }
  }
  return text;
}

TEST(QueryLoop, TextTurnStreamsChunksInOrderThenCompletes) {
  Fixture f({ts::text_response("Hello there, friend", {"Hello", " there", ", friend"})});
  auto events = run_turn(f, f.params());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(streamed_text(events), "Hello there, friend");
  EXPECT_EQ(final_count(events), 1u);
  const auto* completed = std::get_if<qe::Completed>(&events.back());
  ASSERT_NE(completed, nullptr) << engine::query_event_name(events.back());
  EXPECT_FALSE(completed->iteration_limit_reached);
  EXPECT_EQ(completed->stop_reason.wire_text(), "end_turn");
  EXPECT_EQ(completed->usage.input_tokens, 10u);
  ASSERT_EQ(all_of<qe::AssistantResponse>(events).size(), 1u);
  // Every stream chunk precedes the folded answer.
  auto names_list = names(events);
  auto answer = std::find(names_list.begin(), names_list.end(), "AssistantResponse");
  EXPECT_EQ(std::find(answer, names_list.end(), "StreamChunk"), names_list.end());
  // The request carried the system prompt, the tool and the conversation.
  auto body = f.server.request_json(0);
  EXPECT_EQ(body["model"], "verado-test");
  EXPECT_EQ(body["tools"][0]["name"], "Echo");
  EXPECT_EQ(body["messages"][0]["content"][0]["text"], "hello");
}

async::Task<void> wait_then_note(std::shared_ptr<std::vector<int>> seen, std::shared_ptr<EchoTool> echo) {
  co_await async::sleep(20ms);
  seen->push_back(echo->calls.load());
}

// Each batch of tool calls waits for what the turn gives it to wait for (its transcript's flush)
// before any of its calls runs.
TEST(QueryLoop, EachBatchOfToolCallsWaitsForTheTurnsBarrierFirst) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "ping"}}, 3),
             ts::tool_use_response("toolu_2", "Echo", {{"text", "pong"}}, 3), ts::text_response("done")});
  auto seen = std::make_shared<std::vector<int>>();
  auto params = f.params();
  params.before_tools = [seen, echo = f.echo](std::uint64_t) { return wait_then_note(seen, echo); };
  run_turn(f, std::move(params));
  // The calls already made when each barrier ended: none before the first batch, one before the
  // second.
  EXPECT_EQ(*seen, (std::vector<int>{0, 1}));
  EXPECT_EQ(f.echo->calls.load(), 2);
}

TEST(QueryLoop, ToolUseTurnRunsTheToolAppendsItsResultAndLoopsToTheAnswer) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "ping"}}, 3), ts::text_response("pong")});
  auto events = run_turn(f, f.params());
  EXPECT_EQ(f.echo->calls.load(), 1);
  auto started = all_of<qe::ToolStarted>(events);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]->tool_use_id, "toolu_1");
  EXPECT_EQ(started[0]->input["text"], "ping");
  auto progress = all_of<qe::ToolProgress>(events);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]->progress.kind, "echo");
  auto results = all_of<qe::ToolResult>(events);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]->outcome.is_success());
  EXPECT_EQ(results[0]->outcome.value()["echo"], "ping");
  auto n = names(events);
  EXPECT_LT(std::find(n.begin(), n.end(), "ToolStarted"), std::find(n.begin(), n.end(), "ToolProgress"));
  EXPECT_LT(std::find(n.begin(), n.end(), "ToolProgress"), std::find(n.begin(), n.end(), "ToolResult"));
  ASSERT_TRUE(std::holds_alternative<qe::Completed>(events.back()));
  EXPECT_EQ(streamed_text(events), "pong");

  ASSERT_EQ(f.server.requests().size(), 2u);
  auto second = f.server.request_json(1);
  const auto& messages = second["messages"];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["role"], "assistant");
  EXPECT_EQ(messages[1]["content"][0]["type"], "tool_use");
  EXPECT_EQ(messages[2]["content"][0]["type"], "tool_result");
  EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "toolu_1");
  EXPECT_EQ(messages[2]["content"][0]["content"], R"({"echo":"ping"})");
}

// Stands in for the generic MCP tool: keeps the inputs it is called with.
class GenericMcpStandIn final : public tool::Tool {
 public:
  std::string name() const override { return "Mcp"; }
  std::string_view description() const override { return "Calls a tool of an MCP server."; }
  std::string_view prompt() const override { return "Calls a tool of an MCP server."; }
  json::Value input_schema() const override { return json::Value{{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext&) const override {
    inputs.push_back(input);
    co_return json::Value{{"called", true}};
  }
  mutable std::vector<json::Value> inputs;
};

// A direct call of a deferred MCP server tool runs as a call of the generic tool. The session's tool
// filter judges the name the model called, as it judges the tool's loaded form and its gateway
// call: a name it does not allow never reaches the server.
TEST(QueryLoop, ADirectCallOfADeferredServerToolKeepsToTheToolFilter) {
  tool::ToolFilter denied;
  denied.denied.insert("mcp__s__echo");
  const struct {
    const char* label;
    std::optional<tool::ToolFilter> filter;
    bool runs;
  } cases[] = {
      {"no filter", std::nullopt, true},
      {"name denied", denied, false},
      {"name not among the allowed", tool::filter::allow_only({"Echo", "Mcp"}), false},
      {"name allowed", tool::filter::allow_only({"mcp__s__echo"}), true},
  };
  for (const auto& c : cases) {
    Fixture f({ts::tool_use_response("toolu_1", "mcp__s__echo", {{"message", "hi"}}), ts::text_response("ok")});
    auto generic = std::make_shared<GenericMcpStandIn>();
    f.registry->add(generic);
    auto params = f.params();
    params.mcp_tools.push_back(engine::McpToolRef{"s", "echo", true});
    tool::ToolContext context;
    if (c.filter) context = std::move(context).with_tool_filter(*c.filter);
    auto events = run_turn(f, std::move(params), {}, {}, std::move(context));
    auto results = all_of<qe::ToolResult>(events);
    ASSERT_EQ(results.size(), 1u) << c.label;
    if (c.runs) {
      ASSERT_EQ(generic->inputs.size(), 1u) << c.label;
      EXPECT_EQ(generic->inputs[0],
                (json::Value{{"server", "s"}, {"name", "echo"}, {"arguments", {{"message", "hi"}}}}))
          << c.label;
    } else {
      EXPECT_EQ(results[0]->outcome.error_text(), "tool `mcp__s__echo` is not available in this session") << c.label;
      EXPECT_TRUE(generic->inputs.empty()) << c.label;
    }
  }
}

TEST(QueryLoop, FailedToolCallsBecomeErrorResultsTheModelReads) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", json::Value::object()),
             ts::tool_use_response("toolu_2", "Nope", {{"x", 1}}),
             ts::tool_use_response("toolu_3", "WebSearch", {{"query", "news"}}),
             ts::tool_use_response("toolu_4", "WebSearch", {{"query", "  "}}), ts::text_response("done")});
  f.registry->add(std::make_shared<tool::WebSearchTool>());
  auto events = run_turn(f, f.params());
  auto results = all_of<qe::ToolResult>(events);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]->outcome.error_text(),
            "invalid input for tool `Echo`: Echo failed due to the following issue:\nThe required parameter `text` is "
            "missing");
  EXPECT_EQ(results[1]->outcome.error_text(), "tool `Nope` is not available in this session");
  // WebSearch on a provider that cannot search is not offered, yet a call of it reaches the tool,
  // which checks its query and then says which providers can search.
  EXPECT_EQ(results[2]->outcome.error_text(),
            "tool `WebSearch` execution failed: WebSearch is only available for ChatGPT Codex OAuth providers");
  EXPECT_EQ(results[3]->outcome.error_text(), "invalid input for tool `WebSearch`: query must not be empty");
  EXPECT_EQ(f.echo->calls.load(), 0);
  auto second = f.server.request_json(1);
  EXPECT_EQ(second["messages"][2]["content"][0]["is_error"], true);
  ASSERT_TRUE(std::holds_alternative<qe::Completed>(events.back()));
}

// Answers every permission question with the first option of `kind`.
std::function<void(engine::QueryEvent&)> answer_with(permissions::PermissionOptionKind kind, std::string note = {}) {
  return [kind, note](engine::QueryEvent& event) {
    auto* request = std::get_if<qe::PermissionRequest>(&event);
    if (!request) return;
    for (const auto& option : request->query.options) {
      if (option.kind == kind) {
        auto response = permissions::PermissionResponse::selected(option.id);
        if (!note.empty()) response.extra_text = note;
        request->query.responder.send(std::move(response));
        return;
      }
    }
    ADD_FAILURE() << "no option of the wanted kind";
  };
}

TEST(QueryLoop, PermissionQuestionAnsweredAllowRunsTheToolWithTheNote) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "hi"}}), ts::text_response("ok")}, /*ask=*/true);
  auto [inbox_sender, inbox] = async::channel<permissions::PermissionQuery>();
  auto params = f.params();
  params.turn_broker = std::make_shared<permissions::ChannelPermissionBroker>(inbox_sender, "sess-1");
  auto events = run_turn(f, std::move(params), answer_with(permissions::PermissionOptionKind::AllowOnce, "looks fine"));
  ASSERT_EQ(all_of<qe::PermissionRequest>(events).size(), 1u);
  EXPECT_EQ(f.echo->calls.load(), 1);
  auto results = all_of<qe::ToolResult>(events);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]->outcome.is_success());
  auto second = f.server.request_json(1);
  EXPECT_EQ(second["messages"][2]["content"][0]["content"],
            std::string(R"({"echo":"hi","permissionExtraText":"looks fine"})") +
                "\n\n*User note after approving this tool call: looks fine");
  ASSERT_TRUE(std::holds_alternative<qe::Completed>(events.back()));
}

TEST(QueryLoop, PermissionQuestionAnsweredRejectKeepsTheToolFromRunning) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "hi"}}), ts::text_response("ok")}, /*ask=*/true);
  auto [inbox_sender, inbox] = async::channel<permissions::PermissionQuery>();
  auto params = f.params();
  params.turn_broker = std::make_shared<permissions::ChannelPermissionBroker>(inbox_sender, "sess-1");
  auto events = run_turn(f, std::move(params), answer_with(permissions::PermissionOptionKind::RejectOnce));
  EXPECT_EQ(f.echo->calls.load(), 0);
  auto results = all_of<qe::ToolResult>(events);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0]->outcome.is_success());
  EXPECT_NE(results[0]->outcome.error_text().find("permission denied"), std::string::npos)
      << results[0]->outcome.error_text();
  EXPECT_EQ(f.server.request_json(1)["messages"][2]["content"][0]["is_error"], true);
  ASSERT_TRUE(std::holds_alternative<qe::Completed>(events.back()));
}

TEST(QueryLoop, IterationLimitEndsTheTurnDistinguishably) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "a"}}),
             ts::tool_use_response("toolu_2", "Echo", {{"text", "b"}})});
  auto events = run_turn(f, f.params(/*max_iterations=*/2));
  EXPECT_EQ(f.server.requests().size(), 2u);
  ASSERT_GE(events.size(), 2u);
  const auto* limit = std::get_if<qe::IterationLimitReached>(&events[events.size() - 2]);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->max_iterations, 2u);
  const auto* completed = std::get_if<qe::Completed>(&events.back());
  ASSERT_NE(completed, nullptr);
  EXPECT_TRUE(completed->iteration_limit_reached);
  EXPECT_EQ(completed->stop_reason.wire_text(), "tool_use");
  EXPECT_EQ(final_count(events), 1u);
}

TEST(QueryLoop, IterationWarningIsAppendedWhenTenRemain) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "a"}}), ts::text_response("done")});
  auto events = run_turn(f, f.params(/*max_iterations=*/11));
  const auto body = f.server.request_json(1);
  const auto& messages = body["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3]["content"][0]["text"],
            "[SYSTEM: You are approaching the iteration limit. You have 10 iterations remaining out of 11. Please "
            "wrap up your current work and provide a final response.]");
}

TEST(QueryLoop, NoIterationsMeansNoRequestAndAnError) {
  Fixture f({ts::text_response("never")});
  auto events = run_turn(f, f.params(/*max_iterations=*/0));
  EXPECT_TRUE(f.server.requests().empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<qe::Error>(events[0]).message, "query loop exited without producing any assistant message");
}

TEST(QueryLoop, ModelErrorsEndTheTurnWithTheirText) {
  struct Case {
    std::vector<ts::ScriptedResponse> script;
    std::uint64_t max_iterations;
    std::string expected;  // the Error's text, or its beginning when it ends with "..."
    std::size_t requests;
  };
  auto overflow = ts::error_response(400, "prompt is too long");
  overflow.error_message = "input length and `max_tokens` exceed context limit: 190000 + 32000 > 200000";
  const std::vector<Case> cases = {
      // Not retryable: ends at once.
      {{ts::error_response(400, "bad things")}, 5, "model stream start failed: model client bad request: 400: ...", 1},
      {{ts::error_response(401, "who are you")}, 5, "model stream start failed: model client unauthorized: 401: ...",
       1},
      // Retryable: sent again while the iteration limit leaves room; the limit exit tells the
      // last failure.
      {{ts::error_response(529)}, 1, "model stream start failed: model client overloaded: 529: ...", 1},
      {{ts::error_response(529), ts::error_response(503), ts::error_response(529)},
       3,
       "model stream start failed: model client overloaded: 529: ...",
       3},
      // A provider that keeps refusing is not sent request after request up to the iteration
      // limit: after three more tries the turn ends with its error.
      {{ts::error_response(529), ts::error_response(529), ts::error_response(529), ts::error_response(529),
        ts::error_response(529), ts::error_response(529)},
       600,
       "model stream start failed: model client overloaded: 529: ...",
       4},
      // A context overflow that no shrink can make smaller ends the turn with the error.
      {{overflow, overflow, overflow}, 3, "model stream start failed: model client bad request: 400: ...", 1},
  };
  for (const auto& c : cases) {
    Fixture f(c.script);
    auto events = run_turn(f, f.params(c.max_iterations));
    ASSERT_FALSE(events.empty());
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    if (c.expected.ends_with("...")) {
      EXPECT_TRUE(error->message.starts_with(c.expected.substr(0, c.expected.size() - 3))) << error->message;
    } else {
      EXPECT_EQ(error->message, c.expected);
    }
    EXPECT_EQ(f.server.requests().size(), c.requests) << error->message;
    EXPECT_EQ(final_count(events), 1u);
  }
}

// Three failed openings in a row, then an answer: three iterations are used, the fourth request
// is answered and the failure is forgotten.
TEST(QueryLoop, AFailedOpeningIsSentAgainUntilItIsAnswered) {
  Fixture f({ts::error_response(529), ts::error_response(503), ts::error_response(429), ts::text_response("at last")});
  auto events = run_turn(f, f.params(4));
  EXPECT_EQ(f.server.requests().size(), 4u);
  ASSERT_TRUE(std::holds_alternative<qe::Completed>(events.back())) << engine::query_event_name(events.back());
  EXPECT_EQ(streamed_text(events), "at last");
}

TEST(QueryLoop, AStreamCutBeforeVisibleOutputIsReplayedAFewTimesOnly) {
  auto cut = ts::text_response("never seen");
  cut.disconnect_after_events = 1;  // only message_start arrives
  {
    Fixture f({cut, cut, ts::text_response("third time lucky")});
    auto events = run_turn(f, f.params(600));
    EXPECT_EQ(f.server.requests().size(), 3u);
    ASSERT_TRUE(std::holds_alternative<qe::Completed>(events.back()));
    EXPECT_EQ(streamed_text(events), "third time lucky");
    // Each replay is announced, so that a front end can tell the user the model is retried.
    std::vector<std::string> retries;
    for (const auto& event : events) {
      if (const auto* retry = std::get_if<qe::StreamRetry>(&event)) {
        retries.push_back(std::to_string(retry->retry) + "/" + std::to_string(retry->total) + " " +
                          retry->error.substr(0, 6));
      }
    }
    EXPECT_EQ(retries, (std::vector<std::string>{"1/2 model ", "2/2 model "}));
  }
  {
    // The replays stop once the window since the first attempt has passed, whatever the count.
    Fixture f({cut, ts::text_response("never")});
    auto params = f.params(600);
    params.stream_replay_window = std::chrono::milliseconds(0);
    auto events = run_turn(f, std::move(params));
    EXPECT_EQ(f.server.requests().size(), 1u);
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(error->message.starts_with("model stream error: ")) << error->message;
    EXPECT_FALSE(std::any_of(events.begin(), events.end(),
                             [](const auto& e) { return std::holds_alternative<qe::StreamRetry>(e); }));
  }
  {
    Fixture f({cut, cut, cut, ts::text_response("never")});
    auto events = run_turn(f, f.params(600));
    EXPECT_EQ(f.server.requests().size(), 3u);
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(error->message.starts_with("model stream error: ")) << error->message;
  }
}

// An error event from a server that is only busy is a failed stream, not a rejected answer:
// before any output it is replayed; after it, or when the error names the request, the turn ends.
TEST(QueryLoop, AServerBusyErrorEventIsReplayedWhileNothingShowed) {
  struct Case {
    std::string type;
    bool after_text;
    std::size_t requests;
    std::string final_text;  // the Error's text, or empty for a completed turn
  };
  const std::vector<Case> cases = {
      {"overloaded_error", false, 2, ""},
      {"api_error", false, 2, ""},
      {"rate_limit_error", false, 2, ""},
      {"overloaded_error", true, 1, "model stream error: model client overloaded: overloaded_error: Busy now"},
      {"invalid_request_error", false, 1,
       "accumulator rejected event: model client permanent failure: invalid_request_error: Busy now"},
  };
  for (const auto& c : cases) {
    ts::ScriptedResponse failing = c.after_text ? ts::text_response("some text") : ts::ScriptedResponse{};
    failing.stream_error = ts::StreamErrorEvent{c.type, "Busy now"};
    Fixture f({failing, ts::text_response("recovered after replay")});
    auto events = run_turn(f, f.params(20));
    EXPECT_EQ(f.server.requests().size(), c.requests) << c.type;
    if (c.final_text.empty()) {
      ASSERT_TRUE(std::holds_alternative<qe::Completed>(events.back())) << c.type;
      EXPECT_EQ(streamed_text(events), "recovered after replay");
    } else {
      const auto* error = std::get_if<qe::Error>(&events.back());
      ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
      EXPECT_EQ(error->message, c.final_text);
    }
  }
}

TEST(QueryLoop, AStreamFailureAfterVisibleOutputIsNotReplayed) {
  auto cut = ts::text_response("partial answer", {"partial", " answer"});
  cut.disconnect_after_events = 5;  // message_start, ping, block start, first delta, second delta
  Fixture f({cut, ts::text_response("never")});
  auto events = run_turn(f, f.params(5));
  EXPECT_EQ(f.server.requests().size(), 1u);
  const auto* error = std::get_if<qe::Error>(&events.back());
  ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
  EXPECT_TRUE(error->message.starts_with("model stream error: ")) << error->message;
}

TEST(QueryLoop, InterruptWhileStreamingEndsWithThePartialAnswerAndInterrupted) {
  auto slow = ts::text_response("one two three four five six", {"one", " two", " three", " four", " five", " six"});
  slow.delay_between_events = 300ms;
  Fixture f({slow});
  async::InterruptSignal interrupt;
  auto events = run_turn(
      f, f.params(),
      [interrupt](engine::QueryEvent& e) {
        if (auto* chunk = std::get_if<qe::StreamChunk>(&e)) {
          if (std::holds_alternative<api::event::ContentBlockDelta>(chunk->event)) interrupt.raise();
        }
      },
      interrupt);
  ASSERT_TRUE(std::holds_alternative<qe::Interrupted>(events.back())) << engine::query_event_name(events.back());
  auto answers = all_of<qe::AssistantResponse>(events);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<api::block::Text>(answers[0]->response.content.at(0)).text, "one");
  EXPECT_EQ(final_count(events), 1u);
}

TEST(QueryLoop, InterruptWhileAToolRunsAbandonsItAndEndsTheTurn) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "slow"}, {"sleepMs", 30000}}), ts::text_response("x")});
  async::InterruptSignal interrupt;
  auto events = run_turn(
      f, f.params(),
      [interrupt](engine::QueryEvent& e) {
        if (std::holds_alternative<qe::ToolProgress>(e)) interrupt.raise();
      },
      interrupt);
  auto results = all_of<qe::ToolResult>(events);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->outcome.error_text(), "Interrupted by user");
  ASSERT_TRUE(std::holds_alternative<qe::Interrupted>(events.back()));
  EXPECT_EQ(f.server.requests().size(), 1u);
}

// A call that changes files and cannot share them runs alone: it waits for the calls before it,
// and those after it wait for it. Every call is announced first; the queued ones are marked
// waiting and reported again when they start, after the call ahead of them ended.
TEST(QueryLoop, CallsThatCannotShareRunAloneAndTheCallsBehindThemWait) {
  auto overlap = std::make_shared<Overlap>();
  ts::ScriptedResponse answer = ts::tool_use_response("t1", "Echo", {{"text", "a"}, {"sleepMs", 100}});
  for (const auto& [id, name, input] :
       std::vector<std::tuple<std::string, std::string, json::Value>>{{"t2", "Scribe", {{"line", "x"}}},
                                                                      {"t3", "Scribe", {{"line", "y"}}},
                                                                      {"t4", "Echo", {{"text", "b"}}},
                                                                      {"t5", "Echo", {{"text", "c"}}}}) {
    auto more = ts::tool_use_response(id, name, input);
    answer.blocks.insert(answer.blocks.end(), more.blocks.begin(), more.blocks.end());
  }
  Fixture f({answer, ts::text_response("done")});
  f.registry->add(std::make_shared<ScribeTool>(overlap));
  auto params = f.params();
  params.request.tools.push_back(api::ToolDefinition{"Scribe", "Writes a line.", json::Value::object()});
  auto events = run_turn(f, std::move(params));

  ASSERT_EQ(all_of<qe::ToolStarted>(events).size(), 5u);
  // The order the calls started and ended in: each call is announced just before it starts, so a
  // queued one only once the calls before it have ended.
  std::vector<std::string> order;
  for (const auto& e : events) {
    if (const auto* r = std::get_if<qe::ToolStarted>(&e)) order.push_back("run " + r->tool_use_id);
    if (const auto* r = std::get_if<qe::ToolResult>(&e)) order.push_back("end " + r->tool_use_id);
  }
  ASSERT_EQ(order.size(), 10u) << ::testing::PrintToString(order);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
            (std::vector<std::string>{"run t1", "end t1", "run t2", "end t2", "run t3", "end t3"}));
  // The two calls after the second scribe run side by side again.
  EXPECT_EQ(std::set<std::string>(order.begin() + 6, order.begin() + 8), (std::set<std::string>{"run t4", "run t5"}));
  EXPECT_EQ(overlap->worst_beside_scribe.load(), 0);
  for (const auto* r : all_of<qe::ToolResult>(events)) EXPECT_TRUE(r->outcome.is_success()) << r->tool_use_id;
  // The model reads the results in the order of its calls.
  const auto body = f.server.request_json(1);
  std::vector<std::string> ids;
  for (const auto& block : body["messages"].back()["content"])
    if (block.value("type", "") == "tool_result") ids.push_back(block["tool_use_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
}

// An interrupt while a call runs stops the calls queued behind it too: they never start.
TEST(QueryLoop, AnInterruptEndsTheCallsStillQueued) {
  auto overlap = std::make_shared<Overlap>();
  ts::ScriptedResponse answer = ts::tool_use_response("t1", "Echo", {{"text", "slow"}, {"sleepMs", 30000}});
  auto more = ts::tool_use_response("t2", "Scribe", {{"line", "x"}});
  answer.blocks.insert(answer.blocks.end(), more.blocks.begin(), more.blocks.end());
  Fixture f({answer, ts::text_response("x")});
  f.registry->add(std::make_shared<ScribeTool>(overlap));
  auto params = f.params();
  params.request.tools.push_back(api::ToolDefinition{"Scribe", "Writes a line.", json::Value::object()});
  async::InterruptSignal interrupt;
  auto events = run_turn(
      f, std::move(params),
      [interrupt](engine::QueryEvent& e) {
        if (std::holds_alternative<qe::ToolProgress>(e)) interrupt.raise();
      },
      interrupt);
  auto results = all_of<qe::ToolResult>(events);
  ASSERT_EQ(results.size(), 2u);
  for (const auto* r : results) EXPECT_EQ(r->outcome.error_text(), "Interrupted by user") << r->tool_use_id;
  EXPECT_EQ(overlap->scribes_running.load(), 0);
  ASSERT_TRUE(std::holds_alternative<qe::Interrupted>(events.back()));
}

TEST(QueryLoop, AnInterruptRaisedBeforeTheTurnSendsNoRequest) {
  Fixture f({ts::text_response("never")});
  async::InterruptSignal interrupt;
  interrupt.raise();
  auto events = run_turn(f, f.params(), {}, interrupt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<qe::Interrupted>(events[0]));
  EXPECT_TRUE(f.server.requests().empty());
}

// A session control that fails the way a broken invariant would.
class ThrowingControl final : public engine::TurnSessionControl {
 public:
  std::vector<api::ModelMessage> pending_messages(std::uint64_t) override {
    throw std::runtime_error("queued input store broke");
  }
  void note_task_tools_used(std::uint64_t) override {}
  void on_tool_result(std::string_view, bool, const json::Value*) override {}
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override { return std::nullopt; }
};

TEST(QueryLoop, AnExceptionInsideTheLoopStillEndsTheTurnWithAFinalEvent) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "a"}}), ts::text_response("never")});
  auto params = f.params();
  params.session_control = std::make_shared<ThrowingControl>();
  auto events = run_turn(f, std::move(params));
  ASSERT_FALSE(events.empty());
  const auto* error = std::get_if<qe::Error>(&events.back());
  ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
  EXPECT_EQ(error->message, "query loop failed: queued input store broke");
  EXPECT_EQ(final_count(events), 1u);
}

TEST(QueryLoop, QueuedUserInputIsAnnouncedAndReachesTheNextRequest) {
  Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "a"}}), ts::text_response("noted")});
  auto queue = std::make_shared<engine::QueuedTextControl::Queue>();
  queue->texts.push_back("also check the tests");
  auto params = f.params();
  params.session_control = std::make_shared<engine::QueuedTextControl>(queue);
  auto events = run_turn(f, std::move(params));
  auto appended = all_of<qe::MessageAppended>(events);
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_EQ(appended[0]->iteration, 1u);
  const auto body = f.server.request_json(1);
  const auto& messages = body["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3]["content"][0]["text"], "also check the tests");
}

// Hooks scripted per event, to show the stages' order and effects.
class ScriptedHooks final : public engine::HookRunner {
 public:
  std::map<engine::HookEventName, tavik::Result<std::vector<engine::HookEffect>>> script;
  mutable std::vector<engine::ToolHookInput> seen;
  async::Task<tavik::Result<std::vector<engine::HookEffect>>> run_event_hooks(
      engine::ToolHookInput input) const override {
    seen.push_back(input);
    auto it = script.find(input.event);
    if (it == script.end()) co_return std::vector<engine::HookEffect>{};
    co_return it->second;
  }
};

TEST(QueryLoop, HookStagesChangeInputOutputOrBlockTheCall) {
  {
    Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "original"}}), ts::text_response("ok")});
    auto hooks = std::make_shared<ScriptedHooks>();
    json::Value changed = {{"text", "rewritten"}};
    hooks->script.emplace(engine::HookEventName::PreToolUse,
                          std::vector<engine::HookEffect>{engine::hook_effect::UpdateToolInput{changed}});
    hooks->script.emplace(engine::HookEventName::PostToolUse,
                          std::vector<engine::HookEffect>{engine::hook_effect::UpdateToolOutput{json::Value("A")},
                                                          engine::hook_effect::UpdateToolOutput{json::Value("B")}});
    auto params = f.params();
    params.hooks = hooks;
    auto events = run_turn(f, std::move(params));
    auto results = all_of<qe::ToolResult>(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->outcome.value(), json::Value("B"));
    ASSERT_EQ(hooks->seen.size(), 2u);
    EXPECT_EQ(hooks->seen[1].tool_input["text"], "rewritten");  // post hooks see the input the tool got
    EXPECT_EQ(hooks->seen[1].tool_response, json::Value({{"echo", "rewritten"}}));
  }
  {
    Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "x"}}), ts::text_response("ok")});
    auto hooks = std::make_shared<ScriptedHooks>();
    hooks->script.emplace(engine::HookEventName::PreToolUse,
                          std::vector<engine::HookEffect>{engine::hook_effect::UpdateToolInput{{{"text", "y"}}},
                                                          engine::hook_effect::BlockToolCall{"blocked by policy", {}}});
    auto params = f.params();
    params.hooks = hooks;
    auto events = run_turn(f, std::move(params));
    EXPECT_EQ(f.echo->calls.load(), 0);
    EXPECT_EQ(all_of<qe::ToolResult>(events)[0]->outcome.error_text(), "blocked by policy");
    EXPECT_EQ(hooks->seen.size(), 1u);  // neither the tool nor the post hooks ran
  }
  {
    // A hook that replaces the output with a text and rejects it: the model reads the text as the
    // tool's result and the rejection beside it as plain words, not folded into a quoted literal.
    Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "x"}}), ts::text_response("ok")});
    auto hooks = std::make_shared<ScriptedHooks>();
    hooks->script.emplace(engine::HookEventName::PostToolUse,
                          std::vector<engine::HookEffect>{engine::hook_effect::UpdateToolOutput{json::Value("B")},
                                                          engine::hook_effect::BlockToolCall{"lint failed", {}}});
    auto params = f.params();
    params.hooks = hooks;
    auto events = run_turn(f, std::move(params));
    // What the front ends show and the transcript keeps is the output as the hook left it.
    auto results = all_of<qe::ToolResult>(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->outcome.value(), json::Value("B"));
    const auto body = f.server.request_json(1);
    const json::Value& result = body["messages"].back()["content"];
    ASSERT_TRUE(result.is_array() && !result.empty()) << result.dump();
    EXPECT_EQ(result[0]["content"], "\"B\"\n\nPostToolUse hook blocking feedback: lint failed") << result.dump();
  }
  {
    // A failing hook runtime never fails the call.
    Fixture f({ts::tool_use_response("toolu_1", "Echo", {{"text", "x"}}), ts::text_response("ok")});
    auto hooks = std::make_shared<ScriptedHooks>();
    hooks->script.emplace(engine::HookEventName::PreToolUse, tavik::Error("hook runtime down"));
    hooks->script.emplace(engine::HookEventName::PostToolUse, tavik::Error("hook runtime down"));
    auto params = f.params();
    params.hooks = hooks;
    auto events = run_turn(f, std::move(params));
    EXPECT_EQ(all_of<qe::ToolResult>(events)[0]->outcome.value(), json::Value({{"echo", "x"}}));
  }
}

}  // namespace

namespace {

namespace cp = tavik::engine::context_prune;

// The provider refuses a request as too long: the loop shrinks the conversation and sends it
// again, and what the session shows as its context usage is then the smaller request, marked as
// an estimate; the session's context record agrees until the provider's own count arrives. The
// retry is markedly smaller also on a small window whose system text takes most of it.
TEST(QueryLoop, AfterAnOverflowShrinkTheUsageFiguresFollowTheSmallerRequest) {
  struct Row {
    const char* name;
    std::uint32_t window;
    std::size_t system_bytes;
    int exchanges;
    std::size_t answer_bytes;
  };
  for (const Row row : {Row{"large window", 200000, 0, 30, 8000}, Row{"16k window, system text of 9000 tokens", 16384, 36000, 6, 2000}}) {
    SCOPED_TRACE(row.name);
    auto overflow = ts::error_response(400, "prompt is too long");
    overflow.error_message = "input length and `max_tokens` exceed context limit: 190000 + 32000 > 200000";
    Fixture f({overflow, ts::text_response("fits now")});
    auto prune = cp::new_prune_state(cp::PruneLevel::Conservative, row.window);
    // A small window's first request would be summarised first: only the shrink is looked at.
    if (row.system_bytes > 0) prune->context->set_auto_compact(false);
    f.client = std::make_shared<cp::ContextPruneLayer>(f.client, prune, cp::PruneConfig{});
    auto params = f.params();
    if (row.system_bytes > 0) params.request.system = std::string(row.system_bytes, 's');
    params.messages.clear();
    for (int i = 0; i < row.exchanges; ++i) {
      params.messages.push_back({api::ModelRole::User, {api::block::Text{"old question " + std::to_string(i)}}});
      params.messages.push_back({api::ModelRole::Assistant, {api::block::Text{std::string(row.answer_bytes, 'a')}}});
    }
    params.messages.push_back({api::ModelRole::User, {api::block::Text{"and now?"}}});
    auto tracker = std::make_shared<engine::prompt::UsageTracker>();
    tracker->context_measured = true;
    params.request.usage_tracker = tracker;
    std::uint32_t recorded = 0;
    auto events = run_turn(f, std::move(params), [&](engine::QueryEvent& e) {
      // The provider's count replaces the estimate once the answer is in: read the record before.
      if (std::holds_alternative<qe::StreamChunk>(e) && recorded == 0) recorded = prune->context->usage();
    });
    ASSERT_EQ(final_count(events), 1u);
    ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());

    ASSERT_EQ(f.server.requests().size(), 2u);
    const std::string refused = f.server.request_json(0)["messages"].dump();
    const std::string resent = f.server.request_json(1)["messages"].dump();
    EXPECT_LT(resent.size(), refused.size() * 8 / 10);
    EXPECT_NE(resent.find("and now?"), std::string::npos);
    const std::uint32_t shown = tracker->context_tokens.load();
    EXPECT_GT(shown, 0u);
    if (row.system_bytes == 0) EXPECT_LT(shown, resent.size() / 3) << "the figure is not the smaller request's";
    EXPECT_FALSE(tracker->context_measured.load());
    EXPECT_EQ(tracker->last_request_estimate.load(), shown);
    EXPECT_EQ(recorded, shown);
    // The shrink is no compaction: the front end hears of none (the log tells of the shrink).
    EXPECT_TRUE(all_of<qe::CompactionStarted>(events).empty());
    EXPECT_TRUE(all_of<qe::CompactionFinished>(events).empty());
  }
}


// A search that returns `size` bytes of matches from a small input: a batch of its results grows
// the request by far more than the call itself. Named as a search so that its old results may be
// cleared like a real search's.
class BulkSearchTool final : public tool::Tool {
 public:
  std::string name() const override { return "Grep"; }
  std::string_view description() const override { return "Finds lines."; }
  std::string_view prompt() const override { return "Finds lines."; }
  json::Value input_schema() const override {
    return json::Value::parse(R"({"type":"object","properties":{"size":{"type":"integer"}},"required":["size"]})");
  }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext&) const override {
    co_return json::Value{{"content", std::string(input["size"].get<std::size_t>(), 'g')}};
  }
};

// A loop fixture whose client keeps a context record of `window` tokens (and prunes nothing on
// its own), with the bulk search registered beside Echo.
void with_window(Fixture& f, std::uint32_t window) {
  f.registry->add(std::make_shared<BulkSearchTool>());
  f.client = std::make_shared<cp::ContextPruneLayer>(f.client, cp::new_prune_state(cp::PruneLevel::Off, window),
                                                     cp::PruneConfig{});
}

engine::QueryParams with_search(const Fixture& f, std::string model = "verado-test") {
  auto params = f.params();
  params.request.model = std::move(model);
  params.request.tools.push_back(api::ToolDefinition{"Grep", "Finds lines.", BulkSearchTool().input_schema()});
  return params;
}

ts::ScriptedResponse searches(std::string id, std::vector<std::size_t> sizes) {
  ts::ScriptedResponse response;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto one = ts::tool_use_response(id + "_" + std::to_string(i), "Grep", {{"size", sizes[i]}}, 1);
    response.blocks.push_back(one.blocks.front());
  }
  return response;
}

// The tool results of a recorded request, by call id, as the text the model read.
std::map<std::string, std::string> sent_results(const json::Value& body) {
  std::map<std::string, std::string> out;
  for (const auto& message : body["messages"]) {
    if (!message["content"].is_array()) continue;
    for (const auto& block : message["content"]) {
      if (block.value("type", "") != "tool_result") continue;
      const auto& content = block["content"];
      out[block.value("tool_use_id", "")] = content.is_string() ? content.get<std::string>() : content.dump();
    }
  }
  return out;
}

// A 100000-token window: from 40000 estimated tokens after a batch (half of the window less
// 20000) and below the compaction threshold, the oldest tool results beyond the newest four are
// cleared to head off a compaction. A DeepSeek model keeps every result.
TEST(QueryLoop, OldToolResultsAreClearedAsTheRequestGrowsExceptForDeepSeekModels) {
  for (const std::string model : {"verado-test", " DeepSeek-chat"}) {
    SCOPED_TRACE(model);
    std::vector<ts::ScriptedResponse> script;
    for (int i = 0; i < 6; ++i) {
      script.push_back(searches("s" + std::to_string(i), {28000}));
      // What the provider counts: the prompt and about 7000 tokens for each batch before it.
      script.back().input_tokens = 100 + 7020 * static_cast<std::uint32_t>(i);
    }
    script.push_back(ts::text_response("searched"));
    Fixture f(std::move(script));
    with_window(f, 100000);
    auto events = run_turn(f, with_search(f, model));
    ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(all_of<qe::CompactionStarted>(events).empty()) << "a compaction ran: the window is not near full";
    ASSERT_EQ(f.server.requests().size(), 7u);
    const auto last = sent_results(f.server.request_json(6));
    ASSERT_EQ(last.size(), 6u);
    const bool deepseek = model != "verado-test";
    EXPECT_EQ(last.at("s0_0") == cp::kClearedMarker, !deepseek) << last.at("s0_0").substr(0, 60);
    for (const char* kept : {"s2_0", "s3_0", "s4_0", "s5_0"})
      EXPECT_NE(last.at(kept).find(std::string(1000, 'g')), std::string::npos) << kept;
    // Cleared for good: the requests after the clearing never carry the old result again.
    if (!deepseek) {
      std::size_t cleared_from = 7;
      for (std::size_t i = 1; i < 7; ++i)
        if (sent_results(f.server.request_json(i))["s0_0"] == cp::kClearedMarker) cleared_from = std::min(cleared_from, i);
      ASSERT_LT(cleared_from, 7u);
      for (std::size_t i = cleared_from; i < 7; ++i)
        EXPECT_EQ(sent_results(f.server.request_json(i))["s0_0"], cp::kClearedMarker) << i;
    }
  }
}

// A batch of results that brings the request near the window (92 % of what the answer leaves)
// compacts the conversation before the next request; the model is told why its view changed.
TEST(QueryLoop, AToolBatchThatFillsTheWindowCompactsMidTurnAndTellsTheModel) {
  const std::string notice =
      "[Your previous context was automatically compacted to fit within the context window. Please continue from "
      "where you left off. Do not repeat work already completed.]";
  // The provider counts the history of the first request as the estimate does, about 41000 tokens.
  auto batch = searches("big", {95000, 95000});
  batch.input_tokens = 41000;
  Fixture f({batch, ts::text_response("carried on")});
  with_window(f, 100000);
  auto params = with_search(f);
  params.messages.clear();
  for (int i = 0; i < 18; ++i) {
    params.messages.push_back({api::ModelRole::User, {api::block::Text{"old question " + std::to_string(i)}}});
    params.messages.push_back(
        {api::ModelRole::Assistant, {api::block::Text{"old answer " + std::to_string(i) + std::string(9000, 'a')}}});
  }
  params.messages.push_back({api::ModelRole::User, {api::block::Text{"search it all"}}});
  auto events = run_turn(f, std::move(params));
  ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());

  // The compaction came after the batch, not before the first request.
  const auto first_result = std::find_if(events.begin(), events.end(),
                                         [](const auto& e) { return std::holds_alternative<qe::ToolResult>(e); });
  const auto started = std::find_if(events.begin(), events.end(),
                                    [](const auto& e) { return std::holds_alternative<qe::CompactionStarted>(e); });
  ASSERT_NE(started, events.end());
  EXPECT_LT(first_result, started);
  ASSERT_EQ(all_of<qe::CompactionFinished>(events).size(), 1u);

  ASSERT_EQ(f.server.requests().size(), 2u);
  const std::string first = f.server.request_json(0)["messages"].dump();
  const std::string next = f.server.request_json(1)["messages"].dump();
  // The oldest answers are gone (the user's old words may stay quoted in the compaction's note).
  EXPECT_NE(first.find("old answer 0a"), std::string::npos);
  EXPECT_EQ(next.find("old answer 0a"), std::string::npos) << "the old history went out again";
  EXPECT_LT(f.server.request_json(1)["messages"].size(), f.server.request_json(0)["messages"].size());
  EXPECT_EQ(first.find(notice), std::string::npos);
  EXPECT_NE(next.find(notice), std::string::npos);
  // What the model is to answer stays: the prompt and the batch's results.
  EXPECT_NE(next.find("search it all"), std::string::npos);
  const auto results = sent_results(f.server.request_json(1));
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [id, text] : results) EXPECT_NE(text.find(std::string(1000, 'g')), std::string::npos) << id;
}

// A /compact placed on the session's context record belongs to the session's next turn. The
// requests that go through the same client beside it (the session title, another side request)
// and the loop of a worker sharing that client leave it; the turn's loop then summarises with the
// user's instructions before its own request, which carries the summary in place of the history.
TEST(QueryLoop, OnlyTheTurnsOwnLoopTakesAManualCompactionRequest) {
  ts::ScriptedResponse summary =
      ts::text_response("<analysis>counting</analysis>\n\n<summary>\nThe user counted to five.\n</summary>");
  Fixture f(
      {ts::text_response("side answer"), ts::text_response("worker done"), summary, ts::text_response("carried on")});
  with_window(f, 200000);
  auto state = f.client->prune_state();
  ASSERT_TRUE(state);
  state->context->request_manual_compact("  keep the numbers ");

  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    for (std::string system :
         {std::string(ts::kTitleInstructionsStart) + " (3-7 words).", std::string("Extract memories.")}) {
      api::ModelRequest side;
      side.model = "verado-test";
      side.system = system;
      side.messages.push_back({api::ModelRole::User, {api::block::Text{"what the session is about"}}});
      side.max_tokens = 64;
      auto reply = co_await f.client->complete(std::move(side));
      EXPECT_TRUE(static_cast<bool>(reply)) << system;
    }
  }());
  ASSERT_EQ(f.server.title_requests().size(), 1u);

  auto worker = f.params();
  worker.takes_queued_context_requests = false;
  auto worker_events = run_turn(f, std::move(worker));
  ASSERT_NE(std::get_if<qe::Completed>(&worker_events.back()), nullptr);
  EXPECT_TRUE(all_of<qe::CompactionStarted>(worker_events).empty()) << "the worker compacted its own conversation";
  ASSERT_EQ(f.server.requests().size(), 2u);

  auto turn = f.params();
  turn.compaction.primary = std::make_shared<cp::LocalCompactor>("verado-test", f.client, std::nullopt);
  turn.compaction.schedule = {0ms, 1ms, 1ms};
  turn.messages.clear();
  for (int i = 1; i <= 5; ++i) {
    turn.messages.push_back({api::ModelRole::User, {api::block::Text{"count " + std::to_string(i)}}});
    turn.messages.push_back({api::ModelRole::Assistant,
                             {api::block::Text{i == 1 ? std::string(20000, 'L') : "counted " + std::to_string(i)}}});
  }
  turn.messages.push_back({api::ModelRole::User, {api::block::Text{"count six"}}});
  auto events = run_turn(f, std::move(turn));
  ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());
  ASSERT_EQ(all_of<qe::CompactionStarted>(events).size(), 1u);
  const auto finished = all_of<qe::CompactionFinished>(events);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0]->summarised);
  EXPECT_EQ(finished[0]->trigger, "manual");

  ASSERT_EQ(f.server.requests().size(), 4u);
  const auto asked = f.server.request_json(2);
  EXPECT_TRUE(ts::request_system_text_of(asked).starts_with(ts::kSummarySystemStart)) << asked.dump();
  const std::string prompt = asked["messages"].back()["content"].dump();
  EXPECT_NE(prompt.find("\\n\\nAdditional Instructions:\\nkeep the numbers\\n\\nREMINDER: "), std::string::npos)
      << prompt.substr(0, 400);
  const std::string next = f.server.request_json(3)["messages"].dump();
  EXPECT_EQ(next.find(std::string(100, 'L')), std::string::npos) << "the summarised history went out again";
  EXPECT_NE(next.find("Summary:\\nThe user counted to five."), std::string::npos) << next.substr(0, 600);
  EXPECT_NE(next.find("count six"), std::string::npos);
  EXPECT_FALSE(state->context->take_manual_compact()) << "the request outlived its compaction";
}

// A /prune sweep is the session's too: the title request and a worker loop sharing the client
// leave it, and the turn's own next request goes out with the old results cleared. It is done
// once: the turn's following request carries them again (the level prunes nothing here).
TEST(QueryLoop, OnlyTheTurnsOwnLoopTakesAQueuedSweep) {
  Fixture f({ts::text_response("worker done"), ts::tool_use_response("toolu_new", "Echo", {{"text", "fresh"}}),
             ts::text_response("carried on")});
  with_window(f, 200000);
  auto state = f.client->prune_state();
  ASSERT_TRUE(state);
  cp::queue_sweep(*state, cp::SweepRequest::all());

  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    api::ModelRequest side;
    side.model = "verado-test";
    side.system = std::string(ts::kTitleInstructionsStart) + " (3-7 words).";
    side.messages.push_back({api::ModelRole::User, {api::block::Text{"what the session is about"}}});
    side.max_tokens = 64;
    auto reply = co_await f.client->complete(std::move(side));
    EXPECT_TRUE(static_cast<bool>(reply));
  }());
  ASSERT_EQ(f.server.title_requests().size(), 1u);

  // An earlier turn ran Echo; its result is in the history every loop below is given.
  const auto with_history = [&f] {
    auto params = f.params();
    params.messages.push_back(
        {api::ModelRole::Assistant, {api::block::ToolUse{"toolu_old", "Echo", json::Value{{"text", "old"}}}}});
    params.messages.push_back(
        {api::ModelRole::User,
         {api::block::ToolResult{"toolu_old", "old-echo-output", false}, api::block::Text{"again"}}});
    return params;
  };
  const auto old_result = [&f](std::size_t i) {
    const auto sent = f.server.request_json(i);
    for (const auto& m : sent["messages"])
      for (const auto& b : m["content"])
        if (b.is_object() && b.value("tool_use_id", "") == "toolu_old") return b["content"].dump();
    return std::string("no result");
  };

  auto worker = with_history();
  worker.takes_queued_context_requests = false;
  ASSERT_NE(std::get_if<qe::Completed>(&run_turn(f, std::move(worker)).back()), nullptr);
  ASSERT_EQ(f.server.requests().size(), 1u);
  EXPECT_NE(old_result(0).find("old-echo-output"), std::string::npos)
      << "the worker's request took the sweep: " << f.server.request_json(0)["messages"].dump();
  EXPECT_EQ(state->sweep->load(), -1);

  auto events = run_turn(f, with_history());
  ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());
  ASSERT_EQ(f.server.requests().size(), 3u);
  EXPECT_NE(old_result(1).find(cp::kClearedMarker), std::string::npos) << old_result(1);
  EXPECT_EQ(old_result(1).find("old-echo-output"), std::string::npos) << old_result(1);
  EXPECT_NE(old_result(2).find("old-echo-output"), std::string::npos) << "swept twice: " << old_result(2);
  EXPECT_EQ(state->sweep->load(), 0);
  EXPECT_EQ(state->stats->snapshot().tool_results_cleared, 1u);
}

// A first request past what the guard lets through is summarised before anything is cut, once:
// the summary leaves it above the compaction threshold, and a second compaction before the model
// has answered would find too little to summarise and count as one that failed (three of those
// and the session stops summarising, its history then only cut).
TEST(QueryLoop, AFirstRequestThatWouldBeCutIsSummarisedOnceBeforeTheModelAnswers) {
  ts::ScriptedResponse summary =
      ts::text_response("<analysis>reading</analysis>\n\n<summary>\nThe user surveyed the parser.\n</summary>");
  Fixture f({summary, ts::text_response("carried on"), ts::text_response("never")});
  with_window(f, 100000);
  auto state = f.client->prune_state()->context;
  auto params = f.params();
  params.compaction.primary = std::make_shared<cp::LocalCompactor>("verado-test", f.client, std::nullopt);
  params.compaction.schedule = {0ms, 1ms, 1ms};
  params.messages.clear();
  for (int i = 0; i < 12; ++i) {
    const bool large = i >= 6;
    params.messages.push_back({api::ModelRole::User, {api::block::Text{"question " + std::to_string(i)}}});
    params.messages.push_back(
        {api::ModelRole::Assistant,
         {api::block::Text{"answer-" + std::to_string(i) + " " + std::string(large ? 68000 : 400, 'a')}}});
  }
  params.messages.push_back({api::ModelRole::User, {api::block::Text{"go on"}}});
  auto events = run_turn(f, std::move(params));
  ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());
  ASSERT_EQ(all_of<qe::CompactionFinished>(events).size(), 1u);
  EXPECT_TRUE(all_of<qe::CompactionFinished>(events)[0]->summarised);
  EXPECT_EQ(state->ineffective_compactions(), 0u);
  ASSERT_EQ(f.server.requests().size(), 2u);
  const std::string sent = f.server.request_json(1)["messages"].dump();
  EXPECT_NE(sent.find("The user surveyed the parser."), std::string::npos);
  EXPECT_EQ(sent.find("answer-0 "), std::string::npos) << "the summarised history went out again";
  EXPECT_NE(sent.find("answer-11 "), std::string::npos);
  EXPECT_NE(sent.find("go on"), std::string::npos);
}

// What the window cannot hold ends the turn with an error that names the fix: a prompt too large
// for the window is never sent, and a tool result that outgrows it ends the turn before the next
// request. A provider that refuses a request which cannot shrink any further ends it too.
TEST(QueryLoop, WhatTheWindowCannotHoldEndsTheTurnWithAnError) {
  const std::string no_longer_fits = "The conversation no longer fits the model's context window: ";
  const std::string fix = "Start a new conversation with /clear, shorten the prompt, or switch to a model with a larger window.";
  {
    Fixture f({ts::text_response("never")});
    with_window(f, 20000);
    auto params = with_search(f);
    params.messages.back() = {api::ModelRole::User, {api::block::Text{std::string(220000, 'p')}}};
    auto events = run_turn(f, std::move(params));
    ASSERT_EQ(final_count(events), 1u);
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(error->message.starts_with(no_longer_fits)) << error->message;
    EXPECT_TRUE(error->message.ends_with(fix)) << error->message;
    EXPECT_EQ(error->api_error, "Prompt is too long");
    EXPECT_TRUE(f.server.requests().empty());
  }
  {
    // The same prompt after a history the model could summarise: a summary cannot make room for
    // it, so none is asked for and the session's history is left as it was.
    ts::ScriptedResponse summary = ts::text_response("<analysis>x</analysis>\n\n<summary>\nEarlier work.\n</summary>");
    Fixture f({summary, ts::text_response("never"), ts::text_response("never")});
    with_window(f, 20000);
    auto params = with_search(f);
    params.compaction.primary = std::make_shared<cp::LocalCompactor>("verado-test", f.client, std::nullopt);
    params.compaction.schedule = {0ms, 1ms, 1ms};
    params.messages.clear();
    for (int i = 0; i < 12; ++i) {
      params.messages.push_back({api::ModelRole::User, {api::block::Text{"question " + std::to_string(i)}}});
      params.messages.push_back({api::ModelRole::Assistant, {api::block::Text{std::string(3000, 'a')}}});
    }
    params.messages.push_back({api::ModelRole::User, {api::block::Text{std::string(220000, 'p')}}});
    auto events = run_turn(f, std::move(params));
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(error->message.starts_with(no_longer_fits)) << error->message;
    EXPECT_TRUE(f.server.requests().empty()) << "a summary was asked for";
    for (const auto* done : all_of<qe::CompactionFinished>(events))
      EXPECT_FALSE(done->conversation.has_value()) << "the session's history was replaced";
  }
  {
    Fixture f({searches("huge", {95000, 95000}), ts::text_response("never")});
    with_window(f, 20000);
    auto events = run_turn(f, with_search(f));
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(error->message.starts_with(no_longer_fits)) << error->message;
    EXPECT_EQ(all_of<qe::ToolResult>(events).size(), 2u);
    EXPECT_EQ(f.server.requests().size(), 1u) << "a request without the results went out";
  }
  {
    // The system text alone fills the window: said at the prompt, nothing summarised or cut, no
    // request sent.
    Fixture f({ts::text_response("never"), ts::text_response("never")});
    with_window(f, 4000);
    auto params = with_search(f);
    params.request.system = std::string(14000, 's');
    params.messages.insert(params.messages.begin(), {{api::ModelRole::User, {api::block::Text{"earlier"}}},
                                                     {api::ModelRole::Assistant, {api::block::Text{"answer"}}}});
    auto events = run_turn(f, std::move(params));
    ASSERT_EQ(final_count(events), 1u);
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(error->message.starts_with("The turn was not sent: the context window of 4000 tokens cannot hold the "
                                           "system prompt and tools ("))
        << error->message;
    EXPECT_TRUE(all_of<qe::CompactionStarted>(events).empty());
    EXPECT_TRUE(f.server.requests().empty());
  }
  {
    // Refused as too long although it is only the prompt: shrinking cannot help.
    auto overflow = ts::error_response(400, "prompt is too long");
    overflow.error_message = "input length and `max_tokens` exceed context limit: 190000 + 32000 > 200000";
    Fixture f({overflow, ts::text_response("never")});
    with_window(f, 200000);
    auto events = run_turn(f, with_search(f));
    ASSERT_EQ(final_count(events), 1u);
    const auto* error = std::get_if<qe::Error>(&events.back());
    ASSERT_NE(error, nullptr) << engine::query_event_name(events.back());
    EXPECT_TRUE(error->message.starts_with("model stream start failed: ")) << error->message;
    EXPECT_EQ(error->api_error, "Prompt is too long");
    EXPECT_EQ(f.server.requests().size(), 1u);
  }
}

// A turn of many calls in a small window with automatic compaction off: each request condenses
// what the last one carried, again and again. Every request still carries the user's prompt and
// the newest call with its whole result, and each cut is told to the front end.
TEST(QueryLoop, ALongTurnInASmallWindowKeepsItsPromptThroughEveryCut) {
  std::vector<ts::ScriptedResponse> script;
  for (int i = 0; i < 6; ++i) {
    script.push_back(searches("s" + std::to_string(i), {30000}));
    // What the provider counts: the prompt and about 7500 tokens for each result before it.
    script.back().input_tokens = 100 + 7520 * static_cast<std::uint32_t>(i);
  }
  script.push_back(ts::text_response("done"));
  Fixture f(std::move(script));
  with_window(f, 20000);
  f.client->prune_state()->context->set_auto_compact(false);
  auto params = with_search(f);
  params.messages.back() = {api::ModelRole::User, {api::block::Text{"survey-the-parser please"}}};
  auto events = run_turn(f, std::move(params));
  ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());
  ASSERT_EQ(f.server.requests().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const auto body = f.server.request_json(i);
    EXPECT_NE(body["messages"].dump().find("survey-the-parser please"), std::string::npos) << "request " << i;
    if (i == 0) continue;
    const auto results = sent_results(body);
    const std::string newest = "s" + std::to_string(i - 1) + "_0";
    ASSERT_TRUE(results.contains(newest)) << "request " << i;
    EXPECT_NE(results.at(newest).find(std::string(30000, 'g')), std::string::npos) << "request " << i;
  }
  EXPECT_GE(all_of<qe::CompactionFinished>(events).size(), 3u) << "a cut went unannounced";
}

// The provider's count of a request measures the whole conversation it carried: after a batch
// of results the session's usage is that count plus the estimate of what came since, and the
// compaction and the hard guard judge the next request by it, not by a guess from the bytes. A
// history of about 2000 estimated tokens that the provider counts at 96500 in a 100000-token
// window (past what the guard lets through) is compacted after the batch, or, with automatic
// compaction off, cut by the guard; counted at 5000 it goes out whole.
TEST(QueryLoop, TheProvidersInputCountDrivesTheUsageFigureAndTheGuards) {
  const std::string notice = "[Your previous context was automatically compacted to fit within the context window.";
  struct Row {
    std::uint32_t reported;
    bool auto_compact;
    bool compacts;  // before the second request: a compaction (auto on) or the guard's cut (off)
  };
  for (const Row row : {Row{5000, true, false}, Row{96500, true, true}, Row{96500, false, true}}) {
    SCOPED_TRACE(std::to_string(row.reported) + (row.auto_compact ? " auto" : " manual"));
    auto call = ts::tool_use_response("e1", "Echo", {{"text", "x"}});
    call.input_tokens = row.reported - 1000;
    call.cache_read_input_tokens = 1000;  // a cached prefix is input the request carried too
    Fixture f({call, ts::text_response("done")});
    auto prune = cp::new_prune_state(cp::PruneLevel::Off, 100000);
    prune->context->set_auto_compact(row.auto_compact);
    f.client = std::make_shared<cp::ContextPruneLayer>(f.client, prune, cp::PruneConfig{});
    auto params = f.params();
    params.messages.clear();
    for (int i = 0; i < 10; ++i) {
      params.messages.push_back({api::ModelRole::User, {api::block::Text{"old question " + std::to_string(i)}}});
      params.messages.push_back(
          {api::ModelRole::Assistant, {api::block::Text{"old answer " + std::to_string(i) + std::string(400, 'a')}}});
    }
    params.messages.push_back({api::ModelRole::User, {api::block::Text{"go on"}}});
    std::optional<std::uint32_t> usage_after_batch;
    cp::UsageSource source = cp::UsageSource::Unknown;
    bool results_seen = false;
    auto events = run_turn(f, std::move(params), [&](engine::QueryEvent& e) {
      if (std::holds_alternative<qe::ToolResult>(e)) results_seen = true;
      // Read before the second answer's own count replaces it.
      if (results_seen && !usage_after_batch && std::holds_alternative<qe::StreamChunk>(e)) {
        usage_after_batch = prune->context->usage();
        source = prune->context->usage_source();
      }
    });
    ASSERT_NE(std::get_if<qe::Completed>(&events.back()), nullptr) << engine::query_event_name(events.back());
    ASSERT_EQ(f.server.requests().size(), 2u);
    const auto first = f.server.request_json(0)["messages"];
    const auto second = f.server.request_json(1)["messages"];
    const std::string second_text = second.dump();
    EXPECT_EQ(all_of<qe::CompactionFinished>(events).size(), row.compacts ? 1u : 0u);
    ASSERT_TRUE(usage_after_batch.has_value());
    EXPECT_EQ(source, cp::UsageSource::Estimated);
    if (!row.compacts) {
      EXPECT_EQ(second.size(), first.size() + 2);
      // The count plus the call and its result, not the estimate of the whole history.
      EXPECT_GE(*usage_after_batch, row.reported);
      EXPECT_LT(*usage_after_batch, row.reported + 100);
    } else {
      EXPECT_LT(second.size(), first.size()) << "the history went out whole";
      EXPECT_EQ(second_text.find("old answer 0a"), std::string::npos);
      // Only a compaction tells the model; the guard's cut is said to the front end alone.
      EXPECT_EQ(second_text.find(notice) != std::string::npos, row.auto_compact);
      // What is left is estimated afresh: the count measured the history that is gone.
      EXPECT_LT(*usage_after_batch, 10000u);
      EXPECT_NE(second_text.find("\"tool_use_id\":\"e1\""), std::string::npos) << "the batch's result was lost";
    }
  }
}

}  // namespace
