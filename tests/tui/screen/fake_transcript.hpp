/*
 * Keeps finished and live lines in public vectors that a test fills, and flattens them into
 * wrapped display rows again on every render. Finished rows should be changed through the
 * mutators, since these also raise the revision; writing to the vectors directly leaves it as it
 * was. Measuring and drawing share one path, so the total reported without a buffer matches what a
 * draw at the same width works with.
 */
#pragma once
// A transcript for the screen's tests: rows of plain text lines, wrapped at the drawing width
// (by display columns, whole characters), with optional live lines after the finished rows.
// Stands where the real transcript renderer plugs in, so every screen path can be driven
// without it.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/text.hpp"
#include "tui/screen/transcript_view.hpp"

namespace tavik::tui::screen::testing {

struct FakeRow {
  std::string id;  // empty: a row without an id (known by its text)
  std::vector<std::string> lines;
};

class FakeTranscript : public TranscriptView {
 public:
  std::vector<FakeRow> rows;
  std::vector<std::string> live;
  std::uint64_t rev = 0;
  // Counts measuring calls without a buffer as well as real draws.
  int renders = 0;

  void append(std::string id, std::vector<std::string> lines) {
    rows.push_back({std::move(id), std::move(lines)});
    ++rev;
  }
  void replace(std::size_t i, std::vector<std::string> lines) {
    rows[i].lines = std::move(lines);
    ++rev;
  }
  void truncate(std::size_t n) {
    rows.resize(n);
    ++rev;
  }

  std::size_t finished_count() const override { return rows.size(); }
  std::size_t live_segment_count() const override { return live.empty() ? 0 : 1; }
  std::uint64_t revision() const override { return rev; }
  RowIdentity row_identity(std::size_t i) const override {
    const FakeRow& r = rows[i];
    if (!r.id.empty()) return {true, r.id};
    std::string debug;
    // The newline after each line keeps {"a", "b"} apart from {"ab"}.
    for (const auto& l : r.lines) debug += l + "\n";
    return {false, debug};
  }

  static std::vector<std::string> wrap(const std::string& line, std::uint16_t width) {
    std::vector<std::string> out;
    std::string cur;
    std::size_t used = 0;
    for (const text::Grapheme& g : text::Graphemes(line)) {
      // A character wider than the whole width still goes onto an empty row, so no blank row is
      // pushed before it.
      if (used + g.width > width && !cur.empty()) {
        out.push_back(cur);
        cur.clear();
        used = 0;
      }
      cur.append(g.text);
      used += g.width;
    }
    // Runs for an empty line too, which therefore takes up one blank row.
    out.push_back(cur);
    return out;
  }

  std::vector<std::string> display_rows(const TranscriptRender& req, std::uint16_t width) const {
    std::vector<std::string> out;
    // Both bounds are clamped, so a range past the last row yields nothing instead of reading out
    // of bounds.
    std::size_t end = std::min(req.end_row, rows.size());
    for (std::size_t i = std::min(req.first_row, end); i < end; ++i)
      for (const auto& l : rows[i].lines)
        for (auto& w : wrap(l, width)) out.push_back(std::move(w));
    if (req.include_live)
      for (const auto& l : live)
        for (auto& w : wrap(l, width)) out.push_back(std::move(w));
    return out;
  }

  TranscriptDrawn render(term::Buffer* buffer, term::Rect area, const TranscriptRender& req) override {
    ++renders;
    std::vector<std::string> all = display_rows(req, std::max<std::uint16_t>(area.width, 1));
    TranscriptDrawn d;
    d.total_rows = all.size();
    // Without a buffer the caller gets just the total row count.
    if (!buffer || area.height == 0) return d;
    // The comparison keeps the subtraction from going below zero when the modal is as tall as the
    // area or taller.
    std::uint64_t avail = area.height > req.modal_height ? area.height - req.modal_height : 0;
    std::uint64_t max_off = all.size() > avail ? all.size() - avail : 0;
    // A scroll past the end stops on the last full page: 12 rows in 4 available lines give an
    // offset of at most 8.
    std::uint64_t off = std::min(req.scroll, max_off);
    std::uint16_t y = 0;
    for (std::uint64_t i = off; i < all.size() && y < avail; ++i, ++y)
      buffer->set_string(area.x, std::uint16_t(area.y + y), all[i], term::Style{});
    d.end_row = y;
    return d;
  }
};

}  // namespace tavik::tui::screen::testing
