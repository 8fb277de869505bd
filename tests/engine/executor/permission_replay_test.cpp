// Permission replay turns and the finished-call records of a turn, end to end: the executor, real
// tools, the transcript on disk and the scripted model server on loopback (which must see no
// request at all during a replay).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine-core/prompt/context_capsule.hpp"
#include "session/publisher.hpp"
#include "engine/executor/turn_executor.hpp"
#include "platform/async/runtime.hpp"
#include "protocol/session_update.hpp"
#include "engine/executor/scripted_executor.hpp"
#include "support/model_server/model_server.hpp"
#include "tool/sub_agent.hpp"

namespace {

namespace fs = std::filesystem;
namespace session = tavik::session;
namespace async = tavik::async;
namespace engine = tavik::engine;
namespace json = tavik::json;
namespace protocol = tavik::protocol;
namespace storage = tavik::session;
namespace tool = tavik::tool;
namespace ts = tavik::testing;

// Stands in for the question tool: it "asks" and returns the answers it was given as input.
class AnsweringTool final : public tool::Tool {
 public:
  std::string name() const override { return "AskUserQuestion"; }
  std::string_view description() const override { return "Asks the user."; }
  std::string_view prompt() const override { return "Asks the user."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  bool is_read_only() const override { return true; }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext&) const override {
    // The whole input, questions and answers alike, becomes the structured outcome, so a test
    // fixes the user's answer in advance by scripting it into the model's tool call.
    co_return input;
  }
};

// Stands in for the worker service: keeps the capsule each agent was handed.
class CapsuleKeeper final : public tool::SubAgentService {
 public:
  // Both run forms end in keep, so a capsule is recorded whichever one the caller picks. The
  // request is a by-value parameter and therefore lives in the coroutine's own frame while keep
  // reads it.
  async::Task<tavik::Result<tool::SubAgentResult>> run(tool::SubAgentRequest r) override { co_return keep(r); }
  async::Task<tavik::Result<tool::SubAgentResult>> run_with_context(tool::SubAgentRequest r, tool::ToolContext) override {
    co_return keep(r);
  }
  // A background launch records no capsule and reports an error, so an Agent call taking this path
  // would show up as a wrong capsule count in the test.
  async::Task<tavik::Result<std::string>> launch_background(tool::SubAgentRequest) override {
    co_return tavik::Error("not used");
  }
  // Holds one element per run, in call order. A request without a capsule still adds an empty
  // optional, which is why the tests check the size first and then the element before
  // dereferencing it.
  std::vector<std::optional<tool::ContextCapsule>> capsules;

 private:
  // The final text "done" is not arbitrary: the Agent test repeats it as the tool result when it
  // rebuilds the conversation by hand, so the two must change together.
  tool::SubAgentResult keep(const tool::SubAgentRequest& r) {
    capsules.push_back(r.context_capsule);
    tool::SubAgentResult out;
    out.status = "completed";
    out.final_text = "done";
    return out;
  }
};

// Runs real turns against a scripted server and exposes what they left behind. A test starts a
// server, calls make_executor, runs one or more requests, then looks at the transcript on disk
// (reload), the registry's copy (registry_entries) and the published updates (tool_states). The
// session, registry and temporary folder come from the ExecutorSession base, so they are built
// before the executor that uses them and destroyed after it.
class PermissionReplayTest : public ::testing::Test, protected ts::ExecutorSession {
 protected:
  PermissionReplayTest() : ExecutorSession("tavik-replay") {}

  // Must be called before run, which dereferences the executor; until then the pointer is null.
  void make_executor(ts::ModelServer& server, bool with_question_tool = false,
                     std::shared_ptr<tool::SubAgentService> spawner = nullptr) {
    engine::TurnExecutorOptions o = ts::scripted_executor_options(server, sessions_root, sessions);
    o.tool_services.agent_spawner = std::move(spawner);
    // The options hold their registry as a pointer to const, so changing the tool set means
    // filling a new registry from the old one.
    auto tools = std::make_shared<tool::ToolRegistry>();
    // The stand-in returns the answers the model's input already holds, so the built-in that would
    // ask the client for them is left out.
    for (const auto& t : o.tools->tools()) {
      if (!with_question_tool || t->name() != "AskUserQuestion") tools->add(t);
    }
    if (with_question_tool) tools->add(std::make_shared<AnsweringTool>());
    // Replaced only once the loop is over, because the loop walks the registry that o.tools still
    // points to.
    o.tools = std::move(tools);
    executor = std::make_shared<engine::TurnExecutor>(std::move(o));
  }

