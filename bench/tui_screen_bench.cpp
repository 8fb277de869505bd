// Interactive screen: one full-screen frame over a 10k-entry transcript (cache warm, after an
// append, and scrolled to the middle), and the inline commit's "nothing new" check.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "tui/screen/cached_view.hpp"
#include "tui/screen/frame.hpp"
#include "tui/screen/inline_commit.hpp"
#include "tui/state/stream.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;
using namespace tavik::tui::screen;

constexpr std::uint16_t kW = 160, kH = 50;

protocol::Message entry(int i) {
  protocol::SystemMessage m;
  m.uuid = "e" + std::to_string(i);
  m.subtype = "local_command";
  std::string text = "Entry " + std::to_string(i) + ": the model explains what it changed and why";
  if (i % 3 == 0)
    text += "\nwith a second line that is long enough to wrap at most terminal widths, like this one here";
  m.content = std::move(text);
  return protocol::Message(std::move(m));
}

std::vector<term::Line> lines_of(const protocol::Message& e) {
  std::vector<term::Line> out;
  if (const auto* s = e.get_if<protocol::SystemMessage>()) {
    const std::string t = s->content.value_or("");
    std::size_t start = 0;
    while (true) {
      std::size_t nl = t.find('\n', start);
      out.emplace_back(t.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  out.emplace_back("");
  return out;
}

struct Screen {
  TranscriptState st;
  EntryRowCache cache;
  CachedTranscriptView view{st, cache, lines_of, {}};
  ScrollState scroll;
  MouseSelection selection;
  FrameInputs in;
  term::Buffer buffer{term::Rect{0, 0, kW, kH}};
  Palette palette = Palette::for_theme(0);

  explicit Screen(int entries) {
    for (int i = 0; i < entries; ++i) state::push_entry(st, entry(i));
    in.transcript = &view;
    in.scroll = &scroll;
    in.selection = &selection;
    in.header.provider_name = "openai";
    in.header.model_name = "gpt-x";
    in.footer_status.working_directory = "/home/me/proj";
    in.composer.text = "refactor the parser so that";
    in.composer.cursor = in.composer.text.size();
    render_frame(buffer, buffer.area(), in, palette);  // warms the cache
  }
};

void BM_FrameTenThousandEntries(benchmark::State& state) {
  Screen s(10000);
  for (auto _ : state) {
    FrameOutput out = render_frame(s.buffer, s.buffer.area(), s.in, s.palette);
    benchmark::DoNotOptimize(out);
  }
  state.counters["content_rows"] = double(s.scroll.content_height);
}
BENCHMARK(BM_FrameTenThousandEntries)->Unit(benchmark::kMicrosecond);

void BM_FrameAfterAppend(benchmark::State& state) {
  Screen s(10000);
  int next = 10000;
  for (auto _ : state) {
    state::push_entry(s.st, entry(next++));
    FrameOutput out = render_frame(s.buffer, s.buffer.area(), s.in, s.palette);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FrameAfterAppend)->Unit(benchmark::kMicrosecond);

void BM_FrameScrolledToTheMiddle(benchmark::State& state) {
  Screen s(10000);
  s.scroll.follow_bottom = false;
  s.scroll.scroll_offset = s.scroll.content_height / 2;
  for (auto _ : state) {
    FrameOutput out = render_frame(s.buffer, s.buffer.area(), s.in, s.palette);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FrameScrolledToTheMiddle)->Unit(benchmark::kMicrosecond);

void BM_FirstFrameColdCache(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Screen s(0);
    for (int i = 0; i < 10000; ++i) state::push_entry(s.st, entry(i));
    state.ResumeTiming();
    FrameOutput out = render_frame(s.buffer, s.buffer.area(), s.in, s.palette);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FirstFrameColdCache)->Unit(benchmark::kMillisecond);

void BM_InlineCommitNothingNew(benchmark::State& state) {
  Screen s(10000);
  InlineCommitCursor cursor;
  (void)inline_commit_cursor::plan_commit_batches(cursor, s.view, UINT64_MAX);
  cursor.committed = 10000;
  for (std::size_t i = 0; i < 10000; ++i) cursor.keys.push_back(inline_commit_cursor::row_key(s.view.row_identity(i)));
  for (auto _ : state) {
    auto batch = inline_commit_cursor::plan_commit_batches(cursor, s.view, UINT64_MAX);
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_InlineCommitNothingNew);

}  // namespace
