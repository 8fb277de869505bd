// Input decoding throughput: a 1 MB bracketed paste fed to the decoder in the chunks a terminal
// read returns, and a stream of typed keys and escape sequences for comparison.

#include <benchmark/benchmark.h>

#include <string>

#include "term/input_decoder.hpp"

namespace {

std::string paste_bytes(std::size_t size) {
  std::string body;
  for (int i = 0; body.size() < size; ++i) {
    body += "    let value_" + std::to_string(i) + " = compute(input, \"text\");\r\n";
  }
  body.resize(size);
  return "\x1b[200~" + body + "\x1b[201~";
}

void BM_DecodeBracketedPaste1MB(benchmark::State& state) {
  const std::string bytes = paste_bytes(1u << 20);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    tavik::term::InputDecoder d;
    std::size_t events = 0;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      d.feed(std::string_view(bytes).substr(at, chunk));
      while (auto e = d.next()) {
        benchmark::DoNotOptimize(*e);
        ++events;
      }
    }
    if (events != 1) state.SkipWithError("the paste was not one event");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
// 4 KiB: a pty read of a paste; 64 KiB: the reader's buffer.
BENCHMARK(BM_DecodeBracketedPaste1MB)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_DecodeTypedKeys(benchmark::State& state) {
  std::string bytes;
  while (bytes.size() < (256u << 10)) {
    bytes += "hello world \xc3\xa9\x1b[A\x1b[1;5C\x1b[13;2u\x1b[<0;10;5M\r";
  }
  for (auto _ : state) {
    tavik::term::InputDecoder d;
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      d.feed(std::string_view(bytes).substr(at, 4096));
      while (auto e = d.next()) benchmark::DoNotOptimize(*e);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeTypedKeys)->Unit(benchmark::kMicrosecond);

}  // namespace