  // No permission requester: a call that needed a question would be refused, so a replayed call
  // that succeeds shows the question was never asked.
  session::PromptTurnRequest request(std::vector<session::PermissionDenial> denials) {
    session::PromptTurnRequest r;
    r.session_id = session_id;
    r.cwd = workspace.string();
    // Replay tests leave this text in place, and the prompt text they expect in the transcript is
    // one built from the denials. Tests of ordinary turns overwrite the prompt.
    r.prompt.push_back(protocol::acp::ContentBlock::text("ignored during a replay"));
    r.publisher = updates.publisher;
    // An empty list makes this an ordinary turn that asks the model; with one or more denials the
    // turn replays those calls instead.
    r.permission_denials = std::move(denials);
    return r;
  }

  session::PermissionDenial denial(std::string id, std::string call, std::string name, json::Value input) {
    // The input travels as JSON text, not as a parsed value, so this helper can only produce
    // readable input. Tests that need broken text build the PermissionDenial themselves. The two
    // trailing optionals start empty, and a test that wants a task id sets it afterwards.
    return session::PermissionDenial{std::move(id),         std::move(call), std::move(name), input.dump(),
                                     "user approved later", std::nullopt,    std::nullopt};
  }

  // Blocks until the turn is over and folds both outcomes into one string: a stop reason gives its
  // wire text, such as "end_turn", and a failure gives "error: " plus its message. A failed
  // comparison therefore prints the reason.
  std::string run(session::PromptTurnRequest r) {
    auto outcome = rt.block_on(executor->execute(std::move(r)));
    if (const auto* reason = std::get_if<session::TurnStopReason>(&outcome.value)) {
      return std::string(session::stop_reason_wire_text(*reason));
    }
    return "error: " + std::get<session::PromptExecutorError>(outcome.value).display();
  }

  // "<call>:<state>" for each tool-call update, in order ("pending", "in_progress", "completed",
  // "failed"); progress without a status change is left out.
  std::vector<std::string> tool_states() {
    std::vector<std::string> out;
    // Takes what is already queued without waiting, so it belongs after run. It also consumes the
    // updates: a second call returns only what was published since, so a test needing several
    // checks keeps the returned list.
    while (auto params = updates.receiver.try_recv()) {
      // The written form is used for nothing but this check, which makes each drained update,
      // including kinds left out of the list, prove that it can be serialized.
      auto written = protocol::serialize_session_update(params->update);
      EXPECT_TRUE(written.ok());
      const auto& u = params->update;
      std::string entry;
      if (const auto* call = u.get_if<protocol::ToolCall>()) {
        entry = call->tool_call_id + ":pending";
      } else if (const auto* update = u.get_if<protocol::ToolCallUpdate>(); update && update->status) {
        // Indexed by the status's numeric value, so the names must stay in the order of the enum's
        // values and cover all of them.
        const char* names[] = {"pending", "in_progress", "completed", "failed"};
        entry = update->tool_call_id + ":" + names[static_cast<int>(*update->status)];
      } else if (const auto* queued = u.get_if<protocol::QueuedUserMessage>()) {
        entry = "queued:" + queued->uuid;
      }
      // Neighbouring repeats collapse into one: pending, pending, in_progress for the same call
      // gives two entries. A state that returns after a different one is listed again. The empty
      // check comes first because back() on an empty vector is undefined.
      if (!entry.empty() && (out.empty() || out.back() != entry)) out.push_back(entry);
    }
    return out;
  }

  // Declared ahead of the channel and the executor, so it is destroyed after both.
  async::Runtime rt;
  session::SessionUpdateChannel updates = session::new_session_update_channel();
  std::shared_ptr<engine::TurnExecutor> executor;
};

TEST_F(PermissionReplayTest, DeniedCallsRunInRequestOrderWithoutTheModelAndLandInOneBatch) {
  ts::ModelServer server(std::vector<ts::ScriptedResponse>{});
  make_executor(server);
  const fs::path out = workspace / "granted.txt";
  auto first = denial("d1", "toolu_write", "Write", {{"file_path", out.string()}, {"content", "granted\n"}});
  // The relative path works because the request's cwd is the workspace, where the first call
  // writes the file. The command has nothing to print unless the first call has finished, which
  // makes its output a check of the order.
  auto second = denial("d2", "toolu_bash", "Bash", {{"command", "cat granted.txt"}});
  second.task_id = "task-7";

  EXPECT_EQ(run(request({first, second})), "end_turn");

  EXPECT_TRUE(server.requests().empty()) << "a replay must not ask the model";
  std::ifstream in(out);
  std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, "granted\n");

