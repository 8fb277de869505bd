#pragma once
// The front-matter reader of memory files, instruction files and rules: a block of
// `key: value` lines between "---" delimiters at the top of a Markdown document, then the body.
//
//   ---
//   name: 'Style rule'
//   paths: [src/{a,b}/**, lib]
//   ---
//   Body text...
//
// It is a small line reader, not YAML: only `key: value` lines and the list of `paths` (block
// items "- x" or one inline "[a, b]") are recognised; anything else in the block is dropped
// without error. A document whose block is not closed has no front matter at all.
//
// `normalize_path_globs` turns the `paths` entries into the patterns a rule applies to: comma
// pieces, brace groups expanded, trailing "/**" removed; none means "applies everywhere".

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik::memory {

struct Frontmatter {
  std::vector<std::string> paths;                       // raw `paths` entries, unquoted, in order
  std::unordered_map<std::string, std::string> fields;  // every other key; the last line wins
  std::string body;                                     // text after the block (all of it without one)
};

namespace frontmatter {

Frontmatter split_frontmatter(std::string_view text);

// The effective glob list; none when no usable pattern remains or every one is "**".
std::optional<std::vector<std::string>> normalize_path_globs(const std::vector<std::string>& paths);

// Double quotes with \\ \n \r \t \" escapes, or single quotes with '' for one quote; anything
// else unchanged.
std::string unquote_scalar(std::string_view text);

// Split at commas outside braces; always at least one piece; pieces are not trimmed.
std::vector<std::string_view> split_top_level_commas(std::string_view text);

// Every expansion of the pattern's brace groups, in order; an unbalanced "{" stays literal.
std::vector<std::string> expand_braces(std::string_view pattern);

}  // namespace frontmatter
}  // namespace tavik::memory
