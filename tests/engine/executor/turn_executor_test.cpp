// Prompt turns end to end: the executor, the query loop, real tools and the transcript on disk,
// against the scripted model server on loopback.
#include "engine/executor/turn_executor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "acp/server/client_asker.hpp"
#include "acp/server/permission_requests.hpp"
#include "coordinator/task_notification.hpp"
#include "engine-core/prompt/memory_services.hpp"
#include "mcp/client.hpp"
#include "session/publisher.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "engine-core/permission/channel_answers.hpp"
#include "permissions/mode_cell.hpp"
#include "platform/async/runtime.hpp"
#include "protocol/session_update.hpp"
#include "engine/executor/conversation_cache.hpp"
#include "engine/executor/scripted_executor.hpp"
#include "session/session_load.hpp"
#include "types/ultraplan/policy.hpp"
#include "support/model_server/model_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace acp = tavik::acp;
namespace session = tavik::session;
namespace async = tavik::async;
namespace engine = tavik::engine;
namespace json = tavik::json;
namespace protocol = tavik::protocol;
namespace storage = tavik::session;
namespace ts = tavik::testing;
using namespace std::chrono_literals;

std::string json_text(const json::Value& v) { return v.dump(); }

class TurnExecutorTest : public ::testing::Test, protected ts::ExecutorSession {
 protected:
  TurnExecutorTest() : ExecutorSession("tavik-turn") {}

  std::shared_ptr<engine::TurnExecutor> make_executor(ts::ModelServer& server, std::uint64_t iteration_limit = 600) {
    engine::TurnExecutorOptions o = ts::scripted_executor_options(server, sessions_root, sessions);
    o.iteration_limit = iteration_limit;
    return std::make_shared<engine::TurnExecutor>(std::move(o));
  }

  session::PromptTurnRequest request(std::string text) {
    session::PromptTurnRequest r;
    r.session_id = session_id;
    r.cwd = workspace.string();
    r.prompt.push_back(protocol::acp::ContentBlock::text(std::move(text)));
    r.publisher = updates.publisher;
    r.permission_asker = acp::requester_asker(permissions.requester);
    return r;
  }

  // Tools run without asking: the session is in the mode that bypasses permission questions.
  void bypass_permissions() { ASSERT_TRUE(sessions->set_config_value(session_id, "bypassPermissions")); }

  session::PromptTurnOutcome run(session::PromptTurnRequest r) { return rt.block_on(executor->execute(std::move(r))); }

  std::vector<protocol::SessionUpdate> drain_updates() {
    std::vector<protocol::SessionUpdate> out;
    while (auto params = updates.receiver.try_recv()) {
      EXPECT_EQ(params->session_id, session_id);
      // Every update must be writable as the protocol requires (rawInput/rawOutput objects).
      auto written = protocol::serialize_session_update(params->update);
      EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
      out.push_back(std::move(params->update));
    }
    return out;
  }

  static void expect_chain(const std::vector<storage::TranscriptEntry>& entries) {
    for (std::size_t i = 1; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].parent_uuid, entries[i - 1].uuid) << "entry " << i << " is not chained to the one before";
    }
  }

  async::Runtime rt;
  session::SessionUpdateChannel updates = session::new_session_update_channel();
  acp::PermissionChannel permissions = acp::new_permission_channel();
  std::shared_ptr<engine::TurnExecutor> executor;
};

std::string stop_text(const session::PromptTurnOutcome& outcome) {
  if (const auto* reason = std::get_if<session::TurnStopReason>(&outcome.value)) {
    return std::string(session::stop_reason_wire_text(*reason));
  }
  return "error: " + std::get<session::PromptExecutorError>(outcome.value).display();
}

TEST_F(TurnExecutorTest, TextTurnPersistsPromptAndAnswerAndTheNextTurnReplaysThem) {
  ts::ModelServer server({ts::text_response("Hello there", {"Hello", " there"}), ts::text_response("Again")});
  executor = make_executor(server);

  EXPECT_EQ(stop_text(run(request("hi"))), "end_turn");

  auto entries = reload();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].entry_type, "user");
  EXPECT_EQ(entries[0].value["message"]["content"], "hi");
  EXPECT_FALSE(entries[0].parent_uuid.has_value());
  EXPECT_EQ(entries[1].entry_type, "assistant");
  EXPECT_EQ(entries[1].value["message"]["content"][0]["text"], "Hello there");
  EXPECT_EQ(entries[1].value["message"]["stop_reason"], "end_turn");
  EXPECT_EQ(entries[1].value["message"]["usage"]["input_tokens"], 10);
  EXPECT_EQ(entries[1].uuid->rfind("a-assistant-" + session_id + "-", 0), 0u);
  expect_chain(entries);
  EXPECT_EQ(registry_entries().size(), 2u);

  std::vector<std::string> chunks;
  for (const auto& u : drain_updates()) {
    if (const auto* chunk = u.get_if<protocol::AgentMessageChunk>()) {
      chunks.push_back(chunk->content.get_if<protocol::acp::TextContent>()->text);
    }
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"Hello", " there"}));

  // The second turn shows the model the first one and chains onto its last entry.
  EXPECT_EQ(stop_text(run(request("and now?"))), "end_turn");
  auto body = server.request_json(1);
  std::vector<std::string> roles;
  for (const auto& m : body["messages"]) roles.push_back(m["role"].get<std::string>());
  ASSERT_GE(roles.size(), 3u);
  EXPECT_EQ(roles[roles.size() - 3], "user");
  EXPECT_EQ(roles[roles.size() - 2], "assistant");
  EXPECT_EQ(roles.back(), "user");
  EXPECT_NE(body["messages"].dump().find("Hello there"), std::string::npos);

  entries = reload();
  ASSERT_EQ(entries.size(), 4u);
  expect_chain(entries);
  EXPECT_EQ(entries[3].value["message"]["content"][0]["text"], "Again");
}

