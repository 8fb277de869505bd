// Interactive screen, through the path the running program draws with (App state, the frame
// adapter, the transcript view over the render cache): one full-screen frame over 10k transcript
// entries at 160x50 (cache warm, after an append, scrolled to the middle, cold), the same frame
// with a 1000-line prompt in the composer, an inline viewport frame, and the inline commit's
// "nothing new" check.

#include <benchmark/benchmark.h>

#include <string>

#include "term/buffer.hpp"
#include "term/terminal.hpp"
#include "tui/render/transcript_view_adapter.hpp"
#include "tui/runner/draw.hpp"
#include "tui/screen/inline_commit.hpp"
#include "tui/state/stream.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;

// Each benchmark builds a Screen, whose constructor fills a transcript and draws one frame, so
// most timed loops start with the render cache already filled. Screen::draw clears the cell buffer
// and hands the App state and the FrameInputs to runner::draw_frame, which leaves the scroll
// geometry in DrawMemory for later reads. The benchmarks then change the app state or the buffer
// between frames to pick the case to time. The inline commit benchmark draws only during setup and
// then plans over a view of the same transcript and cache.
constexpr std::uint16_t kW = 160, kH = 50;

// Users ask, the assistant answers in a few lines and runs a tool.
protocol::Message entry(int i) {
  // The index gives each entry its own uuid (u0, a1, t2, u3) and picks its kind by i % 3, so
  // indexes 0 to 9999 give 3334 prompts, 3333 text answers and 3333 tool calls.
  const std::string id = std::to_string(i);
  if (i % 3 == 0) {
    protocol::UserMessage u;
    u.uuid = "u" + id;
    u.message.content.push_back(protocol::UserTextBlock{"please look at file number " + id});
    return u;
  }
  protocol::AssistantMessage a;
  if (i % 3 == 1) {
    a.uuid = "a" + id;
    a.message.content.push_back(protocol::AssistantTextBlock{
        "Looking at it now.\nThe file has " + id + " lines and **one function** that matters here: `parse()`."});
    return a;
  }
  a.uuid = "t" + id;
  protocol::AssistantToolUseBlock b;
  b.id = "call" + id;
  b.name = "Bash";
  b.input = json::Value{{"command", "wc -l src/file" + id + ".cpp"}};
  b.status = protocol::ToolCallStatus::Completed;
  b.tool_call_content = std::vector<protocol::ToolCallContent>{
      protocol::RegularContent{protocol::acp::ContentBlock::text(id + " src/file" + id + ".cpp")}};
  a.message.content.push_back(b);
  return a;
}

// Every line ends in a newline, the last one too, so the text closes with an empty line; zero
// lines give an empty string.
std::string long_prompt(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i)
    text += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  return text;
}

// in.memory points at the memory member of the same object, so a copied or moved Screen would
// still point into the old one; build it in place.
struct Screen {
  App app;
  runner::DrawMemory memory;
  runner::FrameInputs in;
  term::Buffer buffer{term::Rect{0, 0, kW, kH}};

  explicit Screen(int entries, bool inline_viewport = false) {
    app.cwd = "/home/me/proj";
    app.model = "gpt-x";
    app.provider = "openai";
    app.composer.text = "refactor the parser so that";
    app.composer.cursor = app.composer.text.size();
    for (int i = 0; i < entries; ++i) state::push_entry(app.transcript, entry(i));
    in.memory = &memory;
    // The clock is a fixed value, so time adds no difference between frames.
    in.now_ms = 1'000'000;
    in.inline_viewport = inline_viewport;
    in.screen_rows = kH;
    draw();  // warms the cache
  }
  void draw() {
    // The area is taken from the buffer itself, so a benchmark that swaps in a smaller buffer
    // draws at that size without other changes here.
    buffer.reset_area(buffer.area());
    term::Frame frame(buffer, buffer.area(), 0);
    runner::draw_frame(frame, app, in);
    benchmark::DoNotOptimize(frame.cursor_position());
  }
};

void BM_FrameTenThousandEntries(benchmark::State& state) {
  Screen s(10000);
  for (auto _ : state) s.draw();
  // Read after the loop, this is the height that the last frame stored.
  state.counters["content_rows"] = double(s.memory.scroll.content_height);
}
BENCHMARK(BM_FrameTenThousandEntries)->Unit(benchmark::kMicrosecond);

void BM_FrameAfterAppend(benchmark::State& state) {
  Screen s(10000);
  // Numbering goes on after the 10000 entries already pushed, so new uuids don't repeat old ones.
  // The push is timed with the frame, and the transcript grows by one entry per iteration.
  int next = 10000;
  for (auto _ : state) {
    state::push_entry(s.app.transcript, entry(next++));
    s.draw();
  }
}
BENCHMARK(BM_FrameAfterAppend)->Unit(benchmark::kMicrosecond);

void BM_FrameScrolledToTheMiddle(benchmark::State& state) {
  Screen s(10000);
  s.app.transcript_follow = false;
  // The height comes from the frame drawn in the constructor, so that draw has to come first; a
  // height of 30000 rows would give an offset of 15000.
  s.app.transcript_scroll_offset = s.memory.scroll.content_height / 2;
  for (auto _ : state) s.draw();
}
BENCHMARK(BM_FrameScrolledToTheMiddle)->Unit(benchmark::kMicrosecond);

void BM_FirstFrameColdCache(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Starting with no entries keeps the constructor's draw from laying any out; they are pushed
    // afterwards, so their first layout falls into the timed draw.
    Screen s(0);
    for (int i = 0; i < 10000; ++i) state::push_entry(s.app.transcript, entry(i));
    state.ResumeTiming();
    s.draw();
  }
}
BENCHMARK(BM_FirstFrameColdCache)->Unit(benchmark::kMillisecond);

void BM_FrameWithLongPrompt(benchmark::State& state) {
  Screen s(10000);
  s.app.composer.text = long_prompt(static_cast<std::size_t>(state.range(0)));
  s.app.composer.cursor = s.app.composer.text.size() / 2;
  for (auto _ : state) s.draw();
}
BENCHMARK(BM_FrameWithLongPrompt)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_InlineViewportFrame(benchmark::State& state) {
  Screen s(10000, true);
  // The constructor has already drawn at the full 50 rows; only the height shrinks to 12, the
  // width stays at kW, and in.screen_rows still reports the whole screen.
  s.buffer = term::Buffer(term::Rect{0, 0, kW, 12});
  for (auto _ : state) s.draw();
}
BENCHMARK(BM_InlineViewportFrame)->Unit(benchmark::kMicrosecond);

void BM_InlineCommitNothingNew(benchmark::State& state) {
  Screen s(10000);
  TranscriptRenderOptions options;
  TranscriptStateView view(s.app.transcript, s.app.render_cache, s.app.styles, 0, options, false);
  screen::InlineCommitCursor cursor;
  (void)screen::inline_commit_cursor::plan_commit_batches(cursor, view, UINT64_MAX);
  // The cursor is set by hand to the state after a full commit: the count and the list of keys,
  // one per row in view order, must both match the 10000 entries, or the planner would have
  // something to do.
  cursor.committed = 10000;
  for (std::size_t i = 0; i < 10000; ++i)
    cursor.keys.push_back(screen::inline_commit_cursor::row_key(view.row_identity(i)));
  for (auto _ : state) {
    auto batch = screen::inline_commit_cursor::plan_commit_batches(cursor, view, UINT64_MAX);
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_InlineCommitNothingNew);

}  // namespace
