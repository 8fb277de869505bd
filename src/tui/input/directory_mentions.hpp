#pragma once
// Directories a prompt mentions with "@": each one the workspace index knows as a directory is
// listed (at most 200 entries, directories marked with a trailing separator) and the listing goes
// to the model after the prompt, while the transcript shows an attachment row for it. Mentions of
// files, of paths outside the workspace ("..", absolute) or of anything not indexed stay plain
// text.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "promptinput/prompt_submission.hpp"

namespace tavik::tui::input {

inline constexpr std::size_t kMaxListedEntries = 200;

// The words after each "@" that starts the text or follows white space, in order, repeats kept.
std::vector<std::string> collect_mention_tokens(std::string_view text);

// One mention per distinct indexed directory, in order of first mention. `is_indexed_dir` answers
// for workspace-relative "/"-separated paths.
std::vector<promptinput::DirectoryMention> expand_directory_mentions(
    const std::vector<std::string>& tokens, const std::filesystem::path& cwd,
    const std::function<bool(std::string_view)>& is_indexed_dir);

// "\n\nDirectory listing for <displayPath>:\n<content>" per mention. The model gets it right
// after the prompt's text, in the same text block.
std::string listing_block(const std::vector<promptinput::DirectoryMention>& mentions);

// Where the listing block that ends `text` begins, looked for from `from` on (what comes before
// it is the prompt, which may hold anything); npos when no listing block ends the text.
std::size_t listing_block_start(std::string_view text, std::size_t from = 0);

// The mentions a listing block was made of (display path and content; the full path is not in
// it); none when the text is not a listing block.
std::vector<promptinput::DirectoryMention> parse_listing_block(std::string_view block);

}  // namespace tavik::tui::input
