#pragma once
// What the filter-as-you-type list dialogs (Quick Open, Global Search, the prompt-history search)
// share: the keys that move through the list or edit the filter, the framed dialog with its filter
// line, and the line of key hints at its foot. Each dialog keeps its own body and its own
// Enter/Tab meaning.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "term/buffer.hpp"
#include "term/input_event.hpp"
#include "tui/screen/palette.hpp"
#include "tui/screen/select_list.hpp"

namespace tavik::tui::screen {

enum class FilterKey {
  Other,         // not a list or filter key: the dialog decides
  Moved,         // the focus moved in the list
  QueryChanged,  // the filter text changed
};

// Up/Down/PageUp/PageDown move the focus; Backspace drops the last character, Delete clears the
// filter (both count as a change, also on an empty filter), a plain character is appended (a Ctrl
// chord is never text).
FilterKey apply_filter_key(std::optional<SelectList>& list, std::string& query, const term::KeyEvent& key);
FilterKey apply_filter_key(std::optional<design_system::NumericOptionMap>& list, std::string& query,
                           const term::KeyEvent& key);

struct FilterDialogLook {
  std::string_view title;        // shown in the border, padded with a space each side
  std::string_view label;        // before the filter text, e.g. "Search:"
  std::string_view placeholder;  // shown while the filter is empty
  std::uint16_t body_min_rows = 4;
};

struct FilterDialogRows {
  term::Rect input;
  term::Rect body;
  term::Rect footer;
};

// Clears the area, draws the border, the title and the filter line; the rows left for the body
// and the footer, or nothing when the area has no room inside its border.
std::optional<FilterDialogRows> draw_filter_dialog(term::Buffer& buf, term::Rect area, const Palette& p,
                                                   const FilterDialogLook& look, std::string_view query);

struct KeyHint {
  std::string_view key;
  std::string_view action;
};

// " Enter use · Esc close": keys in the accent, actions muted.
term::Line key_hints(std::initializer_list<KeyHint> hints, const Palette& p);

}  // namespace tavik::tui::screen
