#pragma once
// The line diff of file edits: numbered rows with a "+", "-" or " " sign, the text on a coloured
// background. Two roads share the helpers here:
//  - `diff_height` / `render_diff` take raw diff lines ("+new", "-old", " same") and measure or
//    paint them (the transcript's edit and write blocks);
//  - `build_diff_lines` turns hunks into `DiffLine` records that `render_diff_lines` styles (the
//    structured diff of message rendering); callers may also build `DiffLine`s themselves.
//
// Line numbers count the lines of the new version of the file: a run of removed lines borrows
// the numbers of the lines that replace or follow it. Colours come from the current theme.
// Nothing is cached; callers bound the work by the lines they pass.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/node_styles.hpp"
#include "messages/row_styles.hpp"
#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/text.hpp"

namespace tavik::structureddiff::fallback {

// The change kind of a row or of a piece of text. Values are stable: the row kinds below are
// derived from them.
enum class DiffChange : std::uint8_t { Added = 0, Removed = 1, Unchanged = 2 };

struct DiffSegment {
  std::string text;
  DiffChange change = DiffChange::Unchanged;  // Added / Removed mark a changed word
  friend bool operator==(const DiffSegment&, const DiffSegment&) = default;
};

// The word-diff kinds get a quieter line background with their changed segments in a stronger one.
enum class DiffLineKind : std::uint8_t { Added = 0, AddedWordDiff = 1, Removed = 2, RemovedWordDiff = 3, Context = 4 };

// One displayed row.
struct DiffLine {
  std::string gutter;  // line number and sign; may be empty
  std::vector<DiffSegment> segments;
  bool muted_text = false;  // unchanged segments drawn in the muted style
  DiffLineKind kind = DiffLineKind::Context;
  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// One parsed hunk row, as message rendering numbers it.
struct DiffRow {
  DiffChange change = DiffChange::Unchanged;
  std::string text;
  std::uint64_t number = 0;
  friend bool operator==(const DiffRow&, const DiffRow&) = default;
};

// One parsed diff line with its replacement partner, as the line diff pairs it.
struct ParsedDiffLine {
  std::optional<std::size_t> partner;  // index of the paired line in the same list
  std::string text;
  std::string compare_text;  // the copy the word-level test reads
  std::uint64_t line_number = 0;
  bool paired = false;
  DiffChange kind = DiffChange::Unchanged;
};

// ---- Helpers ------------------------------------------------------------------------------------

// "+x" is added "x", "-x" removed "x"; any other line is unchanged and loses its whole first
// character (a tab or a multi-byte character too); the empty line is unchanged and empty.
std::vector<ParsedDiffLine> parse_diff_lines(const std::vector<std::string>& lines);
// A run of removed lines directly followed by added lines is a replacement: they pair up by
// position within the two runs; the rest of the longer run stays unpaired.
std::vector<ParsedDiffLine> pair_changed_lines(std::vector<ParsedDiffLine> lines);
std::vector<ParsedDiffLine> number_diff_lines(std::vector<ParsedDiffLine> lines, std::uint64_t start);
// True when a pair is shown as whole lines: when forced, or when more than 40% of the two texts
// (counted in UTF-16 units) changed; an empty segment list counts as everything changed.
bool should_skip_word_diff(std::string_view removed, std::string_view added, const std::vector<DiffSegment>& segments,
                           bool force);
// The number right-aligned in `width` columns (never cut) and a space; blanks when not `first`.
std::string format_line_gutter(bool first, std::uint64_t number, std::size_t width);
// Digits of the largest line number, plus one.
std::size_t gutter_width(const std::vector<ParsedDiffLine>& lines);
// Rows of numbered lines, one per line.
std::vector<DiffLine> build_rows(const std::vector<ParsedDiffLine>& lines);

// Hunk rows: "-" removed, "+" added, anything else context without its first character.
std::vector<DiffRow> parse_diff_rows(const std::vector<std::string>& lines);
// Numbers from `first`; removed rows take the numbers of the lines they replace.
void number_rows(std::vector<DiffRow>& rows, std::uint64_t first);
// The number right-aligned in `width` columns, then one space.
std::string format_line_number(std::uint64_t number, std::size_t width);

// ---- Rows of hunks and their styling --------------------------------------------------------------

// Every hunk numbered from 1; a "..." separator row between hunks (also before an empty one).
std::vector<DiffLine> build_diff_lines(const std::vector<std::vector<std::string>>& hunks);
// One kit line per row, coloured for the current theme; only `styles.muted` is read.
term::Text render_diff_lines(const std::vector<DiffLine>& lines, const messages::NodeStyles& styles);

// ---- Whole diffs ------------------------------------------------------------------------------------

// The style set of the line diff for the current theme: plain, grey (`dim`, the gutter and
// context text), red in bold, amber and blue.
messages::RowStyles theme_diff_colors();
// Rows of the diff of `lines` numbered from `start`: one per line, 0 for no lines or width 0,
// at most 65535.
std::uint16_t diff_height(const std::vector<std::string>& lines, std::uint64_t start, std::uint16_t width);
// Paints the rows (indented by two columns, long ones wrapped) into the top of `area` after
// blanking the rows it uses; returns how many buffer rows it used.
std::uint16_t render_diff(const std::vector<std::string>& lines, std::uint64_t start, term::Rect area,
                          term::Buffer& buffer);

}  // namespace tavik::structureddiff::fallback