  auto entries = reload();
  // One prompt and one batch for both calls. There is no assistant entry, as no model answer
  // exists in a replay.
  ASSERT_EQ(entries.size(), 2u);
  const auto& prompt = entries[0];
  EXPECT_EQ(prompt.value["isMeta"], true);
  EXPECT_EQ(prompt.value["message"]["content"], "[Permission replay requested for 2 denied tool invocation(s)]");
  ASSERT_EQ(prompt.value["permissionReplay"].size(), 2u);
  // Compares the whole object, so an absent conversation id has to be written as null rather than
  // left out, and tool_input has to stay the original JSON text.
  EXPECT_EQ(prompt.value["permissionReplay"][1], (json::Value{{"conversation_id", nullptr},
                                                              {"denial_id", "d2"},
                                                              {"reason", "user approved later"},
                                                              {"task_id", "task-7"},
                                                              {"tool_input", second.tool_input},
                                                              {"tool_name", "Bash"},
                                                              {"tool_use_id", "toolu_bash"}}));

  const auto& batch = entries[1];
  EXPECT_EQ(batch.entry_type, "user");
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the id
  // is left open.
  EXPECT_EQ(batch.uuid->rfind("u-toolres-permission-replay-" + session_id + "-", 0), 0u) << *batch.uuid;
  EXPECT_EQ(batch.parent_uuid, prompt.uuid);
  const auto& blocks = batch.value["message"]["content"];
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["tool_use_id"], "toolu_write");
  EXPECT_EQ(blocks[1]["tool_use_id"], "toolu_bash");
  // A successful result may omit is_error, hence the default of false.
  EXPECT_FALSE(blocks[0].value("is_error", false)) << blocks[0].dump();
  EXPECT_FALSE(blocks[1].value("is_error", false)) << blocks[1].dump();
  EXPECT_NE(blocks[1]["content"].dump().find("granted"), std::string::npos) << "the second call ran after the first";
  EXPECT_TRUE(batch.value["toolUseResults"].contains("toolu_write"));
  EXPECT_TRUE(batch.value["toolUseResults"].contains("toolu_bash"));

  // Each call is announced and finished before the next one starts.
  EXPECT_EQ(tool_states(),
            (std::vector<std::string>{"toolu_write:pending", "toolu_write:in_progress", "toolu_write:completed",
                                      "toolu_bash:pending", "toolu_bash:in_progress", "toolu_bash:completed"}));
  // The next turn chains onto the batch.
  auto handed = registry_entries();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed.back().uuid, batch.uuid);
}

TEST_F(PermissionReplayTest, SingleDenialNamesItAndAFailedCallIsAnErrorResultWithoutStructuredResult) {
  ts::ModelServer server(std::vector<ts::ScriptedResponse>{});
  make_executor(server);
  auto missing = denial("d9", "toolu_read", "Read", {{"file_path", (workspace / "absent.txt").string()}});

  // A tool that fails does not fail the turn: the replay still ends normally and the failure is
  // carried by the result block.
  EXPECT_EQ(run(request({missing})), "end_turn");

  auto entries = reload();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].value["message"]["content"],
            "[Permission replay requested for denial d9: retry toolu_read (Read)]");
  const auto& block = entries[1].value["message"]["content"][0];
  EXPECT_EQ(block["is_error"], true);
  // With no structured result to store, the key is absent altogether, not present as an empty
  // object.
  EXPECT_FALSE(entries[1].value.contains("toolUseResults"));
  EXPECT_EQ(tool_states().back(), "toolu_read:failed");
}

