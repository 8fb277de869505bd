// Session store: loading a large transcript (read, parse, branch selection) and appending entries.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "large_transcript.hpp"
#include "session/paths.hpp"
#include "session/transcript_file.hpp"
#include "session/transcript_load.hpp"

namespace {

namespace store = tavik::session;

struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavik-store-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// About 20 MB / 50,000 entries written by the store itself: a conversation of user prompts,
// assistant answers with tool calls and tool-result batches (~400 bytes each), with a rewind
// fork every 1,000 entries, so branch selection has real work.
const std::filesystem::path& large_transcript() {
  static TempDir dir;
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = dir.path / "large.jsonl";
    tavik::bench::write_large_transcript(file, 11, 10);
    return file;
  }();
  return path;
}

void BM_ReadTranscript(benchmark::State& state) {
  const auto& path = large_transcript();
  const auto bytes = std::filesystem::file_size(path);
  std::size_t branch = 0;
  for (auto _ : state) {
    auto loaded = store::read_transcript(path);
    if (!loaded.ok() || !*loaded)
      state.SkipWithError("load failed");
    else
      branch = (*loaded)->entries.size();
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["branch_entries"] = static_cast<double>(branch);
}
BENCHMARK(BM_ReadTranscript)->Unit(benchmark::kMillisecond);

// Splitting and parsing alone, from bytes in memory (the rest of a load is the file read,
// branch selection and freeing the entries off the branch).
void BM_ParseTranscriptLines(benchmark::State& state) {
  std::ifstream in(large_transcript(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) benchmark::DoNotOptimize(store::parse_transcript_lines(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseTranscriptLines)->Unit(benchmark::kMillisecond);

// One durable append (folder check, open, lock, write, flush to the device, close).
void BM_AppendTranscriptEntry(benchmark::State& state) {
  TempDir dir;
  std::string parent = "u-root";
  for (auto _ : state) {
    store::TranscriptEntry e = store::TranscriptEntry::make(
        "assistant", {{"message", {{"role", "assistant"}, {"content", std::string(300, 'x')}}}});
    e.parent_uuid = parent;
    auto written = store::append_transcript_entry(dir.path, "/work/project", "sess-1", std::move(e));
    if (!written.ok())
      state.SkipWithError("append failed");
    else
      parent = *written->uuid;
  }
}
BENCHMARK(BM_AppendTranscriptEntry)->Unit(benchmark::kMicrosecond);

}  // namespace
