#pragma once
// The list model behind every scrolling choice list of the interface (pickers, search dialogs,
// history search): ordered options, an index from value to position, the focused value and the
// window of positions shown. It draws nothing and reads no keys; each dialog binds its keys to
// the actions below and filters its candidates itself.
//
//   OptionMap list = OptionMap::build(8, options, std::nullopt, std::nullopt);
//   list = OptionMap::apply_action(std::move(list), FocusNextOption{});
//   list = OptionMap::apply_action(std::move(list), Reset{8, refreshed, std::nullopt});
//   for (const auto& row : list.visible_options()) draw(row.option.label, row.index);
//
// The rules callers rely on:
// - A refresh (`Reset`) keeps the focus on the same value while it is offered, and keeps the
//   window where it was while the focused row is still inside it, so a list that refreshes
//   under the user does not jump.
// - Single steps wrap around both ends; page steps stop at them. Stepping up onto the top row
//   of the window already slides it, so the row above the focus stays in view while there is one.
// - An action that does not apply (empty list, no focus, a value not in the list) changes nothing.
// - When two options share a value, the index holds the later one.
// - The window [from, to) always holds the focused position; `to` may point past the last option
//   after an upward slide, but `visible_options` never hands out a position past the end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::design_system {

template <class V>
struct BasicSelectOption {
  std::string label;
  V value{};
  std::optional<std::string> description;
  bool operator==(const BasicSelectOption&) const = default;
};

template <class V>
struct BasicVisibleOption {
  BasicSelectOption<V> option;
  std::size_t index = 0;  // absolute position in the options
};

namespace select_action {
template <class V>
struct Reset {
  std::optional<std::size_t> visible_option_count;
  std::vector<BasicSelectOption<V>> options;
  std::optional<V> focus;
};
struct FocusNextOption {};
struct FocusPreviousOption {};
struct FocusNextPage {};
struct FocusPreviousPage {};
template <class V>
struct SetFocus {
  V value{};
};
}  // namespace select_action

template <class V>
using BasicSelectAction = std::variant<select_action::Reset<V>, select_action::FocusNextOption,
                                       select_action::FocusPreviousOption, select_action::FocusNextPage,
                                       select_action::FocusPreviousPage, select_action::SetFocus<V>>;

// The construction record of text-valued lists.
struct SelectConfig {
  std::optional<std::size_t> visible_option_count;
  std::vector<BasicSelectOption<std::string>> options;
  std::optional<std::string> default_value;
  std::optional<std::string> focus_value;  // wins over `default_value`
};

template <class V>
class BasicOptionMap {
 public:
  using Option = BasicSelectOption<V>;
  using Visible = BasicVisibleOption<V>;
  using Action = BasicSelectAction<V>;
  using Window = std::pair<std::size_t, std::size_t>;

  BasicOptionMap() = default;

  static BasicOptionMap build(std::optional<std::size_t> visible_option_count, std::vector<Option> options,
                              std::optional<V> focus, std::optional<Window> previous_window) {
    BasicOptionMap m;
    m.options_ = std::move(options);
    const std::size_t n = m.options_.size();
    for (std::size_t i = 0; i < n; ++i) m.index_.insert_or_assign(m.options_[i].value, i);
    const std::size_t requested = visible_option_count ? std::max<std::size_t>(*visible_option_count, 1) : n;
    const std::size_t c = visible_option_count && n >= requested ? requested : n;
    m.count_ = c;
    const std::optional<std::size_t> at = focus ? m.position(*focus) : std::nullopt;
    if (!at) {
      if (n > 0) m.focused_ = m.options_.front().value;
      m.from_ = 0;
      m.to_ = c;
      return m;
    }
    const std::size_t k = *at;
    std::size_t from = 0;
    std::size_t t = 0;
    if (previous_window) {
      const auto [u, w] = *previous_window;
      if (u <= k && k < w) {
        from = u;
        t = std::min(w, n);
      } else if (k < u) {
        from = k;
        t = std::min(k + c, n);
      } else {
        t = std::min(k + 1, n);
        from = sat_sub(t, c);
      }
    } else if (k >= c) {
      t = k + 1;
      from = sat_sub(t, c);
    } else {
      from = 0;
      t = c;
    }
    m.to_ = std::min(std::max(c, t), n);
    m.from_ = std::min(n - 1, from);
    m.focused_ = *focus;
    return m;
  }

  // `build` with the config's count and options, focused on `focus_value`, else `default_value`.
  static BasicOptionMap from_config(SelectConfig config)
    requires std::is_same_v<V, std::string>
  {
    std::optional<std::string> focus =
        config.focus_value ? std::move(config.focus_value) : std::move(config.default_value);
    return build(config.visible_option_count, std::move(config.options), std::move(focus), std::nullopt);
  }

  static BasicOptionMap apply_action(BasicOptionMap m, Action action) {
    std::visit([&m](auto& a) { m.apply_one(a); }, action);
    return m;
  }

