// Stopping tasks and messaging running agents through the session's task control, with a real
// background worker: the spawner against the scripted model server on loopback.
#include "coordinator/task_control.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/task_notification.hpp"
#include "coordinator/worktree.hpp"
#include "platform/async/runtime.hpp"
#include "coordinator/scripted_worker_engine.hpp"
#include "support/model_server/model_server.hpp"
#include "tool/tool.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
namespace ts = tavik::testing;
using namespace std::chrono_literals;

// Waits `sleepMs` (an interrupt ends the wait), then answers "slept".
class NapTool final : public tool::Tool {
 public:
  std::string name() const override { return "Nap"; }
  std::string_view description() const override { return "Waits."; }
  std::string_view prompt() const override { return "Waits."; }
  json::Value input_schema() const override {
    return json::Value::parse(R"({"type":"object","properties":{"sleepMs":{"type":"integer"}}})");
  }
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(const json::Value& input,
                                                                                const tool::ToolContext&) const override {
    co_return permissions::PermissionCheck::allow(input);
  }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext&) const override {
    co_await async::sleep(std::chrono::milliseconds(input.value("sleepMs", 0)));
    co_return json::Value("slept");
  }
};

TaskSnapshot task(TaskKind kind, TaskStatus status) {
  TaskSnapshot t;
  t.kind = kind;
  t.status = status;
  t.description = "a task";
  return t;
}

TEST(TaskControl, StopRefusalsAndOutcome) {
  auto registry = new_task_registry();
  registry->register_task("a-done", task(TaskKind::LocalAgent, TaskStatus::Completed), {});
  async::InterruptSignal running_signal;
  registry->register_task("b-run", task(TaskKind::LocalBash, TaskStatus::Running), running_signal);
  RegistryTaskControl control(registry);

  auto unknown = control.stop_task("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no task found with id: nope");
  auto done = control.stop_task("a-done");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "task a-done is not running (status: completed)");

  auto stopped = control.stop_task("b-run");
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->task_id, "b-run");
  EXPECT_EQ(stopped->description, "a task");
  EXPECT_EQ(stopped->kind, "local_bash");
  EXPECT_TRUE(running_signal.is_raised());
  const auto after = registry->get_task_snapshot("b-run");
  EXPECT_EQ(after->status, TaskStatus::Killed);
  EXPECT_TRUE(after->notified);
  EXPECT_TRUE(after->ended_at_ms.has_value());
  auto again = control.stop_task("b-run");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "task b-run is not running (status: killed)");

  auto to_bash = control.send_message("nope", "hi");
  ASSERT_FALSE(to_bash);
  EXPECT_TRUE(to_bash.error().message().starts_with("Agent \"nope\" has no active task."));
}

struct World {
  ts::ModelServer server;
  SharedTaskRegistry registry = new_task_registry();
  std::shared_ptr<CoordinatorSubAgentSpawner> spawner;

  explicit World(std::vector<ts::ScriptedResponse> responses) : server(std::move(responses)) {
    auto tools = std::make_shared<tool::ToolRegistry>();
    tools->add(std::make_shared<NapTool>());
    auto engine = ts::scripted_worker_engine(server.base_url(), tools);
    spawner = std::make_shared<CoordinatorSubAgentSpawner>(engine, registry, true);
  }

  tool::SubAgentRequest request() const {
    tool::SubAgentRequest r;
    r.prompt = "Take a nap.";
    r.metadata = json::Value::object();
    r.metadata["description"] = "napper";
    return r;
  }
};

// Polls (on the loop) until `done` holds or two seconds pass.
async::Task<bool> eventually(std::function<bool()> done) {
  for (int i = 0; i < 400 && !done(); ++i) co_await async::sleep(5ms);
  co_return done();
}

std::string request_text(const ts::RecordedRequest& r) { return r.body; }

