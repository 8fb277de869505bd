// A workflow's agent calls through the real `tavik --acp` binary, its script host and its
// sub-agents, each answered by the scripted model server: the run's ten calls made in turn (each
// awaited before the next) and made at once (one Promise.all). Each iteration is a fresh process
// and configuration folder; the counters are medians over the iterations of the prompt's wall time
// and of the Workflow call's own time (its tool call announced to its result), per call as well.
// Args: the calls, and 1 when they are made at once.
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "acp_peer.hpp"
#include "support/model_server/model_server.hpp"
#include "workflow_turn.hpp"

namespace {

using tavik::bench::AcpPeer;
using tavik::bench::AcpWorld;
using tavik::bench::Clock;

std::string calls_script(std::int64_t calls, bool at_once) {
  std::string body = "export const meta = { name: 'calls-bench', description: 'Calls agents' };\n";
  if (at_once) {
    body += "const all = await Promise.all(Array.from({ length: " + std::to_string(calls) +
            " }, (_, i) => agent('step ' + i)));\nreturn all.length;\n";
  } else {
    body += "let n = 0;\nfor (let i = 0; i < " + std::to_string(calls) +
            "; i++) { await agent('step ' + i); n++; }\nreturn n;\n";
  }
  return body;
}

bool is_workflow_update(const nlohmann::json& m, const char* kind) {
  if (m.value("method", "") != "session/update") return false;
  const auto& u = m["params"]["update"];
  return u.value("sessionUpdate", "") == kind && u.value("toolCallId", "") == tavik::bench::kWorkflowCallId;
}

bool finished_status(const nlohmann::json& m) {
  const std::string status = m["params"]["update"].value("status", "");
  return status == "completed" || status == "failed";
}

void BM_AcpWorkflowCalls(benchmark::State& state) {
  const auto calls = state.range(0);
  const bool at_once = state.range(1) != 0;
  std::vector<double> prompt_ms;
  std::vector<double> workflow_ms;
  for (auto _ : state) {
    tavik::testing::ModelServer server(tavik::bench::workflow_turn_script(calls_script(calls, at_once), "done"));
    AcpWorld world(false, server.port());
    AcpPeer peer(world);
    auto session = tavik::bench::open_session(peer, world);
    if (!session) {
      state.SkipWithError("no session");
      return;
    }
    const auto sent = Clock::now();
    peer.request(3, "session/prompt", tavik::bench::text_prompt(*session, "run the workflow"));
    std::optional<Clock::time_point> flow_started;
    std::optional<Clock::time_point> flow_done;
    std::optional<tavik::bench::Received> done;
    while (auto got = peer.next(std::chrono::seconds(120))) {
      const auto& m = got->message;
      if (tavik::bench::allow_once(peer, m)) continue;
      if (!flow_started && is_workflow_update(m, "tool_call")) flow_started = got->at;
      if (!flow_done && is_workflow_update(m, "tool_call_update") && finished_status(m)) flow_done = got->at;
      if (m.contains("id") && m["id"] == 3 && !m.contains("method")) {
        done = got;
        break;
      }
    }
    if (!done || !done->message.contains("result")) {
      state.SkipWithError("the prompt got no answer");
      return;
    }
    if (!flow_started || !flow_done) {
      state.SkipWithError("the workflow call was not seen to start and end");
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(done->at - sent).count();
    prompt_ms.push_back(ms);
    workflow_ms.push_back(std::chrono::duration<double, std::milli>(*flow_done - *flow_started).count());
    state.SetIterationTime(ms / 1000.0);
  }
  const double workflow = tavik::bench::median(workflow_ms);
  state.counters["prompt_ms"] = tavik::bench::median(prompt_ms);
  state.counters["workflow_ms"] = workflow;
  state.counters["per_call_ms"] = calls > 0 ? workflow / static_cast<double>(calls) : 0;
}
BENCHMARK(BM_AcpWorkflowCalls)
    ->ArgNames({"calls", "at_once"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

}  // namespace

#endif  // TAVIK_BENCH_TEST_SERVERS
