#pragma once
// HTML's named character references ("&eacute;" and the rest), as markdown text may hold them.

#include <optional>
#include <string_view>

namespace tavik::message {

// The text `&name;` stands for, given the name without "&" and ";"; none for a name HTML does not
// define (such a reference is left as written).
std::optional<std::string_view> named_character_reference(std::string_view name);

}  // namespace tavik::message
