/*
 * Builds the JSON reader's own unknown-variant error and keeps just its message, so the wording
 * lives in one place.
 */
#include "protocol/enum_table.hpp"

#include <vector>

#include "platform/json/reader.hpp"

namespace tavik::protocol {

std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> expected) {
  return json::unknown_variant(word, std::vector<std::string_view>(expected.begin(), expected.end())).message();
}

}  // namespace tavik::protocol
