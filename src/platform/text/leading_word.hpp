#pragma once
// The word a line starts with: everything up to the first white-space character (Unicode white
// space, not only ASCII), so `/name args` and `/name\u00a0args` both yield `name` after the slash.

#include <string_view>

namespace tavik::text {

// The leading run of `s` that holds no white space; empty when `s` starts with white space.
std::string_view leading_word(std::string_view s);

}  // namespace tavik::text
