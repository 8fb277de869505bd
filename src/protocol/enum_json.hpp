#pragma once
// JSON forms of the record enumerations.
//
// Writing: a value is its wire spelling as a JSON string; `to_json` lets nlohmann convert any
// named enumeration that way (without it nlohmann would silently write the number).
//
// Reading, with the JSON reader's error texts:
//   value enumeration  a string spelled exactly, or an object whose only key is the spelling and
//                      whose value is null (or, inside a buffered record, an empty object);
//                      never a number;
//   tag enumeration    the string of a tagged record's tag key; inside a buffered record also a
//                      non-negative integer that selects the kind at that position. A table with
//                      a fallback reads an unknown word or a number past its end as the fallback.

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"
#include "protocol/enum_table.hpp"

namespace tavik::protocol {

// Whether the value being read was first buffered whole as part of an enclosing record (content
// blocks inside a transcript row or a session update) or is read as it stands.
enum class Source : std::uint8_t { Direct, Buffered };

template <NamedEnum E>
void to_json(nlohmann::json& out, E value) {
  out = std::string(wire_name(value));
}

template <NamedEnum E>
void to_json(nlohmann::ordered_json& out, E value) {
  out = std::string(wire_name(value));
}

template <NamedEnum E>
nlohmann::json enum_to_json(E value) {
  return nlohmann::json(std::string(wire_name(value)));
}

// How the reader's error texts name a JSON value: "integer `3`", "floating point `2.5`",
// "boolean `true`", "string \"x\"", "null", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& value);

// "invalid type: <value>, expected <what>".
std::string invalid_type_message(const nlohmann::json& value, std::string_view expected);

namespace detail {

// The index a tag number selects, or none when the value is not a non-negative integer.
inline std::optional<std::uint64_t> tag_index(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace detail

template <NamedEnum E>
Result<E> read_value_enum(const nlohmann::json& value, Source source) {
  const auto& table = table_of<E>();
  if (value.is_string()) {
    const auto& word = value.get_ref<const std::string&>();
    if (auto parsed = table.parse(word)) return *parsed;
    return Error(unknown_variant_message<E>(word));
  }
  if (value.is_object()) {
    if (value.size() != 1) return Error("invalid value: map, expected map with a single key");
    const auto entry = value.cbegin();
    const std::string& word = entry.key();
    const nlohmann::json& unit = entry.value();
    const auto parsed = table.parse(word);
    if (!parsed) return Error(unknown_variant_message<E>(word));
    const bool empty_object = unit.is_object() && unit.empty();
    if (unit.is_null() || (source == Source::Buffered && empty_object)) return *parsed;
    return Error(invalid_type_message(unit, "unit"));
  }
  return Error(invalid_type_message(value, "string or map"));
}

template <NamedEnum E>
Result<E> read_tag(const nlohmann::json& value, Source source) {
  const auto& table = table_of<E>();
  if (value.is_string()) {
    const auto& word = value.get_ref<const std::string&>();
    if (auto parsed = table.parse(word)) return *parsed;
    if (table.fallback) return table.fallback->value;
    return Error(unknown_variant_message<E>(word));
  }
  if (source == Source::Buffered) {
    if (const auto index = detail::tag_index(value)) {
      if (*index < table.size()) return *table.at(static_cast<std::size_t>(*index));
      if (table.fallback) return table.fallback->value;
      return Error("invalid value: integer `" + std::to_string(*index) + "`, expected variant index 0 <= i < " +
                   std::to_string(table.size()));
    }
  }
  return Error(invalid_type_message(value, "variant identifier"));
}

}  // namespace tavik::protocol
