// Debug text and enumeration lookups: they run for every configuration message, coverage line and
// scroll-back row without uuid, and inside every record reader.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/debug_text.hpp"
#include "protocol/enum_json.hpp"
#include "protocol/enums.hpp"

namespace {

using namespace tavik::protocol;

std::string sample(std::size_t bytes, std::string_view piece) {
  std::string s;
  while (s.size() < bytes) s += piece;
  return s;
}

void BM_DebugTextPlainAscii(benchmark::State& state) {
  const std::string text = sample(64 * 1024, "/home/user/project/src/module/file_name.cpp ");
  for (auto _ : state) {
    std::string out;
    debug_text(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DebugTextPlainAscii);

void BM_DebugTextMixed(benchmark::State& state) {
  const std::string text = sample(64 * 1024, "héllo \"wörld\"\n\t中文 e\u0301 🎉 \\path\\ ");
  for (auto _ : state) {
    std::string out;
    debug_text(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DebugTextMixed);

void BM_ReadToolKind(benchmark::State& state) {
  const nlohmann::json value = "other";  // the last of nine: the worst linear scan
  for (auto _ : state) {
    auto r = tavik::json::read_value<ToolKind>(value);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadToolKind);

}  // namespace
