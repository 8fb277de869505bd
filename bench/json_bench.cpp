// JSON Lines throughput on a large transcript-like file, and the compact writer.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/json/json.hpp"
#include "platform/json/member_parse.hpp"

namespace {

// About 50 MB of lines shaped like transcript rows: nested objects, long texts with escapes and
// non-ASCII characters, integers and doubles; with `plain` the texts hold only ASCII words
// without escapes, as much English prose does.
std::string make_transcript_lines(bool plain) {
  // The fixed seed gives the same word choices on each run, so figures from different runs
  // compare.
  std::mt19937 rng(7);
  // The words are pasted into a JSON string as they stand, so quotes and line breaks are written
  // here already escaped: the text receives a backslash followed by n, not a real line break,
  // which would split the row in two.
  const std::string mixed[] = {"the",     "file",           "src/main.cpp",
                               "returns", "\\\"quoted\\\"", "caf\xC3\xA9",
                               "\\n",     "function",       "\xE4\xB8\xAD\xE6\x96\x87",
                               "error:",  "{braces}",       "42"};
  const std::string ascii[] = {"the",  "file",     "src/main.cpp", "returns", "quoted",   "value",
                               "when", "function", "compiles",     "error:",  "{braces}", "42"};
  // Both arrays must keep the same number of words (12): only then do they share one type and can
  // the conditional bind a reference to either without a copy.
  const auto& words = plain ? ascii : mixed;
  std::string out;
  // The loop stops at the first row that passes 50 MiB, and a row is a few kilobytes at most, so
  // the 2 MiB of slack spares the string a reallocation.
  out.reserve(52u << 20);
  for (int row = 0; out.size() < (50u << 20); ++row) {
    std::string text;
    // Between 20 and 139 words, so line lengths vary.
    const int n = 20 + static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) {
      text += words[rng() % std::size(words)];
      text += ' ';
    }
    out += R"({"type":"assistant","uuid":"0b7c)" + std::to_string(row) + R"(-4f1e","timestamp":"2026-12-16T20:)" +
           std::to_string(row % 60) + R"(:00.000Z","sessionId":"s-1","message":{"role":"assistant","content":[)" +
           R"({"type":"text","text":")" + text + R"("},{"type":"tool_use","id":"toolu_)" + std::to_string(row) +
           R"(","name":"Bash","input":{"command":"ls -la","timeout":120000,"run_in_background":false}}]},)" +
           R"("usage":{"input_tokens":)" + std::to_string(rng() % 100000) + R"(,"output_tokens":)" +
           std::to_string(rng() % 4000) + R"(,"cost":)" + std::to_string((rng() % 100000) / 1e5) + "}}\n";
  }
  return out;
}

const std::string& transcript_lines() {
  // Built on the first call and then shared. Callers fetch it before their timed loop, which keeps
  // the generation out of the figures even when the library runs a benchmark function several
  // times.
  static const std::string data = make_transcript_lines(false);
  return data;
}

void BM_JsonlParse(benchmark::State& state) {
  const std::string& data = transcript_lines();
  for (auto _ : state) {
    std::size_t ok = 0;
    tavik::json::for_each_line(data, [&](std::size_t, std::string_view line) {
      auto v = tavik::json::parse(line);
      ok += v.ok();
      benchmark::DoNotOptimize(v);
    });
    // Guards against a meaningless rate: if parsing failed on all the lines, the loop would still
    // run and report bytes per second.
    if (ok == 0) state.SkipWithError("no line parsed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_JsonlParse)->Unit(benchmark::kMillisecond);

// Each line checked whole while only its bookkeeping members are read, as views, as a session's
// load reads its file (one thread); arg 1: texts of plain ASCII words, without escapes.
void BM_JsonlReadStringMembers(benchmark::State& state) {
  static const std::string plain = make_transcript_lines(true);
  const std::string& data = state.range(0) == 1 ? plain : transcript_lines();
  // The generated rows have no parentUuid, so each line also exercises a key that is not found,
  // while "type" occurs again in nested objects.
  constexpr std::string_view keys[] = {"type", "uuid", "parentUuid", "timestamp"};
  for (auto _ : state) {
    std::size_t ok = 0;
    tavik::json::for_each_line(data, [&](std::size_t, std::string_view line) {
      tavik::json::StringMember members[std::size(keys)];
      auto read = tavik::json::read_string_members(line, keys, members);
      ok += read.ok();
      benchmark::DoNotOptimize(members);
    });
    if (ok == 0) state.SkipWithError("no line read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_JsonlReadStringMembers)->ArgName("plain")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same lines through nlohmann's own parser, for comparison.
void BM_JsonlParseNlohmannReference(benchmark::State& state) {
  const std::string& data = transcript_lines();
  for (auto _ : state) {
    tavik::json::for_each_line(data, [&](std::size_t, std::string_view line) {
      // The last argument turns exceptions off: a malformed line yields a discarded value instead
      // of a throw.
      auto v = nlohmann::json::parse(line, nullptr, false);
      benchmark::DoNotOptimize(v);
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_JsonlParseNlohmannReference)->Unit(benchmark::kMillisecond);

void BM_JsonDumpCompact(benchmark::State& state) {
  const std::string& data = transcript_lines();
  std::vector<tavik::json::Value> values;
  std::size_t bytes = 0;
  tavik::json::for_each_line(data, [&](std::size_t, std::string_view line) {
    // The cap of 20,000 limits the memory held by parsed values; later lines are still visited but
    // ignored. bytes counts only the lines kept, each with its line break.
    if (values.size() < 20000) {
      values.push_back(*tavik::json::parse(line));
      bytes += line.size() + 1;
    }
  });
  std::string out;
  // Twice the input size is reserved up front, and clear() keeps the capacity, so the timed loop
  // measures writing rather than buffer growth.
  out.reserve(bytes * 2);
  for (auto _ : state) {
    out.clear();
    for (const auto& v : values) {
      tavik::json::dump_to(out, v);
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  // The rate is counted on the length of the source lines, not on the length of the text written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonDumpCompact)->Unit(benchmark::kMillisecond);

}  // namespace
