#pragma once
// Rules the file tools share: reading their JSON input, absolute paths, a sub-agent's file-access
// scope, metadata, the read-before-write check, and the commit of a new file text.
//
// Paths are used exactly as the model wrote them: no "~" or variable expansion, no resolution
// against the working directory, no canonical form. Linux paths compare byte for byte; "/" is the
// only separator and a backslash is an ordinary file-name byte.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "tool/tool.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tools_core {

// The word naming this implementation in "Unsupported non-text file in current ... slice" texts.
inline constexpr std::string_view kImplementationWord = "tavik";

// ". Examples: ..." that follows a rejected relative path in Write and Edit.
inline constexpr std::string_view kAbsolutePathExamples =
    ". Examples: C:\\Users\\name\\file.rs or F:/dev/project/file.rs on Windows; /home/name/file.rs on "
    "Linux/macOS.";

// ---- Input reading (each failure: InvalidInput, code 400) ----

// "<Tool> input must be an object".
std::optional<tool::ToolError> require_object(const json::Value& input, std::string_view tool);
// The string at `key`, or "<Tool> input requires a string `key`" (an empty string is accepted).
tool::ToolResult<std::string> require_string(const json::Value& input, std::string_view key, std::string_view tool);
// Absent or null: false; a boolean: its value; else "`key` must be a boolean when provided".
tool::ToolResult<bool> optional_bool(const json::Value& input, std::string_view key, std::string_view tool);
// The string at `key` when the input is an object holding one; else nullopt (no error).
std::optional<std::string> string_member(const json::Value& input, std::string_view key);

// ---- Paths ----

bool is_absolute_path(std::string_view path);
// The path text as the results give it: as written, a backslash kept as a byte of a name.
std::string display_path(std::string_view path);
// Whether `path` is `root` or lies below it (canonical forms when they exist, else lexical ones).
bool path_within_root(std::string_view path, std::string_view root);
// Where a write to `path` lands when a symbolic link on the way takes it out of `cwd`; else
// nothing. A link that stays inside `cwd`, or a `cwd` that is itself reached through a link, gives
// nothing; without a `cwd` any link that changes where the path leads counts.
std::optional<std::filesystem::path> link_target_outside(std::string_view path,
                                                         const std::optional<std::filesystem::path>& cwd);
// For a write's question: " (through a symbolic link: <target>)" with the target above, so the
// person approves the file that changes and not only the link's name; else nothing. A front end
// that draws the call's arguments rather than this message (the terminal interface) asks
// `link_target_outside` itself and shows the target on a line of its own.
std::string link_target_note(std::string_view path, const tool::ToolContext& context);
// "[`a`, `b`]".
std::string format_root_list(const std::vector<std::filesystem::path>& roots);
// Nothing when the context has no sub-agent scope or the path lies in an allowed root; else
// InvalidInput code 400 "Sub-agent file access `key` is limited to authorized roots ...".
std::optional<tool::ToolError> check_file_access_scope(std::string_view tool, const tool::ToolContext& context,
                                                       std::string_view path, std::string_view key);
// Whether the path lies in a memory directory of the context's working directory (the user's,
// the repository's or the legacy one); false without a working directory.
bool is_memory_path(std::string_view path, const tool::ToolContext& context);

// ---- Metadata ----

struct FileStat {
  bool exists = false;
  bool regular = false;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;  // 0 for times before 1970
};
// stat() following links. A missing file (also a missing parent) gives exists == false; any
// other failure is an error naming the path.
Result<FileStat> stat_path(std::string_view path);
Result<std::uint64_t> modified_time_ms(std::string_view path);

// ---- Read before write ----

enum class WritingTool { Write, Edit };
// Valid, or invalid with code 6 (not read, or only an injected view) or 7 (changed since read).
tool::ValidationResult check_read_before_write(WritingTool which, std::string_view path,
                                               const tool::ToolContext& context, bool old_string_nonempty);

// ---- Commit ----

struct CommitResult {
  std::optional<std::string> memory_notification;
};
// Creates missing parent directories, calls the pre-write hook (not for memory files), replaces
// the file whole (temporary file + rename: a crash never leaves it torn; an existing file keeps
// its mode and a symbolic link keeps pointing at it), then records the new read state.
tool::ToolResult<CommitResult> commit_file_write(std::string_view tool, std::string_view path, std::string_view text,
                                                 const tool::ToolContext& context);

}  // namespace tavik::tools_core
