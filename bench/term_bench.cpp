// Terminal kit: frame diff and flush of a 200x60 screen of styled text, and inserting 10k lines
// above an inline viewport.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/paragraph.hpp"
#include "term/terminal.hpp"
#include "term/wrap.hpp"

namespace {

using namespace tavik;
using namespace tavik::term;

// Swallows the bytes, counting them.
class CountingBackend : public Backend {
 public:
  // Size stays as given here, and write and flush succeed without any I/O, so the benchmarks time
  // the terminal kit and not a real terminal.
  CountingBackend(std::uint16_t w, std::uint16_t h) : size_{w, h} {}
  Status write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return ok_status();
  }
  Status flush() override { return ok_status(); }
  Result<Size> size() override { return size_; }
  // Rows count from zero: a height of 60 puts the cursor at y 59, the bottom row.
  Result<Position> cursor_position() override { return Position{0, std::uint16_t(size_.height - 1)}; }
  std::size_t bytes() const { return bytes_; }

 private:
  Size size_;
  std::size_t bytes_ = 0;
};

// Shared by the backend and the prepared screens, so a screen copied into a fullscreen terminal's
// buffer has the same area.
constexpr std::uint16_t kW = 200, kH = 60;

// A screen of styled text: every row a handful of spans in different colours and modifiers,
// some wide characters.
Buffer styled_screen(int seed) {
  // Text and style depend on s and on the sum y + seed, so seed 1 gives the rows of seed 0 moved
  // up by one: its row 0 equals row 1 of seed 0, starting with "text1 " in the second style.
  Buffer b(Rect{0, 0, kW, kH});
  const Style styles[] = {Style{},
                          fg(Color::rgb(177, 185, 249)),
                          Style{}.bold().with_fg(Color::Kind::Yellow),
                          fg(Color::indexed(244)).dim(),
                          bg(Color::rgb(44, 50, 62)),
                          Style{}.italic()};
  for (std::uint16_t y = 0; y < kH; ++y) {
    std::uint16_t x = 0;
    for (int s = 0; x < kW; ++s) {
      std::string word = (s + y + seed) % 7 == 0 ? "世界 " : "text" + std::to_string((s * 31 + y + seed) % 1000) + " ";
      x = b.set_string(x, y, word, styles[(s + y + seed) % 6]).x;
      // A single free column cannot hold a two-column character, so the row ends once x reaches
      // 199.
      if (x >= kW - 1) break;
    }
  }
  return b;
}

// Times copy, flush and swap together, so the figures include copying 12,000 cells per frame. If
// both flags are set, change_all wins.
void FrameFlush(benchmark::State& state, bool change_one_line, bool change_all) {
  CountingBackend be(kW, kH);
  auto t = Terminal::create(be, Viewport::fullscreen());
  Buffer a = styled_screen(0), b = styled_screen(1);
  Buffer a_edit = a;
  a_edit.set_string(0, 30, "one line changed here", Style{}.bold());
  int i = 0;
  std::size_t bytes = 0, frames = 0;
  // Settle on frame a.
  t->current_buffer() = a;
  (void)t->flush();
  // Makes frame a the one the next flush compares with; otherwise the first timed flush would send
  // a whole screen.
  t->swap_buffers();
  for (auto _ : state) {
    // The terminal has settled on a, so even i picks the other screen and odd i returns to a: b,
    // a, b, a. That way consecutive frames differ in the two changing cases.
    const Buffer& next = change_all ? (i % 2 ? a : b) : change_one_line ? (i % 2 ? a : a_edit) : a;
    t->current_buffer() = next;
    (void)t->flush();
    t->swap_buffers();
    bytes += t->last_flush_bytes();
    ++frames;
    ++i;
  }
  // The settling flush is in neither total, so this is the mean of the timed frames alone.
  state.counters["bytes_per_frame"] = double(bytes) / double(frames);
}

