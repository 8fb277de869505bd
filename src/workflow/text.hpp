#pragma once
// One-line summaries and Mermaid labels of script text, shared by progress records, the launch
// review and the audit report. Characters are Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::workflow_text {

// Every run of white space replaced by one space, none at either end.
std::string collapse_whitespace(std::string_view text);

// The text when it has at most `max_chars` characters, else its first `max_chars` and "...".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

// Safe between the double quotes of a Mermaid node label: backslashes doubled, double quotes
// escaped, line feeds as spaces.
std::string escape_mermaid_label(std::string_view text);

}  // namespace tavik::workflow_text