  // The same as `apply_action`, in place.
  void apply(Action action) { *this = apply_action(std::move(*this), std::move(action)); }

  std::vector<Visible> visible_options() const {
    std::vector<Visible> out;
    const std::size_t end = std::min(to_, options_.size());
    for (std::size_t i = from_; i < end; ++i) out.push_back(Visible{options_[i], i});
    return out;
  }

  std::optional<std::pair<V, std::size_t>> get(const V& value) const {
    const auto at = position(value);
    if (!at) return std::nullopt;
    return std::pair<V, std::size_t>{options_[*at].value, *at};
  }
  std::optional<std::pair<V, std::size_t>> previous(const V& value) const {
    const auto at = position(value);
    if (!at || *at == 0) return std::nullopt;
    return std::pair<V, std::size_t>{options_[*at - 1].value, *at - 1};
  }
  std::optional<std::pair<V, std::size_t>> next(const V& value) const {
    const auto at = position(value);
    if (!at || *at + 1 >= options_.size()) return std::nullopt;
    return std::pair<V, std::size_t>{options_[*at + 1].value, *at + 1};
  }

  const std::vector<Option>& options() const { return options_; }
  const std::optional<V>& focused_value() const { return focused_; }
  std::size_t visible_option_count() const { return count_; }
  std::size_t visible_from_index() const { return from_; }
  std::size_t visible_to_index() const { return to_; }

  // The position of the focused value through the index (none without a focus).
  std::optional<std::size_t> focused_position() const { return focused_ ? position(*focused_) : std::nullopt; }
  // The option an accept takes: the focused one while it is listed, else the first.
  const Option* accepted_option() const {
    if (!focused_ || options_.empty()) return nullptr;
    const auto at = position(*focused_);
    return &options_[at.value_or(0)];
  }

 private:
  static std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

  std::optional<std::size_t> position(const V& value) const {
    const auto it = index_.find(value);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  void apply_one(select_action::Reset<V>& a) {
    std::optional<V> focus = a.focus ? std::move(a.focus) : focused_;
    *this = build(a.visible_option_count, std::move(a.options), std::move(focus), Window{from_, to_});
  }

  void apply_one(const select_action::FocusNextOption&) {
    const auto idx = focused_position();
    if (!idx) return;
    const std::size_t n = options_.size();
    if (*idx + 1 >= n) {
      focused_ = options_.front().value;
      from_ = 0;
      to_ = count_;
      return;
    }
    const std::size_t p = *idx + 1;
    focused_ = options_[p].value;
    if (p >= to_) {
      to_ = std::min(to_ + 1, n);
      from_ = sat_sub(to_, count_);
    }
  }

  void apply_one(const select_action::FocusPreviousOption&) {
    const auto idx = focused_position();
    if (!idx) return;
    const std::size_t n = options_.size();
    if (*idx == 0) {
      focused_ = options_.back().value;
      from_ = sat_sub(n, count_);
      to_ = n;
      return;
    }
    const std::size_t p = *idx - 1;
    focused_ = options_[p].value;
    if (p <= from_) {
      from_ = sat_sub(from_, 1);
      to_ = from_ + count_;
    }
  }

  void apply_one(const select_action::FocusNextPage&) {
    const auto idx = focused_position();
    if (!idx) return;
    const std::size_t n = options_.size();
    const std::size_t p = std::min(*idx + count_, n - 1);
    to_ = std::min(p + 1, n);
    from_ = sat_sub(to_, count_);
    focused_ = options_[p].value;
  }

  void apply_one(const select_action::FocusPreviousPage&) {
    const auto idx = focused_position();
    if (!idx) return;
    const std::size_t n = options_.size();
    const std::size_t p = sat_sub(*idx, count_);
    from_ = p;
    to_ = std::min(p + count_, n);
    focused_ = options_[p].value;
  }

  void apply_one(const select_action::SetFocus<V>& a) {
    if (options_.empty() || (focused_ && *focused_ == a.value)) return;
    const auto at = position(a.value);
    if (!at) return;
    const std::size_t k = *at;
    if (k < from_) {
      from_ = k;
      to_ = std::min(k + count_, options_.size());
    } else if (k >= to_) {
      to_ = k + 1;
      from_ = sat_sub(to_, count_);
    }
    focused_ = a.value;
  }

  std::vector<Option> options_;
  std::unordered_map<V, std::size_t> index_;
  std::optional<V> focused_;
  std::size_t count_ = 0;
  std::size_t from_ = 0;
  std::size_t to_ = 0;
};

using SelectOption = BasicSelectOption<std::string>;
using NumericSelectOption = BasicSelectOption<std::uint64_t>;
using VisibleOption = BasicVisibleOption<std::string>;
using OptionMap = BasicOptionMap<std::string>;
using NumericOptionMap = BasicOptionMap<std::uint64_t>;
using SelectAction = BasicSelectAction<std::string>;
using NumericSelectAction = BasicSelectAction<std::uint64_t>;

}  // namespace tavik::design_system