TEST(TaskControl, AMessageReachesTheRunningAgentAtItsNextTurn) {
  World w({ts::tool_use_response("n1", "Nap", {{"sleepMs", 400}}), ts::text_response("Rested.")});
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto id = co_await w.spawner->launch_background(w.request());
    EXPECT_TRUE(id);
    if (!id) co_return;
    EXPECT_TRUE(co_await eventually([&] { return w.server.requests().size() >= 1; }));
    RegistryTaskControl control(w.registry);
    EXPECT_TRUE(control.send_message(*id, "also check the tests"));
    EXPECT_TRUE(control.send_message(*id, "and the docs"));
    EXPECT_TRUE(co_await eventually([&] {
      auto t = w.registry->get_task_snapshot(*id);
      return t && t->status == TaskStatus::Completed;
    }));
  }());
  const auto requests = w.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(request_text(requests[0]).find("also check the tests"), std::string::npos);
  // Both, in the order sent, after the tool's result.
  const std::string second = request_text(requests[1]);
  const auto first_at = second.find("also check the tests");
  const auto then_at = second.find("and the docs");
  ASSERT_NE(first_at, std::string::npos) << second;
  ASSERT_NE(then_at, std::string::npos);
  EXPECT_LT(second.find("slept"), first_at);
  EXPECT_LT(first_at, then_at);
}

// A foreground agent the user sends to the background answers its caller at once; its end is
// still recorded in its task (and so reaches the coordinator as a notification).
TEST(TaskControl, AnAgentSentToTheBackgroundStillRecordsItsEnd) {
  World w({ts::tool_use_response("n1", "Nap", {{"sleepMs", 400}}), ts::text_response("Rested.")});
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    tool::SubAgentRequest request = w.request();
    request.metadata["agent_id"] = "fg1";
    auto run = async::spawn(w.spawner->run(std::move(request)));
    EXPECT_TRUE(co_await eventually([&] { return w.server.requests().size() >= 1; }));
    EXPECT_TRUE(w.registry->set_task_background_flag("fg1", true));
    auto joined = co_await run.join();
    EXPECT_TRUE(joined.ok());
    if (!joined.ok()) co_return;
    Result<tool::SubAgentResult> answered = std::move(joined).value();
    EXPECT_TRUE(answered);
    if (answered) EXPECT_EQ(answered->status, "async_launched");
    EXPECT_TRUE(co_await eventually([&] {
      auto t = w.registry->get_task_snapshot("fg1");
      return t && t->status == TaskStatus::Completed;
    }));
    auto t = w.registry->get_task_snapshot("fg1");
    EXPECT_TRUE(t && t->background && !t->notified);
    if (t && t->result) EXPECT_EQ((*t->result)["final_text"], "Rested.");
    EXPECT_TRUE(t && t->result) << "the end's result is stored";
    // Its caller was answered at the move: the task keeps the roll-up, with no route or duration.
    if (t && t->result) {
      for (const char* key : {"duration_ms", "provider", "model", "git", "output_file"}) {
        EXPECT_FALSE(t->result->contains(key)) << key << " in " << t->result->dump();
      }
      EXPECT_EQ(t->result->value("tool_call_count", std::uint64_t{99}), 1u) << t->result->dump();
    }
  }());
}