TEST_F(PermissionReplayTest, UnreadableInputStopsTheReplayAndWritesNoBatch) {
  ts::ModelServer server(std::vector<ts::ScriptedResponse>{});
  make_executor(server);
  const fs::path one = workspace / "one.txt";
  const fs::path three = workspace / "three.txt";
  auto first = denial("d1", "toolu_1", "Write", {{"file_path", one.string()}, {"content", "1"}});
  // The text breaks off after the colon, so it cannot be parsed. It sits between two valid calls
  // to show what happens on either side of it.
  session::PermissionDenial broken{"d2", "toolu_2", "Write", "{\"file_path\": ", "r", std::nullopt, std::nullopt};
  auto third = denial("d3", "toolu_3", "Write", {{"file_path", three.string()}, {"content", "3"}});

  const std::string outcome = run(request({first, broken, third}));
  // Only the fixed part is compared; the JSON parser's own message follows it.
  EXPECT_EQ(outcome.rfind("error: prompt executor failed: permission replay d2 has invalid tool_input JSON: ", 0), 0u)
      << outcome;

  // Stopping does not undo finished work: the first file stays on disk although its result never
  // reaches the transcript.
  EXPECT_TRUE(fs::exists(one)) << "the call before the unreadable one ran";
  EXPECT_FALSE(fs::exists(three)) << "no call after it runs";
  auto entries = reload();
  ASSERT_EQ(entries.size(), 1u) << "only the prompt entry; the results are not written";
  EXPECT_TRUE(registry_entries().empty()) << "nothing is handed to the session";
  auto states = tool_states();
  EXPECT_EQ(states.front(), "toolu_1:pending");
  // The list ends with the first call's completion, so neither the unreadable call nor the third
  // one was announced after it.
  EXPECT_EQ(states.back(), "toolu_1:completed");

  // An empty input text is unreadable too.
  session::PermissionDenial empty{"d4", "toolu_4", "Write", "", "r", std::nullopt, std::nullopt};
  EXPECT_NE(run(request({empty})).find("permission replay d4 has invalid tool_input JSON: "), std::string::npos);
}

TEST_F(PermissionReplayTest, AnsweredQuestionIsKeptForPeopleAheadOfTheResultBatchAndNeverReplayedToTheModel) {
  // The first turn uses two responses, the question call and the text that follows its result. The
  // third answers the follow-up turn.
  ts::ModelServer server(
      {ts::tool_use_response(
           "toolu_ask", "AskUserQuestion",
           {{"questions", json::Value::array({{{"question", "Colour?"},
                                               {"header", "Colour"},
                                               {"options", json::Value::array({
                                                               {{"label", "Blue"}, {"description", "the sea"}},
                                                               {{"label", "Red"}, {"description", "a brick"}},
                                                           })}}})},
            {"answers", {{"Colour?", "Blue"}}}}),
       ts::text_response("Blue it is."), ts::text_response("Noted.")});
  make_executor(server, true);
  // The request has no permission requester, so the session's mode is what lets the tool call go
  // ahead.
  ASSERT_TRUE(sessions->set_config_value(session_id, "bypassPermissions"));
  session::PromptTurnRequest r = request({});
  r.prompt = {protocol::acp::ContentBlock::text("pick a colour")};

  EXPECT_EQ(run(std::move(r)), "end_turn");

  auto entries = reload();
  ASSERT_EQ(entries.size(), 5u);  // prompt, assistant, answers, batch, assistant
  const auto& answer = entries[2];
  EXPECT_EQ(answer.uuid->rfind("u-ask-user-question-" + session_id + "-toolu_ask-", 0), 0u) << *answer.uuid;
  EXPECT_EQ(answer.value["isVisibleInTranscriptOnly"], true);
  EXPECT_EQ(answer.value["message"]["content"], "Answered questions:\n- Colour?\n  Answer: Blue");
  // The entries form a single chain: assistant call, answer entry, result batch. The people-only
  // entry is a real link in it, even though the model's history skips it.
  EXPECT_EQ(answer.parent_uuid, entries[1].uuid);
  EXPECT_EQ(entries[3].parent_uuid, answer.uuid) << "the batch follows the answer entry";
  EXPECT_EQ(entries[3].value["message"]["content"][0]["tool_use_id"], "toolu_ask");

  auto states = tool_states();
  EXPECT_NE(std::find(states.begin(), states.end(), "queued:" + *answer.uuid), states.end());

  // The next turn's history leaves the people-only entry out.
  session::PromptTurnRequest next = request({});
  next.prompt = {protocol::acp::ContentBlock::text("thanks")};
  EXPECT_EQ(run(std::move(next)), "end_turn");
  // Requests count from zero: 0 and 1 belong to the first turn, so 2 is the follow-up turn's
  // request. The whole message list is searched, not just its last element.
  EXPECT_EQ(server.request_json(2)["messages"].dump().find("Answered questions"), std::string::npos);
}

