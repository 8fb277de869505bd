#include "platform/text/letter_case.hpp"

#include <utf8proc.h>

#include "platform/text/text.hpp"

namespace tavik::text {

bool is_upper(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LT;
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte);
      ++pos;
      continue;
    }
    const DecodedScalar d = decode_at(s, pos);
    if (!d.valid) {
      out.append(s.substr(pos, d.length));
      pos += d.length;
      continue;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.scalar))));
    pos += d.length;
  }
  return out;
}

}  // namespace tavik::text