// An agent the user started keeps its run's result only when it completed, as its run's own
// record: a failed one's notification carries its error, takes its duration from the task's own
// times and names no worktree facts. A tool's worker keeps the spawner's record of every end: its
// route, its duration (which the notification shows) and, as null, the report file and worktree
// it did not leave (an empty <git> element).
TEST(TaskControl, AUserStartedAgentKeepsAResultOnlyWhenItCompleted) {
  struct Case {
    bool by_user;
    bool fails;
  };
  using Keys = std::vector<std::string>;
  auto keys_of = [](const json::Value& v) {
    Keys out;
    for (const auto& [k, _] : v.items()) out.push_back(k);
    return out;
  };
  const Keys record = {"final_text", "status", "stop_reason", "sub_agent_tool_calls", "tool_calls", "total_usage"};
  const Keys spawned = {"duration_ms", "final_text",        "git",
                        "model",       "output_file",       "provider",
                        "status",      "subAgentToolCalls", "sub_agent_tool_calls",
                        "tool_call_count", "total_tokens",  "usage"};
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.by_user) + std::to_string(c.fails));
    World w({c.fails ? ts::error_response(400, "the model refused") : ts::text_response("Rested.")});
    async::Runtime rt;
    std::optional<TaskSnapshot> t;
    rt.block_on([&]() -> async::Task<void> {
      tool::SubAgentRequest request = w.request();
      request.started_by_user = c.by_user;
      auto id = co_await w.spawner->launch_background(std::move(request));
      EXPECT_TRUE(id);
      if (!id) co_return;
      const TaskStatus end = c.fails ? TaskStatus::Failed : TaskStatus::Completed;
      EXPECT_TRUE(co_await eventually([&] {
        auto now = w.registry->get_task_snapshot(*id);
        return now && now->status == end;
      }));
      t = w.registry->get_task_snapshot(*id);
    }());
    ASSERT_TRUE(t && t->ended_at_ms);
    EXPECT_EQ(t->result.has_value(), !(c.by_user && c.fails));
    if (t->result) {
      EXPECT_EQ(keys_of(*t->result), c.by_user ? record : spawned) << t->result->dump();
      EXPECT_EQ(t->result->value("status", ""), c.fails ? "failed" : "completed");
    }
    if (c.by_user && !c.fails) {
      const json::Value& r = *t->result;
      EXPECT_EQ(r["stop_reason"], "EndTurn") << r.dump();
      EXPECT_EQ(r["tool_calls"], json::Value::array());
      EXPECT_EQ(keys_of(r["total_usage"]), (Keys{"cache_creation_input_tokens", "cache_read_input_tokens", "input_tokens",
                                                 "output_tokens", "prompt_cache_hit_tokens", "prompt_cache_miss_tokens"}));
    }
    if (!c.by_user) {
      const json::Value& r = *t->result;
      EXPECT_TRUE(r["git"].is_null() && r["output_file"].is_null()) << r.dump();
      EXPECT_TRUE(r["provider"].is_string() && r["model"].is_string()) << r.dump();
    }
    const std::string text = render_task_notification(*t).text;
    EXPECT_EQ(text.find("<git></git>") != std::string::npos, !c.by_user) << text;
    EXPECT_EQ(text.find("<output-file>"), std::string::npos) << text;
    if (!c.fails) {
      EXPECT_NE(text.find("<result>Rested.</result>"), std::string::npos) << text;
    } else if (c.by_user) {
      EXPECT_NE(text.find("<status>failed</status>"), std::string::npos) << text;
      EXPECT_NE(text.find("the model refused"), std::string::npos) << text;
      EXPECT_EQ(text.find("<git>"), std::string::npos) << text;
      EXPECT_EQ(text.find("<output-file>"), std::string::npos) << text;
    }
    // A user's agent takes its duration from the task's own times, a tool's worker from its record.
    const std::uint64_t took = !c.by_user ? t->result->value("duration_ms", std::uint64_t{0})
                               : *t->ended_at_ms >= t->started_at_ms ? *t->ended_at_ms - t->started_at_ms
                                                                     : 0;
    EXPECT_NE(text.find("<duration_ms>" + std::to_string(took) + "</duration_ms>"), std::string::npos) << text;
  }
}

// The user's own agent enters its task as pending and is running once its worker starts; the
// model's background agent is running from its launch.
TEST(TaskControl, AUserStartedAgentIsPendingUntilItsWorkerStarts) {
  for (const bool by_user : {true, false}) {
    SCOPED_TRACE(by_user ? "by the user" : "by the model");
    World w({ts::tool_use_response("n1", "Nap", {{"sleepMs", 300}}), ts::text_response("Rested.")});
    async::Runtime rt;
    rt.block_on([&]() -> async::Task<void> {
      tool::SubAgentRequest request = w.request();
      request.started_by_user = by_user;
      auto id = co_await w.spawner->launch_background(std::move(request));
      EXPECT_TRUE(id);
      if (!id) co_return;
      auto launched = w.registry->get_task_snapshot(*id);
      EXPECT_TRUE(launched);
      if (launched) EXPECT_EQ(launched->status, by_user ? TaskStatus::Pending : TaskStatus::Running);
      EXPECT_TRUE(co_await eventually([&] { return w.server.requests().size() >= 1; }));
      auto started = w.registry->get_task_snapshot(*id);
      EXPECT_TRUE(started && started->status == TaskStatus::Running);
      EXPECT_TRUE(co_await eventually([&] {
        auto t = w.registry->get_task_snapshot(*id);
        return t && t->status == TaskStatus::Completed;
      }));
    }());
  }
}

