// A command that floods its output, as the interactive interface meets it: the real binary on a
// pseudo-terminal runs one Bash call printing N MB (`yes ... | head -c N`) for the scripted model
// server, the permission question is answered, and the screen is read throughout as a terminal
// would. Figures per run:
// - idle_MiB: the process's resident memory before the prompt; peak_MiB: its peak at the end;
// - lag_ms: from the command's own end (its last line records the time) to the model's reply
//   after the call on the screen (one round trip to the loopback server included).
// Arg: megabytes of output. The same flood over the protocol is BM_AcpToolOutputFlood.
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "output_flood.hpp"
#include "support/model_server/model_server.hpp"
#include "support/term/vt_screen.hpp"
#include "tui_pty.hpp"

namespace {

using tavik::bench::PtyTavik;
using tavik::bench::Sandbox;

constexpr std::string_view kReply = "QZflood-seen";

void BM_TuiToolOutputFlood(benchmark::State& state) {
  const std::int64_t bytes = state.range(0) * 1000 * 1000;
  for (auto _ : state) {
    tavik::testing::ModelServer server;
    Sandbox box(server.port());
    const std::string end_file = (box.root() / "command-ended").string();
    const std::string command = tavik::bench::flood_command(bytes, end_file);
    server.push(tavik::testing::tool_use_response("toolu_flood", "Bash", {{"command", command}, {"timeout", 600000}}));
    server.push(tavik::testing::text_response(std::string(kReply)));

    // What is on the screen, not the raw bytes: a frame writes only the cells that changed.
    tavik::testing::VtScreen screen(100, 30);
    PtyTavik tavik(box);
    tavik.on_output([&](std::string_view written) { screen.feed(written); });
    const auto shows = [&screen](std::string_view needle) {
      return [&screen, needle] {
        for (const auto& row : screen.rows()) {
          if (row.find(needle) != std::string::npos) return true;
        }
        return false;
      };
    };
    if (!tavik.read_until(shows(" Tavik"), std::chrono::seconds(30))) {
      state.SkipWithError("no first frame within 30 s");
      return;
    }
    tavik.drain_for(std::chrono::milliseconds(500));
    const double idle = tavik::bench::status_mib(tavik.pid(), "VmRSS");
    // Typed, then Enter on its own: an Enter in the same read as the text is taken for a paste.
    tavik.write("flood me");
    tavik.drain_for(std::chrono::milliseconds(300));
    tavik.write("\r");
    if (!tavik.read_until(shows("Allow Bash?"), std::chrono::seconds(60))) {
      state.SkipWithError("no permission question for the call");
      return;
    }
    tavik.drain_for(std::chrono::milliseconds(200));
    tavik.write("\r");
    if (!tavik.read_until(shows(kReply), std::chrono::seconds(600))) {
      state.SkipWithError("the reply after the call did not show within 600 s");
      return;
    }
    const auto shown_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const double peak = tavik::bench::status_mib(tavik.pid(), "VmHWM");
    std::int64_t ended_ns = 0;
    std::ifstream(end_file) >> ended_ns;
    state.SetIterationTime(static_cast<double>(shown_ns - ended_ns) / 1e9);
    state.counters["idle_MiB"] = idle;
    state.counters["peak_MiB"] = peak;
    state.counters["grown_MiB"] = peak - idle;
    state.counters["lag_ms"] = ended_ns > 0 ? static_cast<double>(shown_ns - ended_ns) / 1e6 : -1;
  }
}
BENCHMARK(BM_TuiToolOutputFlood)
    ->ArgName("MB")
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

#endif  // TAVIK_BENCH_TEST_SERVERS
