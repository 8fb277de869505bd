#pragma once
// How one captured output text of a shell command (its standard output or standard error) is
// shaped for a display block: compact JSON lines pretty-printed when that says exactly the same
// thing, the text collapsed to its first wrapped lines unless the whole output is wanted, and
// the escape sequences that switch on underlining removed. Pure functions; unusable input
// passes through unchanged.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tools_shell {

// Texts longer than this are never searched for JSON lines.
inline constexpr std::size_t kJsonFormatMaxBytes = 10000;

// The text of one output block `width` columns wide; `verbose` shows the output whole.
std::string shape_output_text(std::string_view text, std::size_t width, bool verbose);

// Every line of `text` replaced by `format_json_line` (texts over the limit unchanged).
std::string format_json_lines(std::string_view text);

// `line` pretty-printed when it is one JSON value whose pretty form differs from it only in
// white space and "\/"; otherwise `line` unchanged.
std::string format_json_line(std::string_view line);

// `text` split at line feeds, each piece cut into runs of `wrap_width` scalars, every line
// trimmed at its end.
std::vector<std::string> wrap_lines(std::string_view text, std::size_t wrap_width);

// `text` without the CSI sequences that have a parameter of exactly "4".
std::string strip_underline_sequences(std::string_view text);

}  // namespace tavik::tools_shell