// The stream publishes its output estimate in steps of 50 tokens; the turn's end sends what was
// streamed after the last step, as an estimate, when the model reported no output count.
TEST_F(TurnExecutorTest, TheTurnsEndPublishesTheOutputStreamedSinceTheLastUsageStep) {
  auto answer = ts::text_response(std::string(260, 'x'), {std::string(200, 'x'), std::string(60, 'x')});
  answer.output_tokens = 0;
  ts::ModelServer server({answer});
  executor = make_executor(server);

  EXPECT_EQ(stop_text(run(request("hi"))), "end_turn");

  std::vector<std::string> usages;
  for (const auto& u : drain_updates()) {
    if (const auto* usage = u.get_if<protocol::TokenUsage>()) {
      usages.push_back(std::to_string(usage->input_tokens) + "/" + std::to_string(usage->output_tokens));
    }
  }
  // The message start counts 1 output token (4 bytes); 204 bytes make 51, 264 make 66.
  EXPECT_EQ(usages, (std::vector<std::string>{"10/1", "10/51", "10/66"}));
}

// The usage updates are running figures, several per answer; the session's record adds each
// finished answer's counts once, cache counts with them.
TEST_F(TurnExecutorTest, TheSessionsUsageCountsEachAnswerOnce) {
  bypass_permissions();
  const fs::path notes = workspace / "notes.txt";
  std::ofstream(notes) << "alpha line\n";
  auto first = ts::tool_use_response("toolu_read", "Read", {{"file_path", notes.string()}});
  first.input_tokens = 1200;
  first.output_tokens = 34;
  first.cache_read_input_tokens = 500;
  auto second = ts::text_response(std::string(400, 'y'));
  second.input_tokens = 1300;
  second.output_tokens = 120;
  ts::ModelServer server({first, second});
  executor = make_executor(server);

  EXPECT_EQ(stop_text(run(request("read notes"))), "end_turn");
  std::size_t usage_updates = 0;
  for (const auto& u : drain_updates()) usage_updates += u.get_if<protocol::TokenUsage>() != nullptr;
  EXPECT_GT(usage_updates, 2u);
  EXPECT_EQ(sessions->usage(session_id), (session::UsageTotals{2500, 154, 500, 0, 0, 0}));
}

TEST_F(TurnExecutorTest, ToolTurnPersistsToolUseResultBatchAndAnswerInOneChain) {
  bypass_permissions();
  const fs::path notes = workspace / "notes.txt";
  std::ofstream(notes) << "alpha line\n";
  ts::ModelServer server({ts::tool_use_response("toolu_read", "Read", {{"file_path", notes.string()}}),
                          ts::text_response("The file says alpha.")});
  executor = make_executor(server);

  EXPECT_EQ(stop_text(run(request("read notes"))), "end_turn");

  auto entries = reload();
  ASSERT_EQ(entries.size(), 4u);
  expect_chain(entries);
  EXPECT_EQ(entries[1].entry_type, "assistant");
  EXPECT_EQ(entries[1].value["message"]["content"][0]["type"], "tool_use");
  EXPECT_EQ(entries[1].value["message"]["stop_reason"], "tool_use");
  EXPECT_EQ(entries[2].entry_type, "user");
  EXPECT_EQ(entries[2].uuid->rfind("u-toolres-" + session_id + "-", 0), 0u);
  const auto& result = entries[2].value["message"]["content"][0];
  EXPECT_EQ(result["type"], "tool_result");
  EXPECT_EQ(result["tool_use_id"], "toolu_read");
  EXPECT_NE(json_text(result["content"]).find("alpha line"), std::string::npos);
  EXPECT_TRUE(entries[2].value["toolUseResults"].contains("toolu_read"));
  EXPECT_EQ(entries[3].value["message"]["content"][0]["text"], "The file says alpha.");

  // The model saw the real result.
  EXPECT_NE(server.request_json(1)["messages"].dump().find("alpha line"), std::string::npos);

  // The client saw the call announced by name while it streamed, announced again whole when it was
  // dispatched (its input names the file), then in progress and completed with an object output.
  std::vector<std::string> states;
  for (const auto& u : drain_updates()) {
    if (const auto* call = u.get_if<protocol::ToolCall>()) {
      EXPECT_EQ(call->tool_call_id, "toolu_read");
      EXPECT_EQ(call->status, protocol::ToolCallStatus::Pending);
      if (!call->raw_input) {
        states.push_back("named");
      } else {
        EXPECT_EQ((*call->raw_input)["file_path"], notes.string());
        EXPECT_FALSE(call->locations || call->content || call->raw_output);
        states.push_back("whole");
      }
    } else if (const auto* update = u.get_if<protocol::ToolCallUpdate>()) {
      EXPECT_EQ(update->tool_call_id, "toolu_read");
      if (update->status == protocol::ToolCallStatus::InProgress && states.back() != "in_progress") {
        states.push_back("in_progress");
        // The dispatch's update says only that the call runs.
        if (states.size() == 4) EXPECT_FALSE(update->title || update->locations || update->content || update->raw_output);
      }
      if (update->status == protocol::ToolCallStatus::Completed) {
        states.push_back("completed");
        ASSERT_TRUE(update->raw_output.has_value());
        EXPECT_TRUE(update->raw_output->is_object());
      }
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"named", "in_progress", "whole", "in_progress", "completed"}));
}

