#pragma once
// The screen's view of the transcript, over a `TranscriptState` and the caller's render cache: the
// full-screen frame, the inline viewport and the inline commits draw and measure finished rows
// and the live segments through it, so every frame reuses the heights of unchanged entries.
//
//   TranscriptStateView view(app.transcript, app.render_cache, styles, verbose, options, turn_running);
//   screen::draw_frame(..., FrameInputs{.transcript = &view, ...});

#include <cstdint>

#include "tui/render/transcript_lines.hpp"
#include "tui/screen/transcript_view.hpp"

namespace tavik::tui {

class TranscriptStateView : public screen::TranscriptView {
 public:
  TranscriptStateView(const TranscriptState& state, TranscriptRenderCache& cache, const ThemeStyles& styles,
                      std::uint8_t verbose, const TranscriptRenderOptions& options, bool turn_running)
      : state_(state),
        cache_(cache),
        styles_(styles),
        verbose_(verbose),
        options_(options),
        turn_running_(turn_running) {}

  std::size_t finished_count() const override { return state_.entries.size(); }
  std::size_t live_segment_count() const override { return state_.segments.size(); }
  std::uint64_t revision() const override { return state_.revision; }
  screen::RowIdentity row_identity(std::size_t index) const override;
  screen::TranscriptDrawn render(term::Buffer* buffer, term::Rect area,
                                 const screen::TranscriptRender& request) override;

 private:
  const TranscriptState& state_;
  TranscriptRenderCache& cache_;
  const ThemeStyles& styles_;
  std::uint8_t verbose_;
  const TranscriptRenderOptions& options_;
  bool turn_running_;
};

}  // namespace tavik::tui
