#pragma once
// Keyword highlighting of one code-block line. No grammar: a left-to-right scan for comments,
// quoted strings, numbers and words, with the block's language choosing the comment markers and
// the keyword list. The spans' contents joined give the line back unchanged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/style.hpp"
#include "term/text.hpp"

namespace tavik::message::markdown_render {

std::vector<term::Span> highlight_code_line(std::string_view line, const std::optional<std::string>& language,
                                            const term::Style& base);
// Trimmed; empty is none; "python" in any case is "py"; anything else unchanged.
std::optional<std::string> normalize_language(const std::optional<std::string>& language);
// Appends a token, merged into the last span when the styles are equal.
void push_merged_span(std::vector<term::Span>& spans, std::string_view text, const term::Style& style);

}  // namespace tavik::message::markdown_render
