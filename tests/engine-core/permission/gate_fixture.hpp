#pragma once
// A channel broker wired to an in-process front end: a task that drains the broker's inbox,
// keeps a copy of every query it sees and answers each through a per-test rule (or drops it).

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine-core/permission/channel_broker.hpp"
#include "engine-core/permission/recording_tool.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "tool/tool_context.hpp"

namespace tavik::permissions::testing {

// A query without its responder.
struct SeenQuery {
  std::string tool;
  std::string tool_call_id;
  std::string session_id;
  std::string message;
  std::vector<PermissionOption> options;
  std::optional<json::Value> input;
  std::optional<json::Value> metadata;
  std::uint64_t query_id = 0;
};

inline SeenQuery seen(const PermissionQuery& q) {
  return {q.tool, q.tool_call_id, q.session_id, q.message, q.options, q.input, q.metadata, q.query_id};
}

// nullopt: the front end drops the query unanswered.
using AnswerRule = std::function<std::optional<PermissionResponse>(const PermissionQuery&)>;

inline async::Task<void> front_end(QueryReceiver* inbox, const AnswerRule* rule, std::vector<SeenQuery>* log) {
  while (auto query = co_await inbox->recv()) {
    log->push_back(seen(*query));
    if (auto answer = (*rule)(*query)) query->responder.send(std::move(*answer));
  }
}

struct Gate {
  std::shared_ptr<async::Receiver<PermissionQuery>> inbox;
  std::shared_ptr<ChannelPermissionBroker> broker;
  std::shared_ptr<RecordingTool> tool;
  tool::ToolContext context;
  std::vector<SeenQuery> queries;
  AnswerRule rule = [](const PermissionQuery&) { return std::optional<PermissionResponse>(); };
  bool front_end_started = false;
  async::Runtime rt;  // last: its pending tasks go before the state they point at

  explicit Gate(std::string tool_name = "Bash") : tool(std::make_shared<RecordingTool>(std::move(tool_name))) {
    auto [tx, rx] = async::channel<PermissionQuery>();
    inbox = std::make_shared<async::Receiver<PermissionQuery>>(std::move(rx));
    broker = std::make_shared<ChannelPermissionBroker>(std::move(tx), "session-1");
  }

  void answer_with(PermissionResponse response) {
    rule = [response](const PermissionQuery&) { return std::optional<PermissionResponse>(response); };
  }

  tool::ToolCallOutcome run(PermissionCheck check, json::Value input = json::Value{{"command", "ls"}}) {
    return rt.block_on(run_task(this, std::move(check), std::move(input)));
  }

 private:
  static async::Task<tool::ToolCallOutcome> run_task(Gate* g, PermissionCheck check, json::Value input) {
    // One front end per gate; it reads the rule at each query, so tests may change it between runs.
    if (!g->front_end_started) {
      g->front_end_started = true;
      async::spawn(front_end(g->inbox.get(), &g->rule, &g->queries));
    }
    co_return co_await g->broker->request(g->tool, std::move(input), g->context, std::move(check));
  }
};

inline PermissionCheck ask_check(json::Value shown, std::vector<std::string> options = standard_option_ids()) {
  PermissionCheck check;
  check.behavior = PermissionBehavior::Ask;
  check.updated_input = std::move(shown);
  check.prompt = PermissionPrompt{"Run shell command", "Bash wants to run: ls", std::move(options), std::nullopt};
  return check;
}

inline PermissionResponse answer(std::string option_id, std::optional<std::string> note = std::nullopt,
                                 std::optional<json::Value> updated_input = std::nullopt) {
  PermissionResponse r = PermissionResponse::selected(std::move(option_id));
  r.extra_text = std::move(note);
  r.updated_input = std::move(updated_input);
  return r;
}

}  // namespace tavik::permissions::testing