// An Agent call that asks for part of the conversation hands its agent the capsule of the
// conversation so far, whether the model's answer made the call or a replay runs it again.
TEST_F(PermissionReplayTest, AReplayedAgentCallHandsOnTheConversationAsTheLoopsCallDoes) {
  namespace api = tavik::api;
  const json::Value agent_input = {{"description", "fix parser"},
                                   {"prompt", "Fix the off-by-one."},
                                   {"context",
                                    {{"mode", "compact_with_recent_turns"},
                                     {"include_tool_results", "none"},
                                     {"include_files", "references"},
                                     {"include_recent_turns", 4}}}};
  ts::ModelServer server({ts::tool_use_response("toolu_agent", "Agent", agent_input), ts::text_response("Handed over.")});
  auto keeper = std::make_shared<CapsuleKeeper>();
  make_executor(server, false, keeper);
  ASSERT_TRUE(sessions->set_config_value(session_id, "bypassPermissions"));
  const std::string asked = "Look at src/parser.rs and notes/plan.md";
  session::PromptTurnRequest first = request({});
  first.prompt = {protocol::acp::ContentBlock::text(asked)};
  ASSERT_EQ(run(std::move(first)), "end_turn");

  auto context = tavik::engine::capsule::read_context_request(agent_input["context"]);
  ASSERT_TRUE(context);
  const api::block::ToolUse call{"toolu_agent", "Agent", agent_input};
  // The conversation at the moment the call runs: the user's text and the assistant message making
  // the call, with no result yet.
  std::vector<api::ModelMessage> conversation = {{api::ModelRole::User, {api::block::Text{asked}}},
                                                 {api::ModelRole::Assistant, {call}}};
  auto direct = tavik::engine::capsule::build_context_capsule(*context, conversation);
  // These are assertions that end the test, because the next lines dereference the capsule.
  ASSERT_EQ(keeper->capsules.size(), 1u);
  ASSERT_TRUE(keeper->capsules[0]);
  EXPECT_EQ(*keeper->capsules[0]->text, *direct->text);

  // The same call, denied then and approved now, replayed in the next turn.
  const std::string replay_text = "[Permission replay requested for denial d1: retry toolu_again (Agent)]";
  // The call id differs from the first turn's toolu_agent, so the replayed call is distinct from
  // the one already in the conversation.
  EXPECT_EQ(run(request({denial("d1", "toolu_again", "Agent", agent_input)})), "end_turn");
  ASSERT_EQ(keeper->capsules.size(), 2u);
  ASSERT_TRUE(keeper->capsules[1]);
  const tool::ContextCapsule& replayed = *keeper->capsules[1];
  // The conversation as the replay turn holds it: the first turn (the call's result names no
  // file), then the replay's own prompt.
  conversation.push_back({api::ModelRole::User, {api::block::ToolResult{"toolu_agent", std::string("done"), false}}});
  conversation.push_back({api::ModelRole::Assistant, {api::block::Text{"Handed over."}}});
  // The replay's prompt counts as a user message in the capsule, so replay_text must match the
  // executor's single-denial wording exactly.
  conversation.push_back({api::ModelRole::User, {api::block::Text{replay_text}}});
  auto expected = tavik::engine::capsule::build_context_capsule(*context, conversation);
  EXPECT_EQ(*replayed.text, *expected->text);
  EXPECT_EQ(replayed.estimated_tokens, expected->estimated_tokens);
  const std::string& shown = *replayed.text;
  // The expected capsule comes from the same builder as the real one, so an error in the builder
  // would pass the comparison above. These checks against literal text do not depend on it.
  EXPECT_NE(shown.find("  role: user\n  text: " + asked + "\n"), std::string::npos) << shown;
  // The prompt mentions src/parser.rs first, yet notes/plan.md is expected first: the list does
  // not follow the order of mention.
  EXPECT_NE(shown.find("referenced_files:\n- notes/plan.md\n- src/parser.rs\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("parent_task_description"), std::string::npos) << shown;
}

}  // namespace