// The user's own agent enters its task as it was launched: in the front or in the background as
// asked, with the metadata given for its task, the instructions it was launched with and no model
// when none was asked. One whose worker cannot be prepared is refused at its launch: no task is
// left for it and the model is asked nothing.
TEST(TaskControl, AUserStartedAgentEntersItsTaskAsLaunchedOrNotAtAll) {
  World w({ts::text_response("Rested."), ts::text_response("Rested too.")});
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    tool::SubAgentRequest ghost = w.request();
    ghost.started_by_user = true;
    ghost.allowed_tools = tool::ToolFilter{std::set<std::string, std::less<>>{"Phantom", "Ghost"}, {}};
    ghost.listed_tools = {"Phantom", "Ghost"};
    auto refused = co_await w.spawner->launch_background(ghost);
    EXPECT_FALSE(refused);
    if (refused) co_return;
    // Every listed name is given, in the order the call listed them, each quoted.
    EXPECT_EQ(refused.error().message(),
              "worker spec lists tools but none are registered on the engine: [\"Phantom\", \"Ghost\"]");
    co_await async::sleep(100ms);
    EXPECT_TRUE(w.registry->list_task_snapshots().empty());
    EXPECT_TRUE(w.server.requests().empty());

    for (const bool in_background : {false, true}) {
      SCOPED_TRACE(in_background ? "in the background" : "in the front");
      tool::SubAgentRequest request = w.request();
      request.started_by_user = true;
      request.run_in_background = in_background;
      request.system = "Be brief.";
      request.task_metadata = json::Value::object();
      auto id = co_await w.spawner->launch_background(std::move(request));
      EXPECT_TRUE(id);
      if (!id) co_return;
      const auto launched = w.registry->get_task_snapshot(*id);
      EXPECT_TRUE(launched);
      if (!launched) co_return;
      EXPECT_EQ(launched->status, TaskStatus::Pending);
      EXPECT_EQ(launched->background, in_background);
      EXPECT_EQ(launched->metadata, json::Value::object());
      EXPECT_EQ(launched->description, "napper");
      const auto& detail = std::get<AgentTaskDetail>(launched->detail);
      EXPECT_EQ(detail.launch_text, "Be brief.");
      EXPECT_FALSE(detail.model);
      EXPECT_TRUE(co_await eventually([&] {
        auto t = w.registry->get_task_snapshot(*id);
        return t && t->status == TaskStatus::Completed;
      }));
    }
    EXPECT_EQ(w.registry->list_task_snapshots().size(), 2u);
  }());
}

TEST(TaskControl, StoppingARunningAgentEndsItsWork) {
  World w({ts::tool_use_response("n1", "Nap", {{"sleepMs", 5000}}), ts::text_response("never asked")});
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto id = co_await w.spawner->launch_background(w.request());
    EXPECT_TRUE(id);
    if (!id) co_return;
    EXPECT_TRUE(co_await eventually([&] { return w.server.requests().size() >= 1; }));
    co_await async::sleep(100ms);  // the nap has begun
    RegistryTaskControl control(w.registry);
    auto stopped = control.stop_task(*id);
    EXPECT_TRUE(stopped);
    if (stopped) EXPECT_EQ(stopped->kind, "local_agent");
    co_await async::sleep(500ms);
    auto t = w.registry->get_task_snapshot(*id);
    EXPECT_EQ(t->status, TaskStatus::Killed);  // the worker's end does not overwrite the stop
    // Whoever stopped it knows: no later turn is told of the stop.
    EXPECT_TRUE(t->notified);
    EXPECT_TRUE(render_task_notifications(*w.registry).empty());
    auto message = control.send_message(*id, "too late");
    EXPECT_FALSE(message);
    if (!message) EXPECT_TRUE(message.error().message().starts_with("Agent \"" + *id + "\" is in terminal state \"killed\""));
  }());
  EXPECT_EQ(w.server.requests().size(), 1u) << "a stopped agent asks the model nothing more";
}