// Calls that finish out of order are stored as the model was sent them: in the order it listed
// them, so that a resumed session sends the same conversation.
TEST_F(TurnExecutorTest, ResultsFinishingOutOfOrderAreStoredInCallOrder) {
  bypass_permissions();
  ts::ScriptedResponse calls;
  for (const auto& [id, command] : std::vector<std::pair<std::string, std::string>>{
           {"toolu_slow", "sleep 0.4; echo slow"}, {"toolu_fast", "echo fast"}}) {
    ts::ScriptedBlock block;
    block.kind = ts::ScriptedBlock::Kind::ToolUse;
    block.id = id;
    block.name = "Bash";
    block.input_json = json::Value{{"command", command}}.dump();
    calls.blocks.push_back(std::move(block));
  }
  ts::ModelServer server({calls, ts::text_response("Both ran.")});
  executor = make_executor(server);

  EXPECT_EQ(stop_text(run(request("run both"))), "end_turn");

  auto ids = [](const json::Value& content) {
    std::vector<std::string> out;
    for (const auto& block : content) {
      if (block.value("type", "") == "tool_result") out.push_back(block["tool_use_id"].get<std::string>());
    }
    return out;
  };
  const std::vector<std::string> call_order{"toolu_slow", "toolu_fast"};
  const auto sent = server.request_json(1)["messages"];
  EXPECT_EQ(ids(sent[sent.size() - 1]["content"]), call_order);
  auto entries = reload();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].uuid->rfind("u-toolres-" + session_id + "-", 0), 0u);
  EXPECT_EQ(ids(entries[2].value["message"]["content"]), call_order);
}

// A tool, and a hook handed the transcript's path, read a transcript that already holds the call
// they run for: the model's tool-call entry is on the device before any call of its batch starts.
TEST_F(TurnExecutorTest, AToolReadingTheTranscriptFindsTheCallItRunsFor) {
  bypass_permissions();
  const fs::path transcript = session::transcript_path(sessions_root, workspace.string(), session_id);
  ts::ModelServer server({ts::tool_use_response("toolu_self", "Read", {{"file_path", transcript.string()}}),
                          ts::text_response("Seen.")});
  executor = make_executor(server);

  EXPECT_EQ(stop_text(run(request("read your own transcript"))), "end_turn");

  const auto entries = reload();
  ASSERT_EQ(entries.size(), 4u);
  const std::string result = json_text(entries[2].value["message"]["content"][0]["content"]);
  EXPECT_NE(result.find("read your own transcript"), std::string::npos) << result;
  EXPECT_NE(result.find("toolu_self"), std::string::npos) << "the call's own entry was not written yet: " << result;
}

TEST_F(TurnExecutorTest, AFailedToolCallIsReportedByItsStatusAndErrorTextOnly) {
  bypass_permissions();
  const std::string missing = (workspace / "missing.txt").string();
  ts::ModelServer server({ts::tool_use_response("toolu_read", "Read", {{"file_path", missing}}),
                          ts::text_response("No such file.")});
  executor = make_executor(server);
  EXPECT_EQ(stop_text(run(request("read it"))), "end_turn");

  const protocol::ToolCallUpdate* failed = nullptr;
  const auto updates = drain_updates();
  for (const auto& u : updates)
    if (const auto* update = u.get_if<protocol::ToolCallUpdate>();
        update && update->status == protocol::ToolCallStatus::Failed)
      failed = update;
  ASSERT_NE(failed, nullptr);
  ASSERT_TRUE(failed->content.has_value());
  ASSERT_EQ(failed->content->size(), 1u);
  const auto* regular = failed->content->front().get_if<protocol::RegularContent>();
  ASSERT_NE(regular, nullptr);
  const auto* text = regular->content.get_if<protocol::acp::TextContent>();
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->text.find(missing), std::string::npos) << text->text;
  EXPECT_FALSE(failed->raw_output || failed->locations || failed->title);
}

// Cancels the session's turn once the Bash call is running.
async::Task<void> cancel_when_running(session::SessionUpdateChannel* updates,
                                      std::shared_ptr<session::SessionRegistry> sessions, std::string session_id,
                                      std::vector<protocol::SessionUpdate>* seen) {
  while (auto params = co_await updates->receiver.recv()) {
    seen->push_back(params->update);
    const auto* update = params->update.get_if<protocol::ToolCallUpdate>();
    if (update && update->tool_call_id == "toolu_bash" && update->status == protocol::ToolCallStatus::InProgress) {
      co_await async::sleep(300ms);  // let the shell start
      EXPECT_TRUE(sessions->cancel_prompt_turn(session_id));
      co_return;
    }
  }
}

