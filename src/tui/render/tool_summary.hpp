#pragma once
// One-line summaries of a tool call's input, as shown next to the tool's name: the per-tool key
// values ("a.rs", "pattern, path"), the generic "key=value, ..." line, and labelled argument
// lines of a deferred call. Pure text: callers style and wrap.
//
// A value is shown unless it is null, a boolean, an empty string or a number equal to zero;
// absent keys and values not shown are alike everywhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::tui {

namespace tool_helpers {

bool is_shown(const json::Value& v);
// A string with each line feed and carriage return made a space; any other value as compact JSON.
std::string single_line_text(const json::Value& v);
std::optional<std::string> field_text(const json::Value& map, std::string_view key);
// The text, or "…" and its last 39 characters when it has more than 40.
std::string keep_tail(std::string_view text);
std::string shorten_field_value(std::string_view key, std::string_view text);
// "key=value" pieces, longest value first, within a budget of 200 characters ("…" marks the cut).
std::string fields_summary(const json::Value& map);
// Whether `fields_summary` of the value has anything to say.
bool says_anything(const json::Value& map);

// The summary of a live or finished call's input (the header side).
std::string tool_args_summary(std::string_view name, const json::Value& input);
// The summary of a transcript tool-use block's input object.
std::string block_args_summary(std::string_view name, const json::Value& input);

}  // namespace tool_helpers

namespace transcript {
// "File Path: x" lines of a deferred call's "arguments", sorted by key; none when nothing is shown.
std::optional<std::string> argument_lines(const json::Value& input);
}  // namespace transcript

}  // namespace tavik::tui
