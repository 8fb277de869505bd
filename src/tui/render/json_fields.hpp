#pragma once
// Reading the loosely shaped maps a tool call carries: a member of an object (none for another
// value or a missing key) and a count (a JSON integer that is not negative; a fraction, an
// exponent, a sign or a string is no count).

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::tui::json_fields {

inline const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline const json::Value* member(const std::optional<json::Value>& map, std::string_view key) {
  return map ? member(*map, key) : nullptr;
}

inline std::optional<std::uint64_t> count(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return std::uint64_t(v->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace tavik::tui::json_fields
