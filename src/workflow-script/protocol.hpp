#pragma once
// The conversation between a workflow run and the script host process that evaluates its
// JavaScript (`tavik-workflow`). One JSON object per line in each direction; member "t" names
// the message.
//
// The run starts the host and sends `start` {body, args, limits: {memory_bytes, run_time_ms}}
// (a limit of 0 or absent: none). From then on the host speaks first:
// every message below is either a request, answered by exactly one reply line before the host
// goes on, or a notice, which gets no reply. The run never sends anything unasked except `abort`,
// which may come at any time and makes the host stop the script at its next interrupt check.
//
//   host -> run      reply                                   meaning
//   agent            {key, call_number} | {error}            count an agent() call, give its key
//   budget           {total (number|null), spent}            the run's token budget
//   phase_enter      {previous (string|null)} | {error}      enter a phase
//   phase_exit       (notice)                                 leave a phase {title, previous, ok}
//   log              (notice)                                 a log() line {message}
//   nested           {body, args} | {error}                  start a nested workflow {name|path, args}
//   nested_end       {} | {error}                            a nested workflow ended {error|null}
//   wait             {settle: [{id, value}]} | {fail}        queued calls {calls}, then wait
//   done / failed    (notice, last line)                      the script's value / its error text
//
// A reply to any request may instead be {"error": ..., "fail": ...} with the same text: the
// answer the run gives while it is being stopped.

#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::workflow_script::protocol {

inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kAbort = "abort";
inline constexpr std::string_view kAgent = "agent";
inline constexpr std::string_view kBudget = "budget";
inline constexpr std::string_view kPhaseEnter = "phase_enter";
inline constexpr std::string_view kPhaseExit = "phase_exit";
inline constexpr std::string_view kLog = "log";
inline constexpr std::string_view kNested = "nested";
inline constexpr std::string_view kNestedEnd = "nested_end";
inline constexpr std::string_view kWait = "wait";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kFailed = "failed";

// The text of a run stopped by its task or its caller.
inline constexpr std::string_view kAborted = "Workflow aborted";

// The settings of the script's limits, read by the run and named in the host's stop messages.
inline constexpr std::string_view kMemoryLimitVariable = "TAVIK_WORKFLOW_MAX_MEMORY_MB";
inline constexpr std::string_view kTimeLimitVariable = "TAVIK_WORKFLOW_SCRIPT_TIMEOUT_MS";

// One message as it goes on the pipe: compact JSON and a line feed.
std::string encode_line(const json::Value& message);

}  // namespace tavik::workflow_script::protocol
