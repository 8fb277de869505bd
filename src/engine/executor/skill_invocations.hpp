#pragma once
// Skills the prompt asked for by name run before the model is asked anything: each as a Skill
// call the turn makes itself, published like any call. The model then reads them as one
// assistant message of tool uses and one user message of their results, just in front of the
// prompt, and the transcript keeps the same pair.

#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "engine/executor/finished_calls.hpp"
#include "engine/executor/turn_tool_call.hpp"
#include "platform/json/json.hpp"
#include "session/prompt_executor.hpp"

namespace tavik::engine::executor {

struct SkillInvocationRun {
  std::vector<api::ContentBlock> tool_uses;  // one Skill tool_use per invocation, in request order
  PendingToolResults results;                // one tool_result per invocation, in the same order
  bool empty() const { return tool_uses.empty(); }
};

// {"skill": name} plus "args" (unchanged) when the arguments hold something besides white space.
json::Value skill_call_input(const session::SkillInvocation& invocation);

// Runs every invocation in order; a failing skill becomes an error result, never a failed turn.
async::Task<SkillInvocationRun> run_skill_invocations(const TurnToolCallInputs& inputs,
                                                      const std::vector<session::SkillInvocation>& invocations);

// Puts the pair just before the last message (the prompt, or the saved message a resume goes on
// from). An empty history gets nothing.
void insert_skill_messages(std::vector<api::ModelMessage>& history, const SkillInvocationRun& run);

// The value of the assistant entry that records the calls: the tool uses with a "tool_use" stop
// and zero usage, marked "skillInvocation".
json::Value skill_assistant_entry_value(const SkillInvocationRun& run);

}  // namespace tavik::engine::executor