TEST_F(TurnExecutorTest, CancellationMidToolKeepsTheResultsAndChainsTheInterruptionUnderThem) {
  bypass_permissions();
  const fs::path notes = workspace / "notes.txt";
  std::ofstream(notes) << "kept result\n";
  ts::ScriptedResponse two_calls;
  two_calls.blocks = {ts::tool_use_block("toolu_read", "Read", {{"file_path", notes.string()}}),
                      ts::tool_use_block("toolu_bash", "Bash", {{"command", "sleep 30"}})};
  ts::ModelServer server({two_calls, ts::text_response("after the interruption")});
  executor = make_executor(server);

  auto start = sessions->begin_prompt_turn(session_id);
  ASSERT_TRUE(start.ok());
  session::PromptTurnGuard guard(*sessions, session_id, start.value().turn.turn_id);
  auto r = request("read and wait");
  r.interrupt = start.value().turn.interrupt;

  std::vector<protocol::SessionUpdate> seen;
  const auto began = std::chrono::steady_clock::now();
  auto outcome = rt.block_on([&]() -> async::Task<session::PromptTurnOutcome> {
    auto watcher = async::spawn(cancel_when_running(&updates, sessions, session_id, &seen));
    auto result = co_await executor->execute(std::move(r));
    co_await watcher.join();
    co_return result;
  }());
  guard.end();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "the shell command was not stopped";
  EXPECT_EQ(stop_text(outcome), "error: prompt turn was cancelled");

  auto entries = reload();
  ASSERT_EQ(entries.size(), 4u);
  expect_chain(entries);  // user -> assistant (two tool uses) -> cancelled batch -> interruption
  EXPECT_EQ(entries[2].uuid->rfind("u-toolres-cancel-" + session_id + "-", 0), 0u);
  const auto batch = json_text(entries[2].value["message"]["content"]);
  EXPECT_NE(batch.find("kept result"), std::string::npos);
  EXPECT_NE(batch.find("toolu_bash"), std::string::npos);
  EXPECT_EQ(entries[3].uuid->rfind("u-interrupt-" + session_id + "-", 0), 0u);
  EXPECT_EQ(entries[3].value["isMeta"], true);
  EXPECT_EQ(entries[3].value["message"]["content"], "[Request interrupted by user]");

  // The registry's last entry is the interruption: the next turn chains onto it and the model
  // sees the real Read result.
  ASSERT_EQ(registry_entries().size(), 4u);
  EXPECT_EQ(registry_entries().back().uuid, entries[3].uuid);
  EXPECT_EQ(stop_text(run(request("go on"))), "end_turn");
  entries = reload();
  ASSERT_EQ(entries.size(), 6u);
  expect_chain(entries);
  EXPECT_NE(server.request_json(1)["messages"].dump().find("kept result"), std::string::npos);
}

// A stored session loaded into a registry is converted as soon as it is loaded, before any prompt
// asks for it, and its first prompt then sends what it sends when it converts the session itself.
TEST_F(TurnExecutorTest, ASessionJustLoadedIsConvertedAheadAndItsFirstPromptSendsTheSame) {
  ts::ModelServer server({ts::text_response("one"), ts::text_response("two"), ts::text_response("three"),
                          ts::text_response("four")});
  executor = make_executor(server);
  ASSERT_EQ(stop_text(run(request("first"))), "end_turn");
  ASSERT_EQ(stop_text(run(request("second"))), "end_turn");

  auto loaded_executor = [&](const std::shared_ptr<session::SessionRegistry>& registry) {
    EXPECT_TRUE(session::load_session(*registry, sessions_root, session_id, workspace.string(), {}).ok());
    return std::make_shared<engine::TurnExecutor>(ts::scripted_executor_options(server, sessions_root, registry));
  };
  auto ahead_sessions = std::make_shared<session::SessionRegistry>();
  auto ahead = loaded_executor(ahead_sessions);
  const auto cache = engine::executor::conversation_cache(*ahead_sessions, session_id);
  ASSERT_NE(cache, nullptr);
  rt.block_on([](std::shared_ptr<engine::TurnExecutor> ahead, std::string id,
                 std::shared_ptr<engine::executor::ConversationCache> cache) -> async::Task<void> {
    ahead->session_loaded(id, nullptr);
    ahead->session_loaded("no-such-session", nullptr);
    for (int i = 0; i < 500 && cache->entries_read() < 4; ++i) co_await async::sleep(10ms);
  }(ahead, session_id, cache));
  EXPECT_EQ(cache->entries_read(), 4u) << "converted with no prompt asking";

  auto plain = loaded_executor(std::make_shared<session::SessionRegistry>());
  ASSERT_EQ(stop_text(rt.block_on(ahead->execute(request("third")))), "end_turn");
  EXPECT_EQ(cache->entries_read_whole(), 0u) << "the prompt read nothing again";
  ASSERT_EQ(stop_text(rt.block_on(plain->execute(request("third")))), "end_turn");
  const auto sent_ahead = server.request_json(2)["messages"];
  EXPECT_NE(sent_ahead.dump().find("second"), std::string::npos);
  EXPECT_EQ(sent_ahead, server.request_json(3)["messages"]);
}

