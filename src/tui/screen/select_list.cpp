/*
 * Keeps a list of options with the focus held by value and a scrolling window over it. Every focus
 * move ends in focus_at, which clamps the index and shifts scroll just enough to keep that row in
 * the window; visible then turns scroll and window into the first index and row count to draw.
 */
#include "tui/screen/select_list.hpp"

#include <algorithm>

namespace tavik::tui::screen {

SelectList SelectList::with_options(std::vector<SelectOption> options, std::size_t window) {
  SelectList s;
  s.window = std::max<std::size_t>(window, 1);
  s.options = std::move(options);
  if (!s.options.empty()) s.focused = s.options.front().value;
  return s;
}

std::optional<std::size_t> SelectList::focused_index() const {
  if (!focused) return std::nullopt;
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i].value == *focused) return i;
  return std::nullopt;
}

void SelectList::focus_at(std::size_t i) {
  if (options.empty()) {
    focused.reset();
    scroll = 0;
    return;
  }
  i = std::min(i, options.size() - 1);
  focused = options[i].value;
  if (i < scroll) scroll = i;
  // With window 5 and scroll 0, focusing index 7 sets scroll to 3, so rows 3 to 7 show.
  if (i >= scroll + window) scroll = i + 1 - window;
}

void SelectList::set_options(std::vector<SelectOption> next) {
  options = std::move(next);
  // Looked up after the swap: a surviving value keeps the focus at its new index, otherwise the
  // first option takes it.
  const auto i = focused_index();
  scroll = 0;
  focus_at(i.value_or(0));
}

void SelectList::focus_previous() {
  const auto i = focused_index();
  if (options.empty()) return;
  focus_at(!i || *i == 0 ? options.size() - 1 : *i - 1);
}

void SelectList::focus_next() {
  const auto i = focused_index();
  if (options.empty()) return;
  focus_at(!i || *i + 1 >= options.size() ? 0 : *i + 1);
}

void SelectList::page_up() {
  const std::size_t i = focused_index().value_or(0);
  focus_at(i > window ? i - window : 0);
}

void SelectList::page_down() { focus_at(focused_index().value_or(0) + window); }

std::pair<std::size_t, std::size_t> SelectList::visible() const {
  const std::size_t first = std::min(scroll, options.size());
  return {first, std::min(window, options.size() - first)};
}

}  // namespace tavik::tui::screen
