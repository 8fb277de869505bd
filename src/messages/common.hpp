#pragma once
// Small text helpers shared by the message kind renderers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messages/node_styles.hpp"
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

// The pieces of `text` between line feeds that hold more than white space, each without its
// trailing white space (a carriage return included); leading white space stays.
std::vector<std::string> nonblank_lines(std::string_view text);

// The detail part of an activity summary: the note in `muted` when there is one, then an unstyled
// line per text, then an unstyled "key: value" line per pair.
std::vector<term::Line> activity_detail_lines(const std::optional<std::string>& note,
                                              const std::vector<std::string>& texts,
                                              const std::vector<std::pair<std::string, std::string>>& pairs,
                                              const NodeStyles& styles);

// " N lines " with N at least 1: the footer of a box of `count` body lines.
std::string lines_footer(std::size_t count);

// "Ctrl+O to expand" (the key named in the platform's style): the expand hint of memory recalls,
// hook runs, thinking blocks and API error notices, worded as every other key hint is.
std::string expand_hint_text();

}  // namespace tavik::messages::common
