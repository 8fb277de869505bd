#pragma once
// Closed vocabularies carried as words: every enumeration that travels in JSON, configuration or
// dialogs has one table that pairs each value with its wire spelling and its declared name.
//
// An enumeration joins by declaring `enum class E` whose underlying values are 0, 1, 2, ... in
// declaration order, and an ADL-visible `constexpr const EnumTable<E, N>& enum_table(E)` next to
// it. The generic functions below then give its spellings, parse words, and (see debug_text.hpp)
// its debug text. Matching is exact: case-sensitive, untrimmed, no folding; "Info" and "info "
// are not "info".
//
// A table may name a fallback value: a value that never matches a word itself but that tag
// readers choose for an unknown word instead of failing (the assistant content block's `Other`).

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavik::protocol {

template <class E>
struct EnumEntry {
  E value;
  std::string_view wire;      // the spelling on the wire and in files ("in_progress")
  std::string_view declared;  // the CamelCase name of the data model ("InProgress")
};

template <class E, std::size_t N>
struct EnumTable {
  static_assert(std::is_enum_v<E>);

  std::string_view type_name;  // declared name of the enumeration ("ToolCallStatus")
  std::array<EnumEntry<E>, N> entries;
  std::optional<EnumEntry<E>> fallback = std::nullopt;

  static constexpr std::size_t size() { return N; }

  // Whether entry i holds the value i (checked by a static_assert beside every table).
  constexpr bool well_formed() const {
    for (std::size_t i = 0; i < N; ++i) {
      if (static_cast<std::size_t>(entries[i].value) != i) return false;
      if (entries[i].wire.empty() || entries[i].declared.empty()) return false;
    }
    return !fallback || static_cast<std::size_t>(fallback->value) == N;
  }

  constexpr const EnumEntry<E>* entry(E value) const {
    const auto i = static_cast<std::size_t>(value);
    if (i < N) return &entries[i];
    if (fallback && fallback->value == value) return &*fallback;
    return nullptr;
  }

  // The wire spelling; empty for the fallback value, which has none.
  constexpr std::string_view wire_name(E value) const {
    const auto* e = entry(value);
    return e && static_cast<std::size_t>(value) < N ? e->wire : std::string_view{};
  }

  constexpr std::string_view declared_name(E value) const {
    const auto* e = entry(value);
    return e ? e->declared : std::string_view{};
  }

  // The value spelled exactly `word`; none for any other text (never the fallback).
  constexpr std::optional<E> parse(std::string_view word) const {
    for (const auto& e : entries) {
      if (e.wire == word) return e.value;
    }
    return std::nullopt;
  }

  // The value at declaration position `index` among the spelled values.
  constexpr std::optional<E> at(std::size_t index) const {
    if (index < N) return entries[index].value;
    return std::nullopt;
  }

  // The spellings in declaration order, as an error message lists them.
  constexpr std::array<std::string_view, N> wire_names() const {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = entries[i].wire;
    return names;
  }
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
  { enum_table(e).parse(std::string_view{}) } -> std::same_as<std::optional<E>>;
};

template <NamedEnum E>
constexpr const auto& table_of() {
  return enum_table(E{});
}

// The wire spelling of `value` (empty for a fallback value).
template <NamedEnum E>
constexpr std::string_view wire_name(E value) {
  return enum_table(value).wire_name(value);
}

// The declared CamelCase name of `value`.
template <NamedEnum E>
constexpr std::string_view declared_name(E value) {
  return enum_table(value).declared_name(value);
}

// The value spelled exactly `word`, or none.
template <NamedEnum E>
constexpr std::optional<E> parse_enum(std::string_view word) {
  return table_of<E>().parse(word);
}

// "unknown variant `{word}`, expected ..." with the accepted spellings in order, worded as the
// JSON reader words it, for words read outside JSON (command-line values, dialog entries).
std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> expected);

template <NamedEnum E>
std::string unknown_variant_message(std::string_view word) {
  const auto names = table_of<E>().wire_names();
  return unknown_variant_message(word, std::span<const std::string_view>(names));
}

}  // namespace tavik::protocol
