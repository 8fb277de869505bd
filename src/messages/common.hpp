#pragma once
// Small text helpers shared by the message kind renderers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/style.hpp"
#include "term/text.hpp"

namespace tavik::messages::common {

// The text between the first "<name>" and the first "</name>" after it, unchanged; none when the
// opening tag is missing or no closing tag follows it.
std::optional<std::string> extract_tag(std::string_view text, std::string_view name);

// The text itself when it has at most `limit` characters, else its first limit − 1 characters
// and "…" (characters are Unicode scalar values).
std::string truncate_chars(std::string_view text, std::size_t limit);

// One line of one span per line of `text` (a carriage return before a line feed dropped, no empty
// line after a final line feed, none for an empty text).
std::vector<term::Line> text_lines(std::string_view text, const term::Style& style);

// " N lines " with N at least 1: the footer of a box of `count` body lines.
std::string lines_footer(std::size_t count);

}  // namespace tavik::messages::common
