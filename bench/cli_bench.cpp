// Command-line parsing and the log hot path: what every start-up and every log call pays.
#include <benchmark/benchmark.h>

#include "cli/command_line.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/format.hpp"
#include "platform/log/log.hpp"

namespace {

// Times argument parsing, the log filter's decision, a log call that writes nothing and the
// formatting of one line. Inputs that would blur a figure, such as the argument vectors, the
// parsed filter and the time stamp, are prepared before the loops.
void BM_ParseCommandLine(benchmark::State& state) {
  std::vector<std::string> args = {"--model", "m", "--permission-mode", "plan", "attach", "job-1", "--add-dir", "/tmp"};
  for (auto _ : state) benchmark::DoNotOptimize(tavik::cli::parse_command_line(args));
}
BENCHMARK(BM_ParseCommandLine);

void BM_ParseHelp(benchmark::State& state) {
  std::vector<std::string> args = {"--help"};
  for (auto _ : state) benchmark::DoNotOptimize(tavik::cli::parse_command_line(args));
}
BENCHMARK(BM_ParseHelp);

// A disabled event: the filter decision alone (nothing installed in this process).
void BM_LogFilterDecision(benchmark::State& state) {
  // The target matches neither tavik::api nor hyper, so the general info level applies and Debug
  // is refused.
  tavik::log::Filter f = tavik::log::Filter::from_variable("info,tavik::api=debug,hyper=warn");
  for (auto _ : state) benchmark::DoNotOptimize(f.enabled(tavik::log::Level::Debug, "tavik::cli::startup"));
}
BENCHMARK(BM_LogFilterDecision);

void BM_LogDisabledCall(benchmark::State& state) {
  // The field list is written in the call, so forming it is part of the measured cost.
  for (auto _ : state) tavik::log::debug("tavik::cli", "tavik-cli: not written", {{"k", "v"}});
}
BENCHMARK(BM_LogDisabledCall);

void BM_LogFormatLine(benchmark::State& state) {
  // Taken once, so reading the clock is not counted as formatting.
  auto now = tavik::log::Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tavik::log::format_line(now, tavik::log::Level::Info, {}, "tavik-cli: session started",
                                {{"session_id", "sess-0-1712937600000"}, {"cwd", "/home/user/project"}}, false));
  }
}
BENCHMARK(BM_LogFormatLine);

}  // namespace
