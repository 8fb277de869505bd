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

#include "acp/store/paths.hpp"
#include "acp/store/session_load.hpp"
#include "acp/store/transcript_file.hpp"
#include "acp/store/transcript_load.hpp"

namespace {

namespace store = tavik::acp::session_storage;
namespace session = tavik::acp::session;

constexpr std::string_view kCwd = "/work/bench-project";
constexpr std::string_view kSession = "sess-bench";

struct StoredSession {
  StoredSession() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavik-load-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    root = dir / "projects";
    path = store::ensure_transcript_path(root, kCwd, kSession).value();
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(7);
    const std::string words[] = {"the", "file", "src/main.cpp", "returns", "\"quoted\"", "caf\xC3\xA9",
                                 "\n", "function", "\xE4\xB8\xAD\xE6\x96\x87", "error:", "{braces}", "42"};
    std::string parent;
    std::string fork_point;
    const auto start = std::chrono::system_clock::time_point{} + std::chrono::seconds(1765000000);
    // User prompts, assistant answers with a tool call and tool-result batches; every 1,000
    // entries the user rewinds ten entries and goes on from there.
    for (int i = 0; i < 50000; ++i) {
      std::string text;
      const int n = 20 + static_cast<int>(rng() % 60);
      for (int w = 0; w < n; ++w) text += words[rng() % std::size(words)] + " ";
      const int kind = i % 3;
      tavik::json::Value content;
      if (kind == 0) {
        content = {{"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", text}}}}}}};
      } else if (kind == 1) {
        content = {{"message",
                    {{"role", "assistant"},
                     {"content",
                      {{{"type", "text"}, {"text", text}},
                       {{"type", "tool_use"}, {"id", "toolu_" + std::to_string(i)}, {"name", "Bash"},
                        {"input", {{"command", "ls -la"}}}}}}}}};
      } else {
        content = {{"message",
                    {{"role", "user"},
                     {"content",
                      {{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(i - 1)}, {"content", text}}}}}}};
      }
      store::TranscriptEntry e = store::TranscriptEntry::make(kind == 1 ? "assistant" : "user", std::move(content));
      if (!parent.empty()) e.parent_uuid = parent;
      if (i % 1000 == 990) fork_point = parent;
      if (i % 1000 == 0 && !fork_point.empty()) e.parent_uuid = fork_point;
      const auto t = start + std::chrono::milliseconds(i * 250);
      auto encoded = store::encode_transcript_line_at(e, t, t);
      out << encoded.line;
      parent = *encoded.entry.uuid;
    }
    out.close();
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~StoredSession() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::filesystem::path root;
  std::filesystem::path path;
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