void BM_FrameFlush_NoChange(benchmark::State& s) { FrameFlush(s, false, false); }
void BM_FrameFlush_OneLineChanged(benchmark::State& s) { FrameFlush(s, true, false); }
void BM_FrameFlush_EveryCellChanged(benchmark::State& s) { FrameFlush(s, false, true); }
BENCHMARK(BM_FrameFlush_NoChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameFlush_OneLineChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameFlush_EveryCellChanged)->Unit(benchmark::kMicrosecond);

// The whole frame cycle as the event loop runs it: draw a paragraph of styled text into the
// buffer, flush the difference, swap.
void BM_DrawParagraphFrame(benchmark::State& state) {
  CountingBackend be(kW, kH);
  auto t = Terminal::create(be, Viewport::fullscreen());
  Text text;
  // Lines here are under 200 columns and take one row each, so 80 of them still fill the 60 rows
  // at the largest scroll offset, 2.
  for (int i = 0; i < 80; ++i)
    text.push(
        Line({Span("● ", fg(Color::Kind::Green)),
              Span("assistant text with some words that wrap around the screen width " + std::to_string(i), Style{}),
              Span(" and a styled tail 世界", Style{}.bold())}));
  int frame = 0;
  for (auto _ : state) {
    (void)t->draw(
        [&](Frame& f) { Paragraph(text).wrap().scroll(std::uint16_t(frame % 3)).render(f.area(), f.buffer()); });
    ++frame;
  }
}
BENCHMARK(BM_DrawParagraphFrame)->Unit(benchmark::kMicrosecond);

// 10k finished lines committed above a 12-row inline viewport on a 200x60 screen, in chunks
// no taller than the rows above the viewport.
void BM_InsertBefore10kLines(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new backend and terminal per iteration start the byte count at zero and the viewport at
    // its initial place.
    CountingBackend be(kW, kH);
    auto t = Terminal::create(be, Viewport::inline_rows(12));
    const int total = 10000;
    int next = 0;
    while (next < total) {
      // The viewport's row is read again on each pass because an insert may move it. With y at 48,
      // 208 chunks of 48 lines are followed by one of 16. The minimum of 1 keeps the loop
      // advancing when the viewport is at row 0.
      int chunk = std::min(total - next, std::max<int>(t->viewport_area().y, 1));
      (void)t->insert_before(std::uint16_t(chunk), [&](Buffer& b) {
        // Here k is the row within the chunk and next + k the overall line number, so next may
        // only advance after the insert.
        for (int k = 0; k < chunk; ++k)
          b.set_string(0, std::uint16_t(k), "committed transcript line number " + std::to_string(next + k),
                       (next + k) % 3 ? Style{} : fg(Color::Kind::Cyan));
      });
      next += chunk;
    }
    // Overwritten, not summed: the counter reports one iteration's 10,000 lines.
    bytes = be.bytes();
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_InsertBefore10kLines)->Unit(benchmark::kMillisecond);

void BM_WrappedRowCount(benchmark::State& state) {
  std::string para;
  for (int i = 0; i < 200; ++i) para += "word" + std::to_string(i) + " ";
  std::vector<Span> spans{Span(para)};
  for (auto _ : state) benchmark::DoNotOptimize(wrapped_row_count(spans, 80));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(para.size()));
}
BENCHMARK(BM_WrappedRowCount);

}  // namespace

namespace {
// Same edit as the one-line case of FrameFlush, but comparing buffers directly, with no terminal,
// backend or copy in the timed loop.
void BM_BufferDiffOnly(benchmark::State& state) {
  Buffer a = styled_screen(0);
  Buffer b = a;
  b.set_string(0, 30, "one line changed here", Style{}.bold());
  for (auto _ : state) benchmark::DoNotOptimize(a.diff(b));
}
BENCHMARK(BM_BufferDiffOnly)->Unit(benchmark::kMicrosecond);
void BM_BufferCopyAndReset(benchmark::State& state) {
  Buffer a = styled_screen(0);
  Buffer c(a.area());
  for (auto _ : state) {
    c = a;
    c.reset();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_BufferCopyAndReset)->Unit(benchmark::kMicrosecond);
}  // namespace
