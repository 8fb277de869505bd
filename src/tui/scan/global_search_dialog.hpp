#pragma once
// The Global Search dialog (Ctrl+Shift+F): a typed string searched in the working directory's
// files, the matching lines listed, and nine lines of the focused file around its match.
//
// A search starts once the query has stood for 100 ms; each query change starts a new generation
// and an answer of an older one is dropped. Enter opens the hit in the user's editor, Tab puts "@path#Lline " into the prompt, Shift+Tab "path:line ". The
// event loop runs the searches (and kills the one a newer query supersedes).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/input_event.hpp"
#include "tui/scan/global_search.hpp"
#include "tui/scan/mention_picker.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::scan {

struct GlobalSearchPreview {
  std::string path;
  std::vector<std::string> lines;
  std::uint64_t line = 0;
  std::uint64_t first_line_index = 0;
};

struct GlobalSearchDialog {
  using Clock = std::chrono::steady_clock;

  std::string query;
  std::vector<SearchHit> hits;
  std::optional<std::string> error;
  std::optional<SelectList> list;
  std::optional<GlobalSearchPreview> preview;
  Clock::time_point changed_at{};
  std::uint64_t generation = 0;
  bool searching = false;
  bool truncated = false;
  bool pending = false;

  static GlobalSearchDialog open(Clock::time_point now);
  void on_query_changed(Clock::time_point now);
  // The query to search now, when one is due (the dialog then waits for its answer).
  std::optional<std::string> take_due_search(Clock::time_point now);
  void apply_results(GlobalSearchResult results, const std::filesystem::path& cwd);
  void worker_gone();
  const SearchHit* selected_hit() const;
  void refresh_preview(const std::filesystem::path& cwd);
};

// Up to `take` lines after skipping `skip`, without line ends; a line that is not UTF-8 is left out
// but counts; a file that cannot be opened gives none.
// `numbered`: the caller numbers the lines by position, so a line that is not valid UTF-8 keeps its
// place (its bad bytes shown as U+FFFD) instead of being left out.
std::vector<std::string> read_file_lines(const std::filesystem::path& path, std::uint64_t skip, std::size_t take,
                                         bool numbered = false);

struct SearchDialogOutcome {
  enum class Kind { Stay, Close, Insert, Open } kind = Kind::Stay;
  std::string text;        // Insert: the text for the prompt; Open: the hit's path
  std::uint64_t line = 0;  // Open: the hit's line
};

SearchDialogOutcome handle_global_search_key(GlobalSearchDialog& dialog, const term::KeyEvent& key,
                                             const std::filesystem::path& cwd,
                                             GlobalSearchDialog::Clock::time_point now);

void render_global_search(const GlobalSearchDialog& dialog, term::Buffer& buf, term::Rect area,
                          const screen::Palette& palette);

}  // namespace tavik::tui::scan
