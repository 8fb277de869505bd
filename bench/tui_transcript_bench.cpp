// Transcript window: a frame of a long conversation (about 10k rows of finished entries) with a
// warm render cache, the first frame that measures every entry, a frame after one entry changed,
// and the live overlay while text streams in.

#include <benchmark/benchmark.h>

#include <string>

#include "term/buffer.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/state/stream.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;

constexpr std::uint16_t kW = 120, kH = 50;

// Users ask, the assistant answers in a few lines and runs a tool: ~4 rows per entry.
TranscriptState long_conversation(int entries) {
  TranscriptState st;
  for (int i = 0; i < entries; ++i) {
    const std::string id = std::to_string(i);
    if (i % 3 == 0) {
      protocol::UserMessage u;
      u.uuid = "u" + id;
      u.message.content.push_back(protocol::UserTextBlock{"please look at file number " + id});
      state::push_entry(st, u);
    } else if (i % 3 == 1) {
      protocol::AssistantMessage a;
      a.uuid = "a" + id;
      a.message.content.push_back(protocol::AssistantTextBlock{"Looking at it now.\nThe file has " + id +
                                                               " lines and one function that matters here."});
      state::push_entry(st, a);
    } else {
      protocol::AssistantMessage a;
      a.uuid = "t" + id;
      protocol::AssistantToolUseBlock b;
      b.id = "call" + id;
      b.name = "Bash";
      b.input = json::Value{{"command", "wc -l src/file" + id + ".cpp"}};
      b.status = protocol::ToolCallStatus::Completed;
      b.tool_call_content = std::vector<protocol::ToolCallContent>{
          protocol::RegularContent{protocol::acp::ContentBlock::text(id + " src/file" + id + ".cpp")}};
      a.message.content.push_back(b);
      state::push_entry(st, a);
    }
  }
  return st;
}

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

}  // namespace