// The task a background agent runs as names the prompt and tools the worker was given; a run that
// fails before its first turn leaves a failed task that still names them, put back when it was
// removed meanwhile.
TEST(TaskControl, ABackgroundAgentsTaskHoldsItsPromptToolsAndEarlyFailure) {
  World w({ts::text_response("Rested."), ts::text_response("Rested too.")});
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    // A worker outside coordinator mode whose request names no prompt runs with none.
    auto plain = co_await w.spawner->launch_background(w.request());
    EXPECT_TRUE(plain);
    if (!plain) co_return;
    EXPECT_TRUE(co_await eventually([&] {
      auto t = w.registry->get_task_snapshot(*plain);
      return t && t->status == TaskStatus::Completed;
    }));
    EXPECT_FALSE(std::get<AgentTaskDetail>(w.registry->get_task_snapshot(*plain)->detail).system_prompt);
    EXPECT_FALSE(json::Value::parse(w.server.requests().at(0).body).contains("system")) << w.server.requests().at(0).body;

    auto brief = w.request();
    brief.system = "Be brief.";
    brief.allowed_tools = tool::ToolFilter{std::set<std::string, std::less<>>{"Nap"}, {}};
    auto id = co_await w.spawner->launch_background(brief);
    EXPECT_TRUE(id);
    if (!id) co_return;
    EXPECT_TRUE(co_await eventually([&] { return w.server.requests().size() >= 2; }));
    const auto ran = w.registry->get_task_snapshot(*id);
    EXPECT_TRUE(ran && ran->background);
    if (!ran) co_return;
    const auto& detail = std::get<AgentTaskDetail>(ran->detail);
    EXPECT_TRUE(detail.system_prompt && detail.system_prompt->starts_with("Be brief.\n\n")) << detail.system_prompt.value_or("");
    EXPECT_EQ(detail.allowed_tools, std::vector<std::string>{"Nap"});

    auto ghost = w.request();
    ghost.allowed_tools = tool::ToolFilter{std::set<std::string, std::less<>>{"Ghost"}, {}};
    auto kept = co_await w.spawner->launch_background(ghost);
    auto removed = co_await w.spawner->launch_background(ghost);
    EXPECT_TRUE(kept && removed);
    if (!kept || !removed) co_return;
    EXPECT_TRUE(w.registry->remove_task(*removed));
    EXPECT_TRUE(co_await eventually([&] {
      auto a = w.registry->get_task_snapshot(*kept);
      auto b = w.registry->get_task_snapshot(*removed);
      return a && a->status == TaskStatus::Failed && b && b->status == TaskStatus::Failed;
    }));
    const std::string why = "worker spec lists tools but none are registered on the engine: [\"Ghost\"]";
    for (const auto& failed : {w.registry->get_task_snapshot(*kept), w.registry->get_task_snapshot(*removed)}) {
      if (!failed) continue;
      EXPECT_EQ(failed->error, why);
      EXPECT_EQ(failed->summary, why);
      EXPECT_TRUE(failed->ended_at_ms);
      EXPECT_TRUE(failed->background);
      EXPECT_FALSE(failed->notified);
      EXPECT_EQ(failed->description, "napper");
      // The tools it was launched with, though its worker never started.
      EXPECT_EQ(std::get<AgentTaskDetail>(failed->detail).allowed_tools, std::vector<std::string>{"Ghost"});
    }
    const auto back = w.registry->get_task_snapshot(*removed);
    if (!back || !back->result) co_return;
    EXPECT_EQ((*back->result)["status"], "failed");
    EXPECT_EQ((*back->result)["final_text"], why);
    EXPECT_EQ((*back->result)["tool_call_count"], 0);
    EXPECT_EQ((*back->result)["total_tokens"], 0);
    EXPECT_TRUE((*back->result)["duration_ms"].is_number_unsigned());
  }());
}

