#include "protocol/enum_table.hpp"

namespace tavik::protocol {

std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `";
  out += word;
  out += "`, ";
  const auto quoted = [&out](std::string_view name) {
    out += '`';
    out += name;
    out += '`';
  };
  switch (expected.size()) {
    case 0:
      out += "there are no variants";
      break;
    case 1:
      out += "expected ";
      quoted(expected[0]);
      break;
    case 2:
      out += "expected ";
      quoted(expected[0]);
      out += " or ";
      quoted(expected[1]);
      break;
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) out += ", ";
        quoted(expected[i]);
      }
      break;
  }
  return out;
}

}  // namespace tavik::protocol
