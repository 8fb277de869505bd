// The screen's transcript view over the interface state: measuring without a buffer, drawing a
// range of finished rows for an inline commit, and row identities.
#include "tui/render/transcript_view_adapter.hpp"

#include <gtest/gtest.h>

#include "tui/render/screen.hpp"
#include "tui/state/fixtures.hpp"
#include "tui/state/stream.hpp"

namespace tavik::tui {
namespace {

using testing::assistant_text;
using testing::rows_of;
using Rows = std::vector<std::string>;

TEST(TranscriptStateView, MeasuresDrawsRangesAndNamesRows) {
  TranscriptState st;
  for (int i = 0; i < 3; ++i)
    state::push_entry(st, assistant_text("e" + std::to_string(i), "row " + std::to_string(i)));
  state::push_entry(st, protocol::Message(protocol::UnknownRow{}));
  state::apply_stream_event(st, TextDelta{"live"});
  TranscriptRenderCache cache;
  const ThemeStyles styles = theme::theme_styles(ThemeName::Dark);
  const TranscriptRenderOptions options;
  TranscriptStateView view(st, cache, styles, 0, options, true);

  EXPECT_EQ(view.finished_count(), 4u);
  EXPECT_EQ(view.live_segment_count(), 1u);
  EXPECT_EQ(view.revision(), st.revision);
  EXPECT_EQ(view.row_identity(1).text, "e1");
  EXPECT_FALSE(view.row_identity(3).has_id);

  screen::TranscriptRender whole;
  // 3 rows + 2 gaps, the one-row placeholder of the unknown row, then the overlay with its gap.
  EXPECT_EQ(view.render(nullptr, {0, 0, 20, 10}, whole).total_rows, 8u);

  screen::TranscriptRender commit;
  commit.first_row = 1;
  commit.end_row = 3;
  commit.include_live = false;
  commit.rows_precede = true;
  commit.scroll = 0;
  term::Buffer buf(term::Rect{0, 5, 20, 6});
  screen::TranscriptDrawn drawn = view.render(&buf, buf.area(), commit);
  EXPECT_EQ(drawn.total_rows, 4u);
  EXPECT_EQ(drawn.end_row, 4);
  EXPECT_EQ(rows_of(buf, 4), (Rows{"", "\u25cf row 1", "", "\u25cf row 2"}));
}

}  // namespace
}  // namespace tavik::tui
