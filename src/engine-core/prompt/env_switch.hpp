#pragma once
// Boolean environment switches, read afresh on every call. A value that is unset or not valid
// UTF-8 counts as unset; values are trimmed and ASCII-lower-cased before they are compared.

#include <string_view>

namespace tavik::engine {

// On only for 1, on, yes or true.
bool env_switch_default_off(const char* name);
// Off only for 0, no, off or false (an unset or blank value leaves it on).
bool env_switch_default_on(const char* name);
// True when the text, trimmed and ASCII-lower-cased, is exactly 1, on, yes or true.
bool is_truthy_flag(std::string_view text);

}  // namespace tavik::engine
