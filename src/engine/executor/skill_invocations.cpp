/*
 * Runs requested skills as tool calls and shapes the outcome for the model and the transcript.
 * run_skill_invocations collects tool uses and results side by side, joined by call id;
 * insert_skill_messages copies both into the history, and skill_assistant_entry_value records the
 * tool uses.
 */
#include "engine/executor/skill_invocations.hpp"

#include <utility>

#include "api/usage.hpp"
#include "engine/executor/turn_record.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::executor {

json::Value skill_call_input(const session::SkillInvocation& invocation) {
  json::Value input = json::Value::object();
  input["skill"] = invocation.name;
  if (invocation.args && !text::trim(*invocation.args).empty()) input["args"] = *invocation.args;
  return input;
}

async::Task<SkillInvocationRun> run_skill_invocations(const TurnToolCallInputs& inputs,
                                                      const std::vector<session::SkillInvocation>& invocations) {
  SkillInvocationRun run;
  for (std::size_t i = 0; i < invocations.size(); ++i) {
    // The index keeps ids apart even if two invocations read the same clock value. The same id
    // goes to the tool use, the context and the result, which is what pairs them.
    std::string call_id = "toolu-skill-" + inputs.session_id + "-" + now_nanos_text() + "-" + std::to_string(i);
    json::Value input = skill_call_input(invocations[i]);
    // The input is copied here because the call below moves it away.
    run.tool_uses.emplace_back(api::block::ToolUse{call_id, "Skill", input});
    tool::ToolContext context = tool::ToolContext(inputs.context).with_tool_call_id(call_id);
    ToolOutcome outcome =
        co_await run_turn_tool_call(inputs, call_id, "Skill", std::move(input), std::move(context));
    add_finished_call(run.results, std::move(call_id), "Skill", outcome);
  }
  co_return run;
}

void insert_skill_messages(std::vector<api::ModelMessage>& history, const SkillInvocationRun& run) {
  if (history.empty() || run.empty()) return;
  // The results go in first, and the tool uses are then inserted at the position that insert
  // returned, in front of them: [a, prompt] becomes [a, uses, results, prompt].
  const auto last = history.end() - 1;
  auto at = history.insert(last, api::ModelMessage{api::ModelRole::User, run.results.blocks});
  history.insert(at, api::ModelMessage{api::ModelRole::Assistant, run.tool_uses});
}

json::Value skill_assistant_entry_value(const SkillInvocationRun& run) {
  json::Value message{{"content", api::content_blocks_to_json(run.tool_uses)},
                      {"role", "assistant"},
                      {"stop_reason", std::string(api::StopReason(api::StopReason::Kind::ToolUse).wire_text())},
                      {"usage", api::usage_to_json(api::RawUsage{})}};
  return json::Value{{"iteration", 0}, {"message", std::move(message)}, {"skillInvocation", true}};
}

}  // namespace tavik::engine::executor
