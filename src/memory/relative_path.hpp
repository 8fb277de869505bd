#pragma once
// The short display form of a changed memory file ("./TAVIK.md", "~/notes/x.md") and the notice
// a tool result carries when it changed memory.

#include <string>
#include <string_view>
#include <vector>

namespace tavik::memory::relative_path {

// Home form ("~" + rest when `path` starts with `home`), working-directory form ("./" + rest),
// the shorter one (home on a tie); `path` unchanged when neither applies.
std::string format_relative_display(std::string_view path, std::string_view home, std::string_view cwd);
std::vector<std::string_view> split_components(std::string_view text);
// "Memory updated in <display> · /memory to edit".
std::string memory_updated_notice(std::string_view path, std::string_view home, std::string_view cwd);
// The home directory the notice is relative to: HOME when valid UTF-8; else "".
std::string home_text();

}  // namespace tavik::memory::relative_path
