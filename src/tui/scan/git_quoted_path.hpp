#pragma once
// git writes a path that holds a double quote, a backslash or a control byte in C style: the
// whole path in double quotes, those bytes escaped ("a\\b.txt", "line\nbreak"). core.quotepath=false
// only spares the bytes of non-ASCII characters, so even then such a path comes back quoted.
// Taken as it stands, the line names a file that does not exist.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::tui::scan {

// The path git meant by `line`, when `line` is one C-style quoted path: an opening and a closing
// double quote with nothing after it, and only the escapes git writes in between (\a \b \t \n
// \v \f \r \" \\ and three octal digits). Anything else gives nothing.
std::optional<std::string> unquote_git_path(std::string_view line);

}  // namespace tavik::tui::scan
