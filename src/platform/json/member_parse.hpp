#pragma once
// Reading a few members of a large object without building the rest: a transcript line is an
// object of which loading a session needs four short strings, while the message it carries is
// most of its bytes. Building that message as a tree of values only to drop it cost most of a
// long session's load.
//
// The whole text is still checked exactly as `parse` checks it (same limits, same errors with the
// same positions): a text this refuses, `parse` refuses, and the other way round. Only the values
// that are not kept are never built.

#include <initializer_list>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::json {

// Parses `text` as `parse` does. When the value is an object, the result holds only its members
// whose key is one of `keep` (a key given twice keeps its last value); any other value is given
// whole.
Result<Value> parse_members(std::string_view text, std::initializer_list<std::string_view> keep);

}  // namespace tavik::json