// What a session's load left to free is held while the session is converted and its first turn
// runs, so that unmapping it slows neither, and let go of when that turn is over; a session that
// nobody prompts lets go of it a while after its conversion. Nothing else holds on to it.
TEST_F(TurnExecutorTest, WhatALoadLeftToFreeGoesAfterTheFirstTurnOrAWhileAfterTheConversion) {
  ts::ModelServer server({ts::text_response("one"), ts::text_response("two"), ts::text_response("three")});
  executor = make_executor(server);
  ASSERT_EQ(stop_text(run(request("first"))), "end_turn");
  ASSERT_EQ(stop_text(run(request("second"))), "end_turn");

  struct Loaded {
    std::shared_ptr<engine::TurnExecutor> executor;
    std::shared_ptr<engine::executor::ConversationCache> cache;
    std::size_t entries = 0;
  };
  auto load = [&](std::chrono::milliseconds kept) {
    auto registry = std::make_shared<session::SessionRegistry>();
    EXPECT_TRUE(session::load_session(*registry, sessions_root, session_id, workspace.string(), {}).ok());
    auto options = ts::scripted_executor_options(server, sessions_root, registry);
    options.load_leftovers_kept = kept;
    return Loaded{std::make_shared<engine::TurnExecutor>(std::move(options)),
                  engine::executor::conversation_cache(*registry, session_id),
                  registry->transcript(session_id)->size()};
  };
  // On the loop thread, as the protocol server calls it.
  auto session_loaded = [this](const Loaded& loaded, std::string id, std::shared_ptr<int> scratch) {
    rt.block_on([](std::shared_ptr<engine::TurnExecutor> executor, std::string id,
                   std::shared_ptr<int> scratch) -> async::Task<void> {
      executor->session_loaded(id, std::move(scratch));
      co_return;
    }(loaded.executor, std::move(id), std::move(scratch)));
  };
  auto converted = [this](const Loaded& loaded) {
    rt.block_on(
        [](std::shared_ptr<engine::executor::ConversationCache> cache, std::size_t entries) -> async::Task<void> {
          for (int i = 0; i < 500 && cache->entries_read() < entries; ++i) co_await async::sleep(10ms);
        }(loaded.cache, loaded.entries));
    return loaded.entries > 0 && loaded.cache->entries_read() == loaded.entries;
  };

  // Prompted: held through the conversion, however long it waits, until the first turn is over.
  const Loaded prompted = load(std::chrono::hours(1));
  auto scratch = std::make_shared<int>(1);
  std::weak_ptr<int> held = scratch;
  session_loaded(prompted, session_id, std::move(scratch));
  ASSERT_TRUE(converted(prompted));
  EXPECT_FALSE(held.expired()) << "let go of before any turn";
  ASSERT_EQ(stop_text(rt.block_on(prompted.executor->execute(request("third")))), "end_turn");
  EXPECT_TRUE(held.expired()) << "still held after the first turn";

  // Never prompted: let go of a while after the conversion.
  const Loaded idle = load(30ms);
  scratch = std::make_shared<int>(2);
  held = scratch;
  session_loaded(idle, session_id, std::move(scratch));
  EXPECT_FALSE(held.expired()) << "let go of before the conversion";
  ASSERT_TRUE(converted(idle));
  rt.block_on([](std::weak_ptr<int> held) -> async::Task<void> {
    for (int i = 0; i < 500 && !held.expired(); ++i) co_await async::sleep(10ms);
  }(held));
  EXPECT_TRUE(held.expired()) << "still held long after the conversion";

  // A session that is not there has nothing to convert: let go of at once.
  scratch = std::make_shared<int>(3);
  held = scratch;
  session_loaded(idle, "no-such-session", std::move(scratch));
  EXPECT_TRUE(held.expired());
}

