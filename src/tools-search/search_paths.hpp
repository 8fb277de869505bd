#pragma once
// What Glob and Grep share about places: the directory a call works in, the root it searches,
// the walk they both use, and the text under which a found file is shown to the model.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tool/tool.hpp"
#include "tool/tool_context.hpp"
#include "walk/walker.hpp"

namespace tavik::tools_search {

// The context's working directory, else the process's; an unreadable one fails the call with an
// execution-failed error naming `tool`.
tool::ToolResult<std::string> call_working_dir(std::string_view tool, const tool::ToolContext& context);

// An absolute `path` as given; a relative one joined onto `cwd`; no path: `cwd`. Nothing is
// normalised and no link is resolved.
std::string search_root(const std::optional<std::string>& path, const std::string& cwd);

// The walk both tools use: hidden names walked, ignore files honoured, version-control
// directories dropped, links not followed. `max_file_size` only for Grep.
walk::WalkOptions search_walk_options(std::optional<std::uint64_t> max_file_size = std::nullopt);

// Whether `path` is `prefix` or lies below it, component by component.
bool has_path_prefix(std::string_view path, std::string_view prefix);

// `found` relative to the working directory when it lies below it, else relative to the root when
// it lies below that, else whole; invalid UTF-8 replaced, backslashes turned into slashes.
std::string search_display_path(std::string_view found, std::string_view cwd, std::string_view root);

// Path order, component by component, each component by its bytes ("a/b" sorts before "a-b").
bool path_less(std::string_view a, std::string_view b);

// The root's kind, following links.
enum class RootKind { Missing, Directory, File, Other };
struct RootState {
  RootKind kind = RootKind::Missing;
  std::optional<std::string> error;  // the system's text when the metadata could not be read
};
RootState inspect_root(const std::string& root);

// Checks a call's `path` before it runs, the scope first: a sub-agent told "does not exist" or
// "not a directory" for a path outside its folders would learn what lies there. `check_root`
// is the tool's own test of the root it would search.
using RootCheck = std::function<std::optional<tool::ToolResult<tool::ValidationResult>>(const std::string&)>;
tool::ToolResult<tool::ValidationResult> validate_search_path(std::string_view tool,
                                                              const std::optional<std::string>& path,
                                                              const tool::ToolContext& context,
                                                              const RootCheck& check_root);

}  // namespace tavik::tools_search
