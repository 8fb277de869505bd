#pragma once
// Permission replay: a turn whose request carries denied tool calls runs those calls itself, in
// request order, without asking the model and without asking for permission again (the user has
// already granted them). Each call is announced, its progress and its end published like a call
// of the query loop; the results are gathered for one tool-result batch entry.

#include <optional>
#include <string>
#include <vector>

#include "session/prompt_executor.hpp"
#include "session/publisher.hpp"
#include "engine/executor/finished_calls.hpp"
#include "engine/executor/turn_tool_call.hpp"
#include "engine/executor/turn_updates.hpp"
#include "engine-core/query/hooks.hpp"
#include "tool/permission_broker.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "tool/registry.hpp"
#include "tool/tool_context.hpp"

namespace tavik::engine::executor {

// The user text of a replay turn: "[Permission replay requested for denial <id>: retry
// <tool_use_id> (<tool_name>)]" for one denial, "[Permission replay requested for <n> denied tool
// invocation(s)]" otherwise.
std::string permission_replay_text(const std::vector<session::PermissionDenial>& denials);

// The "permissionReplay" member of the replay turn's prompt entry: one object per denial, in
// order, with all seven keys (null for an absent task or conversation id).
json::Value permission_replay_json(const std::vector<session::PermissionDenial>& denials);

// Each call gets a copy of the turn's context naming its call and the reason.
using PermissionReplayInputs = TurnToolCallInputs;

struct PermissionReplayRun {
  PendingToolResults results;  // one tool_result block per denial, in request order
  // Set when a denial's input is not JSON: the calls before it ran, their results are dropped
  // and no batch is written.
  std::optional<session::PromptExecutorError> error;
};

// Runs every denial's call, one after the other. A call that fails is recorded with its error
// text like any result; only an unreadable input stops the replay.
async::Task<PermissionReplayRun> run_permission_replay(PermissionReplayInputs inputs,
                                                       std::vector<session::PermissionDenial> denials);

}  // namespace tavik::engine::executor
