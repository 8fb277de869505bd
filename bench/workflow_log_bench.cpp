// A workflow that logs a great deal, through the real `tavik --acp` binary and its script host:
// how long the run takes, how long a session/cancel takes to end the turn while the script is
// still logging, and the most resident memory tavik held (the script host is another process
// and not counted). Each iteration is a fresh process, so the peak is the run's own.
// Args: log lines, bytes per line, the milliseconds after the first log line at which the
// prompt is cancelled (0: the run goes to its end), and the work between two lines (rounds of
// a small loop; enough of it keeps a script logging past the cancel).
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "acp_peer.hpp"
#include "support/model_server/model_server.hpp"
#include "workflow_turn.hpp"

namespace {

using tavik::bench::AcpPeer;
using tavik::bench::AcpWorld;
using tavik::bench::Clock;

std::string log_script(std::int64_t lines, std::int64_t bytes, std::int64_t work) {
  std::string body = "export const meta = { name: 'log-bench', description: 'Logs a great deal' };\nlet s = 0;\n";
  body += "for (let i = 0; i < " + std::to_string(lines) + "; i++) {\n";
  if (work > 0) body += "  for (let j = 0; j < " + std::to_string(work) + "; j++) s = (s + j) % 7919;\n";
  body += "  log(String(i).padStart(8, '0') + 'x'.repeat(" + std::to_string(bytes > 8 ? bytes - 8 : 0) + "));\n}\n";
  body += "return s;\n";
  return body;
}

bool is_log_update(const nlohmann::json& m) {
  if (m.value("method", "") != "session/update") return false;
  const auto& u = m["params"]["update"];
  return u.contains("rawOutput") && u["rawOutput"].is_object() && u["rawOutput"].contains("entry") &&
         u["rawOutput"]["entry"].value("type", "") == "log";
}

void BM_WorkflowLogFlood(benchmark::State& state) {
  const auto lines = state.range(0);
  const auto bytes = state.range(1);
  const auto cancel_after = std::chrono::milliseconds(state.range(2));
  const auto work = state.range(3);
  double run_ms = 0;
  double cancel_ms = 0;
  double peak_mib = 0;
  double finished_first = 0;
  for (auto _ : state) {
    tavik::testing::ModelServer server(tavik::bench::workflow_turn_script(log_script(lines, bytes, work), "logged"));
    AcpWorld world(false, server.port());
    AcpPeer peer(world);
    auto session = tavik::bench::open_session(peer, world);
    if (!session) {
      state.SkipWithError("no session");
      return;
    }
    const auto sent = Clock::now();
    peer.request(3, "session/prompt", tavik::bench::text_prompt(*session, "log"));
    std::optional<Clock::time_point> first_log;
    std::optional<Clock::time_point> cancelled;
    std::optional<tavik::bench::Received> done;
    while (auto got = peer.next(std::chrono::seconds(300))) {
      const auto& m = got->message;
      if (tavik::bench::allow_once(peer, m)) continue;
      if (!first_log && is_log_update(m)) first_log = got->at;
      if (m.contains("id") && m["id"] == 3 && !m.contains("method")) {
        done = got;
        break;
      }
      if (cancel_after.count() > 0 && first_log && !cancelled && Clock::now() - *first_log >= cancel_after) {
        cancelled = Clock::now();
        peer.send({{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", *session}}}});
      }
    }
    if (!done || !done->message.contains("result")) {
      state.SkipWithError("the prompt got no answer");
      return;
    }
    run_ms = std::chrono::duration<double, std::milli>(done->at - sent).count();
    cancel_ms = cancelled ? std::chrono::duration<double, std::milli>(done->at - *cancelled).count() : 0;
    finished_first = cancel_after.count() > 0 && !cancelled ? 1 : 0;
    peak_mib = peer.peak_rss_mib();
  }
  state.counters["run_ms"] = run_ms;
  if (cancel_after.count() > 0) {
    state.counters["cancel_to_end_ms"] = cancel_ms;
    state.counters["ended_before_cancel"] = finished_first;
  }
  state.counters["tavik_peak_mib"] = peak_mib;
}
// 3,000 lines of 10 KB and 99,000 short ones: each to its end, cancelled 3 s after the first line
// (ended_before_cancel says the run was over by then), and cancelled 3 s in while a little work
// between the lines keeps it logging.
BENCHMARK(BM_WorkflowLogFlood)
    ->Args({3000, 10000, 0, 0})
    ->Args({3000, 10000, 3000, 0})
    ->Args({3000, 10000, 3000, 2000000})
    ->Args({99000, 12, 0, 0})
    ->Args({99000, 12, 3000, 0})
    ->Args({99000, 12, 3000, 20000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

#endif
