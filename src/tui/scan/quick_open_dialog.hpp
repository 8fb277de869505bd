#pragma once
// Quick Open (Ctrl+Shift+P): a fuzzy query over the workspace file index, the best 64 matches
// and the first lines of the focused file. Enter opens the file in the user's editor, Tab puts
// "@path " into the prompt and Shift+Tab "path ". Only the previewed file is read from disk, on
// every query change and focus move (at most 20 lines).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/input_event.hpp"
#include "tui/scan/file_index.hpp"
#include "tui/screen/palette.hpp"
#include "tui/screen/select_list.hpp"

namespace tavik::tui::scan {

struct QuickOpenPreview {
  std::string path;
  std::vector<std::string> lines;
};

struct QuickOpenDialog {
  std::string query;
  std::vector<std::string> results;  // workspace-relative, '/'-separated, best first
  std::optional<screen::SelectList> list;
  std::optional<QuickOpenPreview> preview;
  std::size_t ranked_index_size = 0;  // the index's size when the results were ranked
  std::chrono::steady_clock::time_point ranked_at{};  // when the index's growth last re-ranked them

  void refresh_results(const FileIndex& index, const std::filesystem::path& root, std::uint16_t terminal_width);
  void refresh_preview(const std::filesystem::path& root, std::uint16_t terminal_width);
  // The focused value when it is listed, else the first option's; none without options.
  std::optional<std::string> focused_path() const;
};

struct QuickOpenOutcome {
  enum class Kind { Stay, Close, Insert, Open } kind = Kind::Stay;
  std::string text;  // Insert: the text for the prompt; Open: the workspace-relative path
};

QuickOpenOutcome handle_quick_open_key(QuickOpenDialog& dialog, const term::KeyEvent& key, const FileIndex& index,
                                       const std::filesystem::path& root, std::uint16_t terminal_width);

void render_quick_open(const QuickOpenDialog& dialog, term::Buffer& buf, term::Rect area,
                       const screen::Palette& palette);

}  // namespace tavik::tui::scan