// Each session's record carries the context figures of its own requests, which is where a
// front end's status display reads them (the model clients themselves are the engine's).
TEST_F(TurnExecutorTest, EachSessionsRecordShowsTheContextItsLastRequestUsed) {
  ts::ScriptedResponse big = ts::text_response("long");
  big.input_tokens = 9000;
  big.cache_read_input_tokens = 1000;
  ts::ScriptedResponse small = ts::text_response("short");
  small.input_tokens = 300;
  ts::ModelServer server({big, small});
  engine::TurnExecutorOptions o = ts::scripted_executor_options(server, sessions_root, sessions);
  namespace prune = engine::context_prune;
  o.model_client = std::make_shared<prune::ContextPruneLayer>(
      o.model_client, prune::new_prune_state(prune::PruneLevel::Conservative, 64'000), prune::PruneConfig{});
  executor = std::make_shared<engine::TurnExecutor>(std::move(o));
  const std::string other = sessions->create_session(workspace.string(), {}).session_id;
  EXPECT_EQ(sessions->context_usage(session_id), std::nullopt) << "nothing measured before the first request";

  EXPECT_EQ(stop_text(run(request("first"))), "end_turn");
  session::PromptTurnRequest second = request("second");
  second.session_id = other;
  EXPECT_EQ(stop_text(run(std::move(second))), "end_turn");

  EXPECT_EQ(sessions->context_usage(session_id), (session::ContextUsage{10'000, 64'000}));
  EXPECT_EQ(sessions->context_usage(other), (session::ContextUsage{300, 64'000}));
}

TEST_F(TurnExecutorTest, IterationLimitEndsWithMaxTurnRequestsAndWritesTheOwedResults) {
  bypass_permissions();
  const fs::path notes = workspace / "notes.txt";
  std::ofstream(notes) << "x\n";
  ts::ModelServer server({ts::tool_use_response("toolu_1", "Read", {{"file_path", notes.string()}})});
  executor = make_executor(server, 1);

  EXPECT_EQ(stop_text(run(request("loop"))), "max_turn_requests");
  auto entries = reload();
  ASSERT_EQ(entries.size(), 3u);
  expect_chain(entries);
  EXPECT_EQ(entries[2].uuid->rfind("u-toolres-final-" + session_id + "-", 0), 0u);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TurnExecutorTest, ProviderErrorFailsTheTurnWithItsTextAndKeepsThePrompt) {
  ts::ModelServer server({ts::error_response(400, "prompt is malformed"), ts::text_response("fine")});
  executor = make_executor(server);

  auto outcome = run(request("hi"));
  const auto* error = std::get_if<session::PromptExecutorError>(&outcome.value);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, session::PromptExecutorError::Kind::Failed);
  EXPECT_NE(error->display().find("prompt is malformed"), std::string::npos) << error->display();
  // Only the prompt is stored: the failure is the turn's answer, not a row of the conversation.
  auto entries = reload();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry_type, "user");
  EXPECT_EQ(registry_entries().size(), 1u);
  run(request("again"));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].body.find("prompt is malformed"), std::string::npos) << server.requests()[1].body;
}

TEST_F(TurnExecutorTest, OneTurnPerSessionAndTheSlotFreesWhenTheTurnIsCancelled) {
  ts::ScriptedResponse hanging = ts::text_response("thinking...");
  hanging.omit_message_stop = true;
  hanging.hang = true;
  ts::ModelServer server({hanging});
  executor = make_executor(server);

  auto start = sessions->begin_prompt_turn(session_id);
  ASSERT_TRUE(start.ok());
  auto r = request("slow");
  r.interrupt = start.value().turn.interrupt;
  auto outcome = rt.block_on([&]() -> async::Task<session::PromptTurnOutcome> {
    session::PromptTurnGuard guard(*sessions, session_id, start.value().turn.turn_id);
    auto canceller = async::spawn([](ts::ModelServer* server, std::shared_ptr<session::SessionRegistry> sessions,
                                     std::string id) -> async::Task<void> {
      while (server->requests().empty()) co_await async::sleep(20ms);
      // The turn is running: a second prompt for the session is refused.
      EXPECT_FALSE(sessions->begin_prompt_turn(id).ok());
      co_await async::sleep(200ms);
      EXPECT_TRUE(sessions->cancel_prompt_turn(id));
    }(&server, sessions, session_id));
    auto result = co_await executor->execute(std::move(r));
    co_await canceller.join();
    co_return result;
  }());
  EXPECT_EQ(stop_text(outcome), "error: prompt turn was cancelled");
  EXPECT_TRUE(sessions->begin_prompt_turn(session_id).ok()) << "the prompt slot stayed taken";
  auto entries = reload();
  ASSERT_GE(entries.size(), 2u);  // the prompt, the partial answer when one was reported, the note
  EXPECT_EQ(entries.front().value["message"]["content"], "slow");
  EXPECT_EQ(entries.back().value["message"]["content"], "[Request interrupted by user]");
  expect_chain(entries);
}

// A worker's question goes to the model with the next prompt; a turn the user stopped (perhaps
// before its request went out) or a prompt the front end took back does not count as delivering
// it, so the question goes again with the prompt after it.
TEST_F(TurnExecutorTest, AWithdrawnPromptLeavesWhatItCarriedForTheNextOne) {
  for (const bool withdrawn : {false, true}) {
    SCOPED_TRACE(withdrawn ? "withdrawn" : "cancelled");
    ts::ScriptedResponse hanging = ts::text_response("thinking...");
    hanging.omit_message_stop = true;
    hanging.hang = true;
    ts::ModelServer server({hanging});
    engine::TurnExecutorOptions o = ts::scripted_executor_options(server, sessions_root, sessions);
    o.escalations = std::make_shared<tavik::coordinator::EscalationRegistry>();
    tavik::coordinator::EscalationRequest question;
    question.agent_id = "worker-1";
    question.question = "which branch?";
    auto answer = o.escalations->register_escalation(question);
    auto escalations = o.escalations;
    executor = std::make_shared<engine::TurnExecutor>(std::move(o));

    auto start = sessions->begin_prompt_turn(session_id);
    ASSERT_TRUE(start.ok());
    auto r = request("go on");
    r.interrupt = start.value().turn.interrupt;
    const async::InterruptSignal taken_back = r.withdrawn;
    rt.block_on([&]() -> async::Task<void> {
      session::PromptTurnGuard guard(*sessions, session_id, start.value().turn.turn_id);
      auto stopper = async::spawn([](ts::ModelServer* server, std::shared_ptr<session::SessionRegistry> sessions,
                                     std::string id, async::InterruptSignal taken_back,
                                     bool withdraw) -> async::Task<void> {
        while (server->requests().empty()) co_await async::sleep(20ms);
        if (withdraw) taken_back.raise();
        EXPECT_TRUE(sessions->cancel_prompt_turn(id));
      }(&server, sessions, session_id, taken_back, withdrawn));
      co_await executor->execute(std::move(r));
      co_await stopper.join();
    }());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].body.find("which branch?"), std::string::npos) << server.requests()[0].body;
    EXPECT_EQ(escalations->pending_messages().size(), 1u);
  }
}

