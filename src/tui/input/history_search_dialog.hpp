#pragma once
// The prompt-history search (Ctrl+R): the prompts remembered for this project, newest first,
// filtered as the user types (the composer's text is the first filter), with the focused prompt
// in a preview. Enter puts the chosen prompt's text into the composer; its pasted contents are
// not brought back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/input_event.hpp"
#include "tui/input/history_navigation.hpp"
#include "tui/input/history_search.hpp"
#include "tui/screen/palette.hpp"
#include "tui/screen/select_list.hpp"

namespace tavik::tui::input {

struct HistorySearchDialog {
  std::optional<design_system::NumericOptionMap> list;  // option values: the entries' timestamps
  std::string query;
  std::vector<HistorySearchEntry> entries;  // newest first; fixed while open
  std::vector<HistorySearchEntry> matches;

  // `history` oldest first, as the composer keeps it.
  static HistorySearchDialog open(const std::vector<PromptHistoryItem>& history, std::string composer_text,
                                  std::uint64_t now_ms);
  void refresh_matches();
  // The match the focus names (the first one when the focused id is no longer listed).
  const HistorySearchEntry* chosen() const;
};

struct HistorySearchOutcome {
  enum class Kind { Stay, Close, Use } kind = Kind::Stay;
  std::string text;  // Use: the prompt's text
};

HistorySearchOutcome handle_history_search_key(HistorySearchDialog& dialog, const term::KeyEvent& key);

void render_history_search(const HistorySearchDialog& dialog, term::Buffer& buf, term::Rect area,
                           const screen::Palette& palette);

}  // namespace tavik::tui::input
