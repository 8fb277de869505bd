#pragma once
// The life of one agent() call on the run's side: counted and keyed when the script makes it,
// then either replayed from the journal of an earlier run under the same run id or started as a
// worker through the session's sub-agent spawner, and finally settled: the value the script's
// promise resolves with (or the error that ends the run), a journal record, a progress update and
// the tokens it spent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/interrupt.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "workflow/outcome.hpp"
#include "workflow/run_state.hpp"

namespace tavik::workflow {

struct PendingAgentCall {
  std::uint64_t id = 0;  // the script context's number for it (its resolver's name)
  std::string key;
  std::string prompt;
  json::Value options;  // null when the script passed none
  std::uint64_t call_number = 0;
};

struct CountedCall {
  std::string key;
  std::uint64_t call_number = 0;
};

// The checks of an agent() call, in order: the run stopped, unsupported options, the budget
// spent, the 1000-call limit; then its key with the "#n" suffix of repeated identical calls.
Result<CountedCall> count_agent_call(RunState& state, std::string_view prompt, const json::Value& options);

// The recorded value of a call whose key the earlier run journaled; reports it as completed and
// counts its output tokens. Precondition: the key is in `resume_results`.
json::Value replay_agent_call(RunState& state, const PendingAgentCall& call);

// The value a call resolves with, or the error that ends the run.
using Settlement = Result<json::Value>;
using SettleFn = std::function<void(Settlement)>;

// The settlement of a call whose worker task went away without delivering one.
inline constexpr std::string_view kAgentChannelClosed = "workflow agent task channel closed";

// Announces the call (progress "start", journal "started"), builds the worker request and starts
// the worker as a detached task; `deliver` receives its settlement on the loop thread. Raising
// `stop` stops the worker. An error means the call was not started and ends the run.
Status start_agent_call(const SharedRunState& state, PendingAgentCall call, async::InterruptSignal stop,
                        SettleFn deliver);

// What a started call carries to its end.
struct AgentRunContext {
  std::string key;
  std::string prompt;
  std::string label;
  std::optional<std::string> phase;
  json::Value options;
  std::optional<json::Value> schema;
  std::uint64_t call_number = 0;
  std::uint64_t started_at_ms = 0;
};

// The worker's end as the call's settlement; writes the "result" record and the end update.
Settlement finish_agent_run(RunState& state, Result<SubAgentOutcome> outcome, const AgentRunContext& call);

// The call's label: its `label` option, else the prompt cut to 96 characters.
std::string call_label(const json::Value& options, std::string_view prompt);

inline constexpr std::string_view kNoSpawner = "workflow agent primitive requires a sub-agent spawner";

}  // namespace tavik::workflow
