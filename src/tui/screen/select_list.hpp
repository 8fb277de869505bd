#pragma once
// The list model behind the pickers and the search dialogs: options with a focused value and a
// window of rows. Single steps wrap, page steps stop at the ends; replacing the options keeps the
// focus on the same value while it is still offered. No filtering, keys or drawing here.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::tui::screen {

// The options of a picker list, the focused one and the first one shown.
struct SelectOption {
  std::string label;
  std::string value;
  bool operator==(const SelectOption&) const = default;
};

struct SelectList {
  std::vector<SelectOption> options;
  std::optional<std::string> focused;
  std::size_t scroll = 0;
  std::size_t window = 8;  // rows shown at once

  static SelectList with_options(std::vector<SelectOption> options, std::size_t window = 8);
  // Replaces the options, keeping the focus on the same value when it is still offered.
  void set_options(std::vector<SelectOption> options);
  void focus_previous();
  void focus_next();
  void page_up();
  void page_down();
  std::optional<std::size_t> focused_index() const;
  // The options in the window, first index and count.
  std::pair<std::size_t, std::size_t> visible() const;

 private:
  void focus_at(std::size_t i);
};

}  // namespace tavik::tui::screen