// What went to the model beside a prompt that failed (a model request refused) was never read:
// the background agent's notification and the worker's question stay due, the next prompt carries
// them again, and only the turn that ran counts them as delivered.
TEST_F(TurnExecutorTest, AFailedTurnLeavesWhatItCarriedForTheNextPrompt) {
  ts::ModelServer server(
      {ts::error_response(400, "prompt is malformed"), ts::text_response("noted"), ts::text_response("fine")});
  engine::TurnExecutorOptions o = ts::scripted_executor_options(server, sessions_root, sessions);
  o.task_registry = std::make_shared<tavik::coordinator::TaskRegistry>();
  tavik::coordinator::TaskSnapshot scan;
  scan.id = "agent-scan";
  scan.kind = tavik::coordinator::TaskKind::LocalAgent;
  scan.status = tavik::coordinator::TaskStatus::Completed;
  scan.description = "scan";
  scan.detail = tavik::coordinator::AgentTaskDetail{};
  scan.background = true;
  o.task_registry->register_task(scan.id, scan, async::InterruptSignal{});
  o.escalations = std::make_shared<tavik::coordinator::EscalationRegistry>();
  tavik::coordinator::EscalationRequest question;
  question.agent_id = "worker-1";
  question.question = "which branch?";
  auto answer = o.escalations->register_escalation(question);
  auto tasks = o.task_registry;
  auto escalations = o.escalations;
  executor = std::make_shared<engine::TurnExecutor>(std::move(o));

  const auto carries = [&](std::size_t request) {
    const std::string body = server.requests().at(request).body;
    return std::pair{body.find("<task-id>agent-scan</task-id>") != std::string::npos,
                     body.find("which branch?") != std::string::npos};
  };
  const auto failed = run(request("first prompt"));
  ASSERT_NE(std::get_if<session::PromptExecutorError>(&failed.value), nullptr);
  EXPECT_EQ(carries(0), std::pair(true, true)) << server.requests()[0].body;
  EXPECT_EQ(tavik::coordinator::render_task_notifications(*tasks).size(), 1u);
  EXPECT_EQ(escalations->pending_messages().size(), 1u);

  EXPECT_EQ(stop_text(run(request("second prompt"))), "end_turn");
  EXPECT_EQ(carries(1), std::pair(true, true)) << server.requests()[1].body;
  EXPECT_TRUE(tavik::coordinator::render_task_notifications(*tasks).empty());
  EXPECT_TRUE(escalations->pending_messages().empty());

  run(request("third prompt"));
  ASSERT_EQ(server.requests().size(), 3u);
  // The earlier prompts stay in the conversation with what they carried; nothing comes with the
  // third one.
  const std::string last = server.requests()[2].body;
  EXPECT_LT(last.rfind("<task-notification>"), last.rfind("second prompt")) << last;
  EXPECT_LT(last.rfind("which branch?"), last.rfind("second prompt")) << last;
}

// A front end that drains a channel broker itself: it answers each question by the rule given
// and keeps what it was shown.
class ScriptedPerson final : public tavik::permissions::ClientPermissionAsker {
 public:
  using Rule = std::function<std::string(const tavik::permissions::ClientPermissionRequest&)>;
  explicit ScriptedPerson(Rule rule) : rule_(std::move(rule)) {}
  async::Task<tavik::Result<tavik::permissions::PermissionResponse>> ask(
      tavik::permissions::ClientPermissionRequest request) const override {
    shown->push_back(request);
    co_return tavik::permissions::PermissionResponse::selected(rule_(request));
  }
  std::shared_ptr<std::vector<tavik::permissions::ClientPermissionRequest>> shown =
      std::make_shared<std::vector<tavik::permissions::ClientPermissionRequest>>();

 private:
  Rule rule_;
};

std::string command_of(const tavik::permissions::ClientPermissionRequest& r) {
  return r.tool_input ? r.tool_input->value("command", std::string()) : std::string();
}

TEST_F(TurnExecutorTest, AChannelFrontEndIsAskedThroughTheTurnAndTheSessionsModeSettlesFirst) {
  namespace permissions = tavik::permissions;
  ts::ModelServer server(
      {ts::tool_use_response("toolu_touch", "Bash", {{"command", "touch asked.txt"}}), ts::text_response("Touched."),
       ts::tool_use_response("toolu_quiet", "Bash", {{"command", "touch quiet.txt"}}),
       ts::tool_use_response("toolu_rm", "Bash", {{"command", "rm asked.txt"}}), ts::text_response("Kept it.")});
  auto [query_tx, query_rx] = async::channel<permissions::PermissionQuery>();
  auto broker = std::make_shared<permissions::ChannelPermissionBroker>(std::move(query_tx));
  permissions::PermissionModeCell mode(permissions::PermissionMode::Default);
  broker->set_auto_mode(nullptr, mode.reader());
  {
    engine::TurnExecutorOptions o = ts::scripted_executor_options(server, sessions_root, sessions);
    o.channel_broker = broker;
    executor = std::make_shared<engine::TurnExecutor>(std::move(o));
  }
  auto person = std::make_shared<ScriptedPerson>([](const permissions::ClientPermissionRequest& r) {
    return command_of(r).starts_with("rm ") ? std::string("reject_once") : std::string("allow_once");
  });
  auto front_end = rt.block_on(
      [](permissions::QueryReceiver inbox, std::shared_ptr<ScriptedPerson> person) -> async::Task<async::AbortHandle> {
        co_return async::spawn(permissions::answer_queries(std::move(inbox), std::move(person))).abort_handle();
      }(std::move(query_rx), person));

  // No permission asker on the request: the turn asks through its copy of the channel broker.
  auto r = request("touch it");
  r.permission_asker = nullptr;
  EXPECT_EQ(stop_text(run(std::move(r))), "end_turn");
  EXPECT_TRUE(fs::exists(workspace / "asked.txt"));
  ASSERT_EQ(person->shown->size(), 1u);
  EXPECT_EQ(person->shown->at(0).session_id, session_id);
  EXPECT_EQ(person->shown->at(0).tool_call_id, "toolu_touch");
  EXPECT_EQ(command_of(person->shown->at(0)), "touch asked.txt");

  // In auto mode a harmless command runs unasked; a deletion is still put to the person, who
  // refuses it.
  mode.set(permissions::PermissionMode::Auto);
  r = request("tidy up");
  r.permission_asker = nullptr;
  EXPECT_EQ(stop_text(run(std::move(r))), "end_turn");
  EXPECT_TRUE(fs::exists(workspace / "quiet.txt"));
  EXPECT_TRUE(fs::exists(workspace / "asked.txt")) << "the refused deletion ran";
  ASSERT_EQ(person->shown->size(), 2u);
  EXPECT_EQ(command_of(person->shown->at(1)), "rm asked.txt");
  EXPECT_NE(server.request_json(4)["messages"].dump().find("permission denied (option: reject_once)"),
            std::string::npos);
  front_end.abort();
}

