/*
 * Words a type error in two steps: the offending value is described by its type, with the content
 * of booleans, numbers and strings, then joined to what was expected. The number 7 where "unit" is
 * expected gives "invalid type: integer `7`, expected unit".
 */
#include "protocol/enum_json.hpp"

#include <string>

#include "protocol/debug_text.hpp"

namespace tavik::protocol {

std::string describe_unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Kept apart from the signed case so that values above the int64 maximum print unchanged.
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + to_debug_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      // The debug form adds the quotes and escapes line breaks, so the message stays on one line.
      return "string " + to_debug_text(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
  }
  return "null";
}

std::string invalid_type_message(const nlohmann::json& value, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe_unexpected(value);
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace tavik::protocol
