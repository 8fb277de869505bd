// Loading a long stored session: parsing a ~25 MB / 50,000-entry transcript in one pass and in
// stretches side by side, and session/load's whole road into the registry. Freeing what was
// loaded is timed apart: a loaded session lives on in the registry.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "large_transcript.hpp"
#include "session/paths.hpp"
#include "session/session_load.hpp"
#include "session/transcript_file.hpp"
#include "session/transcript_load.hpp"

namespace {

namespace store = tavik::session;
namespace session = tavik::session;

constexpr std::string_view kCwd = "/work/bench-project";
constexpr std::string_view kSession = "sess-bench";

struct StoredSession : tavik::bench::StoredTranscript {
  StoredSession() : StoredTranscript(kCwd, kSession, 7, 20, 50000), bytes(read_bytes()) {}
  std::string bytes;
};

const StoredSession& stored() {
  static const StoredSession s;
  return s;
}

// Parse and branch selection from bytes in memory; arg = stretches (1: one pass, 0: automatic).
void BM_TranscriptParseAndSelect(benchmark::State& state) {
  const auto& s = stored();
  const unsigned stretches = static_cast<unsigned>(state.range(0));
  std::size_t branch = 0;
  for (auto _ : state) {
    auto loaded = store::index_transcript_entries(store::parse_transcript_lines(s.bytes, stretches));
    branch = loaded ? loaded->entries.size() : 0;
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
  state.counters["branch_entries"] = static_cast<double>(branch);
}
BENCHMARK(BM_TranscriptParseAndSelect)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// session/load's road: the file read, parse, branch selection, metadata and registry insertion.
void BM_SessionLoadIntoRegistry(benchmark::State& state) {
  const auto& s = stored();
  for (auto _ : state) {
    auto registry = std::make_unique<session::SessionRegistry>();
    auto loaded = session::load_session(*registry, s.root, kSession, kCwd, {});
    if (!loaded) state.SkipWithError("load failed");
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
  state.counters["file_MB"] = static_cast<double>(s.bytes.size()) / 1e6;
}
BENCHMARK(BM_SessionLoadIntoRegistry)->Unit(benchmark::kMillisecond)->UseRealTime();

// Freeing a loaded transcript (when a session is removed or the process ends).
void BM_TranscriptFree(benchmark::State& state) {
  const auto& s = stored();
  for (auto _ : state) {
    state.PauseTiming();
    auto loaded = store::index_transcript_entries(store::parse_transcript_lines(s.bytes));
    state.ResumeTiming();
    loaded.reset();
  }
}
BENCHMARK(BM_TranscriptFree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
