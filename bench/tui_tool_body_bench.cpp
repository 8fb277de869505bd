// A finished shell call that printed a flood of output, as the interface holds it while the turn
// goes on: 2 MiB of output (the first and last MiB the capture keeps) in the live part, and the
// model's answer streaming in below it. Each iteration is one frame after a streamed word: the
// transcript measured, then drawn, as the full-screen interface does it (the inline one measures
// more often). Arg: detail level (0 compact, 2 the output whole).

#include <benchmark/benchmark.h>

#include <string>

#include "term/buffer.hpp"
#include "transcript_fixture.hpp"
#include "tui/render/transcript_lines.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;

constexpr std::uint16_t kW = 120, kH = 50;

// The output record of a `yes ABC… | head -c 50M` call: the capture's first and last MiB.
json::Value flood_output() {
  const std::string line = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
  std::string mib;
  while (mib.size() + line.size() <= 1024 * 1024) mib += line;
  return json::Value{{"stdout", mib + "\n[... 47902848 bytes of output omitted ...]\n" + mib + "flood-finished"},
                     {"stderr", ""},
                     {"interrupted", false},
                     {"isImage", false}};
}

void BM_FrameAfterShellFlood(benchmark::State& state) {
  const auto verbose = static_cast<std::uint8_t>(state.range(0));
  static const ThemeStyles styles = theme::theme_styles(ThemeName::Dark);
  TranscriptState st = bench::long_conversation(40);
  ToolSegment call;
  call.id = "toolu_flood";
  call.name = "Bash";
  call.kind = ToolKind::Execute;
  call.status = ToolSegmentStatus::Completed;
  call.raw_input = json::Value{{"command", "yes ABCDEFGHIJKLMNOPQRSTUVWXYZ | head -c 50000000"}};
  call.raw_output = flood_output();
  // The finished update brings the captured text as the call's content too.
  call.content = std::vector<protocol::ToolCallContent>{protocol::RegularContent{
      protocol::acp::ContentBlock::text(call.raw_output->at("stdout").get<std::string>())}};
  st.segments.emplace_back(std::move(call));
  st.segments.emplace_back(TextSegment{"The command printed"});
  TranscriptRenderCache cache;
  term::Buffer buf(term::Rect{0, 0, kW, kH});
  const auto one_frame = [&] {
    std::get<TextSegment>(st.segments.back()).text += " more";
    const auto measured = transcript::render_transcript_lines(st, term::Rect{0, 0, kW, 0}, buf, styles, kFollowBottom,
                                                              verbose, 0, false, 0, cache, true, {});
    const auto drawn = transcript::render_transcript_lines(st, buf.area(), buf, styles, kFollowBottom, verbose, 0,
                                                           false, 0, cache, true, {});
    benchmark::DoNotOptimize(measured);
    benchmark::DoNotOptimize(drawn);
  };
  one_frame();  // the frame the call finished in lays out whatever is kept
  for (auto _ : state) one_frame();
}
BENCHMARK(BM_FrameAfterShellFlood)->ArgName("verbose")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
