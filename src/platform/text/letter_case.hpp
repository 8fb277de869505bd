#pragma once
// Unicode letter case for search keys: which scalars are capitals, and lower-casing a text.

#include <string>
#include <string_view>

namespace tavik::text {

// Whether the scalar is an upper-case or title-case letter (Unicode categories Lu and Lt).
bool is_upper(char32_t c);

// `s` with every scalar mapped to lower case (Unicode simple case mapping); bytes that are not
// valid UTF-8 are kept as they are.
std::string to_lower(std::string_view s);

}  // namespace tavik::text
