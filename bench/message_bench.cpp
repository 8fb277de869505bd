// Cost of showing an assistant answer: markdown with code, lists and a table turned into styled
// lines, and a whole message rendered, measured and drawn as the transcript does for each frame.

#include <benchmark/benchmark.h>

#include <string>

#include "message/layout.hpp"
#include "message/markdown_render.hpp"
#include "message/render.hpp"
#include "structureddiff/fallback.hpp"
#include "term/buffer.hpp"

namespace {

using namespace tavik;

// Each section holds a heading, inline styles, a nested list, a fenced code block and a table with
// three alignments, so the cost grows with the section count while the mix stays the same.
std::string long_answer(std::size_t sections) {
  std::string md;
  for (std::size_t i = 0; i < sections; ++i) {
    md += "## Step " + std::to_string(i) + "\n\nThe *quick* brown fox uses `grep -n` on [the docs](https://x.io).\n\n";
    md += "- first point\n- second point with **bold** text\n  - nested\n\n";
    md += "```cpp\nint main() { return 42; } // answer\n```\n\n";
    md += "| Name | Value | Note |\n|:--|--:|:-:|\n| alpha | 1 | short |\n| beta | 22 | a longer note here |\n\n";
  }
  return md;
}

void BM_RenderMarkdown(benchmark::State& state) {
  const std::string md = long_answer(static_cast<std::size_t>(state.range(0)));
  // The styles are worked out once, outside the timed loop, so only the rendering at width 100 is
  // measured.
  const message::MarkdownStyles styles =
      message::layout::markdown_styles(messages::node_styles(messages::palette_for(protocol::ThemeName::Dark)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(message::markdown_render::render_markdown(md, styles, 100));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_RenderMarkdown)->Arg(1)->Arg(20)->Arg(200);

void BM_RenderMessageFrame(benchmark::State& state) {
  const std::string md = long_answer(static_cast<std::size_t>(state.range(0)));
  const auto palette = message::render::theme_colors();
  term::Buffer buf(term::Rect{0, 0, 100, 400});
  for (auto _ : state) {
    // render_message takes the view by move, so each frame builds a new one; the copy of the
    // markdown text is part of the measured time.
    message::MessageView view;
    view.kind = message::AssistantView{"m", {message::TextItem{md}}};
    view.width = 100;
    auto rendered = message::render::render_message(std::move(view), palette, 100);
    // The height must be read before rendered is moved into the drawing call. It is capped at the
    // buffer's 400 rows: a message 650 rows high is drawn into 400.
    const std::uint16_t h = rendered.height(100);
    message::shared::render_boxed_section(std::move(rendered), term::Rect{0, 0, 100, std::min<std::uint16_t>(h, 400)},
                                          buf);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_RenderMessageFrame)->Arg(1)->Arg(20);

void BM_DiffHeightAndPaint(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < state.range(0); ++i) {
    lines.push_back(i % 3 == 0   ? "-old line " + std::to_string(i)
                    : i % 3 == 1 ? "+new line " + std::to_string(i)
                                 : " same " + std::to_string(i));
  }
  // With 60 rows, the 4-line diff has room to spare, while the 400-line one has more lines than
  // the buffer has rows.
  term::Buffer buf(term::Rect{0, 0, 100, 60});
  for (auto _ : state) {
    benchmark::DoNotOptimize(structureddiff::fallback::render_diff(lines, 1, buf.area(), buf));
  }
}
BENCHMARK(BM_DiffHeightAndPaint)->Arg(4)->Arg(400);

}  // namespace