// A worktree made for an agent's run that changed nothing: the run its caller waited for removes
// it with its branch (its task's result still records the worktree, less those two); a run in
// the background, launched there or sent there by the user, keeps both and names them there.
TEST(TaskControl, ABackgroundAgentKeepsItsWorktreeAndBranch) {
  enum class Way { Waited, Launched, SentBack };
  for (const Way way : {Way::Waited, Way::Launched, Way::SentBack}) {
    SCOPED_TRACE(static_cast<int>(way));
    namespace fs = std::filesystem;
    const fs::path repo = fs::temp_directory_path() / ("tavik-bgwt-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(static_cast<int>(way)));
    fs::remove_all(repo);
    fs::create_directories(repo);
    const std::string init = "cd '" + repo.string() +
                             "' && git init -q -b main && git config user.email t@t && git config user.name t && "
                             "echo one > a.txt && git add a.txt && git commit -qm init >/dev/null 2>&1";
    ASSERT_EQ(std::system(init.c_str()), 0);
    World w({ts::tool_use_response("n1", "Nap", {{"sleepMs", way == Way::SentBack ? 400 : 0}}),
             ts::text_response("Rested.")});
    tool::SubAgentRequest request = w.request();
    request.cwd = repo.string();
    request.metadata["agent_id"] = "iso1";
    request.metadata["isolation"] = "worktree";
    async::Runtime rt;
    std::optional<tool::SubAgentResult> waited;
    rt.block_on([&]() -> async::Task<void> {
      if (way == Way::Launched) {
        auto id = co_await w.spawner->launch_background(std::move(request));
        EXPECT_TRUE(id) << id.error().message();
      } else {
        auto run = async::spawn(w.spawner->run(std::move(request)));
        if (way == Way::SentBack) {
          EXPECT_TRUE(co_await eventually([&] { return w.server.requests().size() >= 1; }));
          EXPECT_TRUE(w.registry->set_task_background_flag("iso1", true));
        }
        auto joined = co_await run.join();
        EXPECT_TRUE(joined.ok());
        if (!joined.ok()) co_return;
        Result<tool::SubAgentResult> answered = std::move(joined).value();
        EXPECT_TRUE(answered);
        if (!answered) co_return;
        EXPECT_EQ(answered->status, way == Way::SentBack ? "async_launched" : "completed");
        waited = std::move(*answered);
      }
      EXPECT_TRUE(co_await eventually([&] {
        auto t = w.registry->get_task_snapshot("iso1");
        return t && t->status == TaskStatus::Completed;
      }));
    }());
    const auto t = w.registry->get_task_snapshot("iso1");
    ASSERT_TRUE(t && t->result);
    // The entry keeps what the caller gave, not the spawner's own marker of a prepared worktree,
    // which would send a continuation of the agent to work outside any worktree.
    ASSERT_TRUE(t->metadata && t->metadata->is_object());
    EXPECT_EQ(t->metadata->value("isolation", ""), "worktree");
    EXPECT_FALSE(t->metadata->contains("__runtime_git")) << t->metadata->dump();
    const json::Value git = t->result->value("git", json::Value());
    const fs::path made = fs::canonical(repo) / ".tavik" / "worktrees" / "agent-iso1";
    const std::string branches = rt.block_on(coordinator::worktree::run_git(repo, "branch", "--list")).value_or("");
    if (way == Way::Waited) {
      // Recorded as the run's worktree, without the path and branch that went with it.
      ASSERT_TRUE(git.is_object()) << t->result->dump();
      EXPECT_TRUE(git["worktree_path"].is_null() && git["worktree_branch"].is_null()) << git.dump();
      EXPECT_FALSE(git.value("base_commit", "").empty()) << git.dump();
      EXPECT_EQ(git["validation_status"], "pending");
      EXPECT_FALSE(waited && waited->worktree && waited->worktree->worktree_path);
      EXPECT_FALSE(fs::exists(made));
      EXPECT_EQ(branches.find("tavik/agent-"), std::string::npos) << branches;
    } else {
      EXPECT_EQ(git.value("worktree_path", ""), made.string()) << git.dump();
      EXPECT_TRUE(fs::exists(made / "a.txt"));
      const std::string branch = git.value("worktree_branch", "");
      EXPECT_TRUE(branch.starts_with("tavik/agent-")) << git.dump();
      EXPECT_NE(branches.find(branch), std::string::npos) << branches;
    }
    fs::remove_all(repo);
  }
}

// A background launch that nothing would report the end of (no registry, or a front end that
// renders no task notifications) is refused at once, before a task or a model request exists.
TEST(TaskControl, ABackgroundLaunchWithNobodyToTellOfItsEndIsRefused) {
  World w({ts::text_response("never asked")});
  auto engine = ts::scripted_worker_engine(w.server.base_url(), std::make_shared<tool::ToolRegistry>());
  for (auto spawner : {std::make_shared<CoordinatorSubAgentSpawner>(engine, w.registry, false),
                       std::make_shared<CoordinatorSubAgentSpawner>(engine, nullptr, true)}) {
    async::Runtime rt;
    auto id = rt.block_on([&]() -> async::Task<Result<std::string>> { co_return co_await spawner->launch_background(w.request()); }());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), kNoNotificationRoute);
  }
  EXPECT_TRUE(w.registry->list_task_snapshots().empty());
  EXPECT_TRUE(w.server.requests().empty());
}

}  // namespace
