#pragma once
// A `TranscriptView` over the interface's `TranscriptState` that keeps, per finished entry, its
// lines and their wrapped row count at the last width. An entry is laid out again only when its
// own revision or the width changed, and a frame draws only the entries that reach the visible
// rows, so a long transcript costs what changed plus one screenful.
//
// The lines of an entry and of the live segments come from the transcript's line builder,
// handed in as functions; the cache lives with the App state between frames.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/transcript_row.hpp"
#include "term/text.hpp"
#include "tui/screen/transcript_view.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::screen {

using EntryLines = std::function<std::vector<term::Line>(const protocol::Message& entry)>;
using LiveLines = std::function<std::vector<term::Line>(const TranscriptState& transcript)>;

class EntryRowCache {
 public:
  struct Item {
    std::uint64_t revision = 0;  // 0: empty slot
    std::uint16_t width = 0;
    std::uint32_t rows = 0;
    std::vector<term::Line> lines;
  };

  // The item of entry `index` laid out at `width`, rebuilt when stale.
  const Item& get(const TranscriptState& st, std::size_t index, std::uint16_t width, const EntryLines& lines);
  // Forgets everything (a theme switch or a context reset).
  void clear() { items_.clear(); }
  std::size_t rebuilds() const { return rebuilds_; }

 private:
  std::vector<Item> items_;
  std::size_t rebuilds_ = 0;
};

class CachedTranscriptView : public TranscriptView {
 public:
  CachedTranscriptView(const TranscriptState& st, EntryRowCache& cache, EntryLines entry_lines, LiveLines live_lines)
      : st_(st), cache_(cache), entry_lines_(std::move(entry_lines)), live_lines_(std::move(live_lines)) {}

  std::size_t finished_count() const override { return st_.entries.size(); }
  std::size_t live_segment_count() const override { return st_.segments.size(); }
  std::uint64_t revision() const override { return st_.revision; }
  RowIdentity row_identity(std::size_t index) const override;
  TranscriptDrawn render(term::Buffer* buffer, term::Rect area, const TranscriptRender& request) override;

 private:
  const TranscriptState& st_;
  EntryRowCache& cache_;
  EntryLines entry_lines_;
  LiveLines live_lines_;
};

}  // namespace tavik::tui::screen
