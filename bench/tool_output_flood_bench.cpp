// A command that floods its output, as an editor meets it: the real `tavik --acp` binary runs one
// Bash call printing N MB (`yes ... | head -c N`) for the scripted model server, and the client
// counts what it receives for that call. Figures per run:
// - updates: session/update notifications about the call; wire_MB: their bytes;
// - idle_MiB: the process's resident memory before the prompt; peak_MiB: its peak at the end;
// - lag_ms: from the command's own end (its last line records the time) to the update that
//   reports the call completed.
// Arg: megabytes of output. TAVIK_BENCH_BINARY measures another binary (say, one built before).
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "acp_peer.hpp"
#include "output_flood.hpp"
#include "support/model_server/model_server.hpp"

namespace {

using tavik::bench::AcpPeer;
using tavik::bench::AcpWorld;
using tavik::bench::Received;

std::int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void BM_AcpToolOutputFlood(benchmark::State& state) {
  const std::int64_t bytes = state.range(0) * 1000 * 1000;
  for (auto _ : state) {
    tavik::testing::ModelServer server;
    AcpWorld world(false, server.port());
    const std::string end_file = (world.root() / "command-ended").string();
    const std::string command = tavik::bench::flood_command(bytes, end_file);
    server.push(tavik::testing::tool_use_response("toolu_flood", "Bash", {{"command", command}, {"timeout", 600000}}));
    server.push(tavik::testing::text_response("done"));

    AcpPeer tavik(world);
    auto opened = tavik::bench::open_session(tavik, world);
    if (!opened) {
      state.SkipWithError("no session");
      return;
    }
    const std::string session_id = *opened;
    const double idle = tavik.rss_mib();

    std::int64_t updates = 0;
    double wire = 0;
    std::int64_t completed_at = 0;
    auto seen = [&](const Received& received) {
      const auto& message = received.message;
      if (::tavik::bench::allow_once(tavik, message)) return;
      if (message.value("method", "") != "session/update") return;
      const auto& update = message["params"]["update"];
      if (update.value("toolCallId", "") != "toolu_flood") return;
      ++updates;
      wire += static_cast<double>(message.dump().size());
      if (update.value("status", "") == "completed") completed_at = wall_ns();
    };
    tavik.request(3, "session/prompt", tavik::bench::text_prompt(session_id, "flood"));
    auto done = tavik.reply(3, seen);
    if (!done || !done->message.contains("result")) {
      state.SkipWithError("the prompt did not finish");
      return;
    }
    const double peak = tavik::bench::status_mib(tavik.pid(), "VmHWM");
    std::int64_t ended = 0;
    std::ifstream(end_file) >> ended;
    state.counters["updates"] = static_cast<double>(updates);
    state.counters["wire_MB"] = wire / 1e6;
    state.counters["idle_MiB"] = idle;
    state.counters["peak_MiB"] = peak;
    state.counters["lag_ms"] = ended > 0 && completed_at > 0 ? static_cast<double>(completed_at - ended) / 1e6 : -1;
  }
}
BENCHMARK(BM_AcpToolOutputFlood)->ArgName("MB")->Arg(5)->Arg(20)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // TAVIK_BENCH_TEST_SERVERS
