#pragma once
// The block of an edit-kind tool call: "Update(path)" / "Write(path)" / "Editing(path)", a row
// with the added and removed counts, and the change as numbered diff rows (with three lines of
// context when the file's earlier content is known), or the error text of a failed call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "tui/render/theme.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui::edit_diff {

// Returns the block's measured height, which may exceed the area.
std::uint16_t render_edit_diff(const ToolSegment& call, term::Rect area, term::Buffer& buf, const ThemeStyles& styles,
                               std::uint8_t verbose, bool diff_flag);

// Old against new, line by line (longest common subsequence; removals first on a tie; above
// 4,000,000 table cells every old line then every new line).
std::vector<std::string> line_diff(std::string_view old_text, std::string_view new_text);

struct DiffBody {
  std::vector<std::string> lines;
  std::uint64_t first_line = 1;
};
// The diff lines of an edit and the number of their first line; context comes from the file's
// earlier content when `original` holds `old_text`.
DiffBody diff_body(const std::optional<std::string>& old_text, std::string_view new_text, const std::string* original);

}  // namespace tavik::tui::edit_diff
