#pragma once
// Unicode letter case: which scalars are capitals, lower-casing a text for search keys, and the
// full upper-case form of one scalar for labels.

#include <string>
#include <string_view>

namespace tavik::text {

// Whether the scalar is an upper-case or title-case letter (Unicode categories Lu and Lt).
bool is_upper(char32_t c);

// Whether the scalar is lower case (Unicode category Ll and the other lower-case letters:
// ordinal and modifier letters, small roman numerals, circled small letters).
bool is_lower(char32_t c);

// `s` with every scalar mapped to lower case (the full Unicode mapping: a capital sigma that ends
// a word becomes the final sigma, the dotted capital I becomes "i" and a combining dot); bytes
// that are not valid UTF-8 are kept as they are.
std::string to_lower(std::string_view s);

// The full upper-case mapping of one scalar as UTF-8: the letters whose capital is more than one
// scalar expand ("\u00df" gives "SS", "\ufb01" gives "FI"), every other scalar takes its simple
// mapping (itself when it has none).
std::string upper_full(char32_t c);

}  // namespace tavik::text
