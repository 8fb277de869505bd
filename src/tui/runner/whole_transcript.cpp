#include "tui/runner/whole_transcript.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/log/log.hpp"
#include "tui/render/transcript_view_adapter.hpp"
#include "tui/runner/agent_progress.hpp"
#include "tui/runner/draw.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::whole_transcript";

// The display rows of the session's transcript at `width`, as the full-screen frame measures them
// (its cache is the frame's, so what is measured here is not measured again).
std::uint64_t measured_rows(App& app, std::uint16_t width) {
  const TranscriptRenderOptions options = transcript_render_options(app);
  TranscriptStateView view(app.transcript, app.render_cache, app.styles, app.transcript_verbosity, options, app.busy);
  return view.render(nullptr, term::Rect{0, 0, width, 0}, screen::TranscriptRender{}).total_rows;
}

}  // namespace

bool ensure_whole_transcript(App& app) { return bring_in_older_rows(app, 0); }

std::size_t older_rows_piece(std::uint16_t rows) { return std::max<std::size_t>(256, std::size_t(rows) * 8); }

bool bring_in_older_rows(App& app, std::size_t piece_rows) {
  if (!app.transcript.above) return false;
  // Measured at the width last drawn, whether the view follows the end or not: the rows measured
  // after are those the next frame takes from the cache, and a selection stays on its lines.
  const bool shown = !app.attached_agent;
  const bool measure = shown && app.transcript_rect && app.transcript_rect->width > 0;
  const std::uint64_t rows_before = measure ? measured_rows(app, app.transcript_rect->width) : 0;
  const std::size_t entries_before = app.transcript.entries.size();
  state::bring_in_entries_above(app.transcript, piece_rows);
  note_stored_agents(app);
  cache::reset_render_cache(app.render_cache);
  // Entries pushed since the end was replayed stay last, so what keeps a place counts from there.
  const std::size_t entries_after = app.transcript.entries.size();
  const std::uint64_t added = entries_after > entries_before ? entries_after - entries_before : 0;
  std::uint64_t rows = 0;
  if (measure) {
    const std::uint64_t rows_after = measured_rows(app, app.transcript_rect->width);
    rows = rows_after > rows_before ? rows_after - rows_before : 0;
    if (!app.transcript_follow) app.transcript_scroll_offset += rows;
    app.transcript_scroll_total = rows_after;
  }
  app.put_in_front.entries += added;
  app.put_in_front.rows += rows;
  app.put_in_front.shown = app.put_in_front.shown || shown;
  log::debug(kTarget, "the rows above a resumed conversation's end were brought in",
             {{"entries", std::to_string(added)}, {"rows", std::to_string(rows)}});
  return true;
}

bool older_rows_come_into_view(const App& app, const screen::ScrollState& scroll,
                               std::optional<screen::ScrollAction> action) {
  using screen::ScrollAction;
  if (!app.transcript.above || app.attached_agent || !scroll.last_transcript_area) return false;
  const std::uint64_t page = std::max<std::uint64_t>(scroll.last_transcript_area->height, 1);
  const std::uint64_t bottom_top = scroll.content_height > page ? scroll.content_height - page : 0;
  std::uint64_t top = app.transcript_follow ? bottom_top : std::min(app.transcript_scroll_offset, bottom_top);
  if (action) {
    switch (*action) {
      case ScrollAction::ScrollToTop: return true;
      case ScrollAction::ScrollUp: top = top > 0 ? top - 1 : 0; break;
      case ScrollAction::PageUp: top = top > page ? top - page : 0; break;
      case ScrollAction::ScrollDown:
      case ScrollAction::PageDown:
      case ScrollAction::ScrollToBottom: break;
    }
  }
  return top < page;
}

}  // namespace tavik::tui::runner