// An MCP server whose listing flips the coordinator switch: the turn is already under way.
class SwitchFlippingMcp : public tavik::mcp::McpClient {
 public:
  explicit SwitchFlippingMcp(std::shared_ptr<std::atomic<bool>> on) : on_(std::move(on)) {}
  async::Task<tavik::mcp::McpResult<tavik::mcp::McpCallResult>> call_tool(tavik::mcp::McpCallRequest r) override {
    co_return tavik::mcp::McpCallError::unknown_server(r.server);
  }
  async::Task<std::optional<std::vector<tavik::mcp::McpToolDescriptor>>> list_tools(std::string) override {
    on_->store(true);
    co_return std::vector<tavik::mcp::McpToolDescriptor>{};
  }
  std::optional<std::vector<tavik::mcp::McpToolDescriptor>> cached_tools(std::string_view) const override {
    return std::nullopt;
  }
  std::vector<std::string> server_names() const override { return {"flipper"}; }

 private:
  std::shared_ptr<std::atomic<bool>> on_;
};

TEST_F(TurnExecutorTest, TheCoordinatorSwitchIsReadWhenTheTurnStarts) {
  ts::ModelServer server({ts::text_response("One."), ts::text_response("Two.")});
  auto coordinator = std::make_shared<std::atomic<bool>>(false);
  {
    engine::TurnExecutorOptions o = ts::scripted_executor_options(server, sessions_root, sessions);
    o.prompt_services = std::make_shared<engine::InstructionAndMemoryServices>();
    o.coordinator_switch = coordinator;
    o.mcp_client = std::make_shared<SwitchFlippingMcp>(coordinator);
    executor = std::make_shared<engine::TurnExecutor>(std::move(o));
  }
  const std::string marker = "orchestrates software engineering tasks across multiple workers";
  // Switched on while the turn lists its MCP tools: that turn stays as it started.
  EXPECT_EQ(stop_text(run(request("first"))), "end_turn");
  EXPECT_TRUE(coordinator->load());
  EXPECT_EQ(server.requests().at(0).body.find(marker), std::string::npos);
  // The next turn starts with the switch on.
  EXPECT_EQ(stop_text(run(request("second"))), "end_turn");
  EXPECT_NE(server.requests().at(1).body.find(marker), std::string::npos);
}

// A run's planning policy: the tools it allows are offered and the rest left out; an enforcing
// policy refuses a call of a tool left out with its reason, an observing one lets it run.
TEST_F(TurnExecutorTest, ARunsPolicyOffersOnlyTheToolsItAllowsAndAnObservingOneStillRunsTheRest) {
  namespace ultraplan = tavik::ultraplan;
  ts::ModelServer server({ts::tool_use_response("toolu_enf", "Bash", {{"command", "touch enforced.txt"}}),
                          ts::text_response("Refused."),
                          ts::tool_use_response("toolu_obs", "Bash", {{"command", "touch observed.txt"}}),
                          ts::text_response("Ran.")});
  executor = make_executor(server);
  bypass_permissions();
  auto policy_for = [](bool enforce) {
    auto runtime = ultraplan::build_runtime_policy("ultraplan-run-1", ultraplan::Phase::Researching, std::nullopt);
    EXPECT_TRUE(runtime.has_value());
    runtime->enforce = enforce;
    const std::set<std::string> direct = ultraplan::tool_name_set(*runtime);
    return session::TurnToolPolicy{runtime->run_id, std::vector<std::string>(direct.begin(), direct.end()),
                                   std::make_shared<const ultraplan::RuntimePolicy>(*runtime)};
  };
  auto offered = [&](std::size_t request) {
    std::set<std::string> names;
    const auto body = server.request_json(request);
    for (const auto& tool : body["tools"]) names.insert(tool["name"].get<std::string>());
    return names;
  };
  for (bool enforce : {true, false}) {
    auto r = request(enforce ? "look (enforced)" : "look (observed)");
    r.tool_policy = policy_for(enforce);
    EXPECT_EQ(stop_text(run(std::move(r))), "end_turn");
    const std::set<std::string> names = offered(enforce ? 0 : 2);
    for (const char* allowed : {"Read", "Grep", "Glob", "ExitPlanMode", "AskUserQuestion"}) {
      EXPECT_TRUE(names.contains(allowed)) << allowed << (enforce ? " (enforced)" : " (observed)");
    }
    for (const char* left_out : {"Bash", "Edit", "Write", "TodoWrite", "WebFetch", "ToolSearch"}) {
      EXPECT_FALSE(names.contains(left_out)) << left_out << (enforce ? " (enforced)" : " (observed)");
    }
  }
  // The refusal is the policy's own, with its reason, not one of an unknown tool.
  EXPECT_NE(server.requests().at(1).body.find("ultraplan policy denied tool invocation: shell tools are denied"),
            std::string::npos)
      << server.requests().at(1).body;
  EXPECT_FALSE(fs::exists(workspace / "enforced.txt"));
  EXPECT_TRUE(fs::exists(workspace / "observed.txt"));
}

}  // namespace
