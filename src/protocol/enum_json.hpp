#pragma once
// JSON forms of the record enumerations, on the typed-reader layer of platform/json.
//
// Writing: a value is its wire spelling as a JSON string; `to_json` lets nlohmann convert any
// named enumeration that way (without it nlohmann would silently write the number).
//
// Reading a value enumeration (`read_json`, found by argument-dependent lookup, so a record
// reader simply lists the field: `.required("status", out.status)`): a string spelled exactly,
// or an object whose only key is the spelling and whose value is null; inside a value already
// parsed (a buffered record) that value may also be an empty object. Never a number. A table
// with a fallback reads an unknown word as the fallback.
//
// Reading a tag enumeration (`read_tag_kind`): the string under a tagged record's tag key;
// where the record was buffered inside another one, also a non-negative integer selecting the
// kind at that position. A table with a fallback reads an unknown word or a number past its end
// as the fallback instead of failing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.hpp"
#include "protocol/enum_table.hpp"

namespace tavik::protocol {

template <NamedEnum E>
void to_json(nlohmann::json& out, E value) {
  out = std::string(wire_name(value));
}

template <NamedEnum E>
void to_json(nlohmann::ordered_json& out, E value) {
  out = std::string(wire_name(value));
}

template <NamedEnum E>
std::vector<std::string_view> wire_names_list() {
  const auto names = table_of<E>().wire_names();
  return {names.begin(), names.end()};
}

template <NamedEnum E>
json::ReadStatus read_json(const json::Node& n, E& out) {
  std::string word;
  std::size_t word_offset = json::kNoOffset;
  json::ReadStatus st = json::read_variant_name(n, word, word_offset);
  if (!st) return st;
  const auto& table = table_of<E>();
  std::optional<E> value = table.parse(word);
  if (!value && table.fallback) value = table.fallback->value;
  if (!value) return json::unknown_variant(word, wire_names_list<E>(), word_offset);
  // Read straight from text the payload of the object form must be null; the empty object is
  // only tolerated inside a value that was parsed first.
  if (n.has_positions() && n->is_object() && !n->begin().value().is_null()) {
    return json::invalid_type(n.child(n->begin().value()), "unit");
  }
  out = *value;
  return {};
}

// Whether a tag may be given as its position: only where the tagged record was buffered inside
// another record (content blocks of transcript rows, session updates, tool-call content).
enum class TagNumbers : std::uint8_t { Refused, Accepted };

// Reads the tag under `tag_key` of the object `n` as a kind of E. Fails, in the reader's words,
// on a value that is not an object ("invalid type: ..., expected <expecting>"), a missing tag
// ("missing field `type`"), a tag given twice in the source text ("duplicate field `type`"), a
// word outside the table ("unknown variant ..."), a number past the end ("invalid value: integer
// `9`, expected variant index 0 <= i < 3") and any other value ("..., expected variant
// identifier"); a table with a fallback takes the unknown word or number instead.
template <NamedEnum E>
json::ReadStatus read_tag_kind(const json::Node& n, std::string_view tag_key, std::string_view expecting,
                               TagNumbers numbers, E& out) {
  const json::Value& v = n.value();
  if (!v.is_object()) return json::invalid_type(n, expecting);
  if (const auto* keys = n.source_keys()) {
    int count = 0;
    for (const json::KeyPosition& k : *keys) count += k.key == tag_key;
    if (count > 1) return json::duplicate_field(tag_key);
  }
  const auto it = v.find(std::string(tag_key));
  if (it == v.end()) return json::missing_field(tag_key);
  const json::Node tag = n.child(*it).without_positions();
  const auto& table = table_of<E>();

  if (it->is_string()) {
    const auto& word = it->template get_ref<const std::string&>();
    if (auto value = table.parse(word)) {
      out = *value;
    } else if (table.fallback) {
      out = table.fallback->value;
    } else {
      return json::unknown_variant(word, wire_names_list<E>());
    }
    return {};
  }
  const bool index_form =
      numbers == TagNumbers::Accepted &&
      (it->is_number_unsigned() || (it->is_number_integer() && it->template get<std::int64_t>() >= 0));
  if (!index_form) return json::invalid_type(tag, "variant identifier");
  const auto index = it->template get<std::uint64_t>();
  if (index < table.size()) {
    out = *table.at(static_cast<std::size_t>(index));
  } else if (table.fallback) {
    out = table.fallback->value;
  } else {
    return json::invalid_value(tag, "variant index 0 <= i < " + std::to_string(table.size()));
  }
  return {};
}

}  // namespace tavik::protocol
