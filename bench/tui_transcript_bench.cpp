// Transcript window: a frame of a long conversation (about 10k rows of finished entries) with a
// warm render cache, the first frame that measures every entry, a frame after one entry changed,
// and the live overlay while text streams in.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "transcript_fixture.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/state/stream.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;

constexpr std::uint16_t kW = 120, kH = 50;

using bench::long_conversation;

const ThemeStyles& styles() {
  static const ThemeStyles s = theme::theme_styles(ThemeName::Dark);
  return s;
}

void BM_TranscriptFrameWarmCache(benchmark::State& state) {
  TranscriptState st = long_conversation(2500);
  TranscriptRenderCache cache;
  term::Buffer buf(term::Rect{0, 0, kW, kH});
  auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), kFollowBottom, 0, 0, false, 0, cache,
                                               false, {});
  state.counters["rows"] = double(r.total_rows);
  for (auto _ : state) {
    r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), kFollowBottom, 0, 0, false, 0, cache, false,
                                            {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TranscriptFrameWarmCache)->Unit(benchmark::kMillisecond);

void BM_TranscriptFrameColdCache(benchmark::State& state) {
  TranscriptState st = long_conversation(2500);
  term::Buffer buf(term::Rect{0, 0, kW, kH});
  for (auto _ : state) {
    TranscriptRenderCache cache;
    auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), kFollowBottom, 0, 0, false, 0, cache,
                                                 false, {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TranscriptFrameColdCache)->Unit(benchmark::kMillisecond);

// One entry replaced per frame (a flushed partial grows): only it is laid out again.
void BM_TranscriptFrameOneEntryChanged(benchmark::State& state) {
  TranscriptState st = long_conversation(2500);
  TranscriptRenderCache cache;
  term::Buffer buf(term::Rect{0, 0, kW, kH});
  transcript::render_transcript_lines(st, buf.area(), buf, styles(), kFollowBottom, 0, 0, false, 0, cache, false, {});
  std::string text = "partial";
  for (auto _ : state) {
    text += " more";
    protocol::AssistantMessage a;
    a.uuid = "a1000";
    a.message.content.push_back(protocol::AssistantTextBlock{text});
    state::push_entry(st, a);
    auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), kFollowBottom, 0, 0, false, 0, cache,
                                                 false, {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TranscriptFrameOneEntryChanged)->Unit(benchmark::kMillisecond);

// 1k streamed chunks with a flush after each, and a frame every chunk.
void BM_StreamingThousandChunks(benchmark::State& state) {
  term::Buffer buf(term::Rect{0, 0, kW, kH});
  for (auto _ : state) {
    TranscriptState st = long_conversation(300);
    TranscriptRenderCache cache;
    for (int i = 0; i < 1000; ++i) {
      state::apply_stream_event(st, TextDelta{i % 40 == 39 ? "word\n" : "word "});
      state::apply_stream_event(st, FlushSealed{"ts", FlushPolicy::HoldBackTrailingToolCluster});
      auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), kFollowBottom, 0, 0, false, 0, cache,
                                                   true, {});
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_StreamingThousandChunks)->Unit(benchmark::kMillisecond)->Iterations(3);

// A markdown answer streamed one token at a time (prose, a list, a fenced code block that gets
// highlighted, a table), with a frame after every token: the answer's live text is laid out again
// on each frame, so the cost per token grows with the answer. Reported per token.
void BM_StreamingMarkdownPerToken(benchmark::State& state) {
  static const std::string kAnswer =
      "## Plan\n\nThe parser **drops** the last token when the input ends without a newline, so "
      "`read_all()` returns one item short.\n\n- read the tail\n- keep the partial line\n- test it\n\n"
      "```cpp\nint read_all(Reader& r) {\n  int n = 0; // count\n  while (r.next()) ++n;\n  return n;\n}\n```\n\n"
      "| Case | Before | After |\n|---|---|---|\n| empty | 0 | 0 |\n| no newline | 2 | 3 |\n\n";
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < kAnswer.size(); i += 4) tokens.push_back(kAnswer.substr(i, 4));
  const std::size_t count = std::size_t(state.range(0));
  term::Buffer buf(term::Rect{0, 0, kW, kH});
  for (auto _ : state) {
    state.PauseTiming();
    TranscriptState st = long_conversation(300);
    TranscriptRenderCache cache;
    transcript::render_transcript_lines(st, buf.area(), buf, styles(), kFollowBottom, 0, 0, false, 0, cache, true, {});
    state.ResumeTiming();
    for (std::size_t i = 0; i < count; ++i) {
      state::apply_stream_event(st, TextDelta{tokens[i % tokens.size()]});
      state::apply_stream_event(st, FlushSealed{"ts", FlushPolicy::HoldBackTrailingToolCluster});
      auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), kFollowBottom, 0, 0, false, 0, cache,
                                                   true, {});
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(count));
}
BENCHMARK(BM_StreamingMarkdownPerToken)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
