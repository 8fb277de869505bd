/*
 * Creates or replaces one whole text file from the path and content of a tool call. Validation
 * parses the input, checks the target and then the read-before-write rule; the permission step
 * allows the write or asks; the call repeats the checks, commits the content and reports old and
 * new text. Refused input carries an error code, while a failed stat or read is an execution
 * failure. No step hands its findings to the next: each reads the input anew.
 */
#include "tools-core/write_tool.hpp"

#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"
#include "tools-core/file_common.hpp"

namespace tavik::tools_core {

using tool::ToolError;
using tool::ValidationResult;

namespace {

constexpr std::string_view kTool = "Write";

// The promise that an unread file is refused rests on check_read_before_write, so this text and
// that check must change together. The dash is spelled as UTF-8 bytes; a hex digit directly after
// the last escape would be taken as part of it.
constexpr std::string_view kDescription =
    "Writes a file to the local filesystem.\n"
    "\n"
    "Usage:\n"
    "- This tool will overwrite the existing file if there is one at the provided path.\n"
    "- If this is an existing file, you MUST use the Read tool first to read the file's contents. This tool will "
    "fail if you did not read the file first.\n"
    "- Prefer the Edit tool for modifying existing files \xE2\x80\x94 it only sends the diff. Only use this tool to "
    "create new files or for complete rewrites.\n"
    "- NEVER create documentation files (*.md) or README files unless explicitly requested by the User.\n"
    "- Only use emojis if the user explicitly requests it. Avoid writing emojis to files unless asked.";

// Owns both strings, so it does not depend on the JSON value it was parsed from.
struct WriteInput {
  std::string file_path;
  std::string content;
};

// The first problem wins: when both members are missing, only file_path is reported.
tool::ToolResult<WriteInput> parse_write_input(const json::Value& input) {
  if (auto e = require_object(input, kTool)) return *e;
  auto path = require_string(input, "file_path", kTool);
  if (!path.ok()) return std::move(path).error();
  auto content = require_string(input, "content", kTool);
  if (!content.ok()) return std::move(content).error();
  return WriteInput{std::move(path).value(), std::move(content).value()};
}

// Valid, an invalid outcome, or an execution failure.
tool::ToolResult<ValidationResult> validate_write_target(const WriteInput& in) {
  // Checked before the stat, because the system would resolve a relative path against the
  // process's own directory, which need not be the one the caller means.
  if (!is_absolute_path(in.file_path)) {
    return ValidationResult::invalid(
        400, "Write requires an absolute `file_path`, got: " + in.file_path + std::string(kAbsolutePathExamples));
  }
  auto st = stat_path(in.file_path);
  if (!st.ok()) return ToolError::execution_failed(std::string(kTool), st.error());
  // A missing path passes, since the tool may create it. A directory exists but is not regular, so
  // it is refused with code 2.
  if (st->exists && !st->regular) return ValidationResult::invalid(2, "Path is not a file: " + in.file_path);
  return ValidationResult::valid();
}

// A parse error is folded into the validation result, which leaves the outer error for a failed
// stat.
tool::ToolResult<ValidationResult> validate_all(const json::Value& input) {
  auto in = parse_write_input(input);
  if (!in.ok()) return ValidationResult::from_error(in.error());
  return validate_write_target(in.value());
}

}  // namespace

// Whether a final line feed adds a line is decided by split_lines, and numLines in the result
// follows it.
std::uint64_t count_lines(std::string_view text) { return text::split_lines(text).size(); }

std::string_view WriteTool::description() const { return kDescription; }

// Names and required members must agree with parse_write_input, which reads the same two strings.
// That parser does not look for extra members; only this schema rules them out.
json::Value WriteTool::input_schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"file_path", {{"type", "string"}, {"description", "The absolute path to the file to write"}}},
        {"content", {{"type", "string"}, {"description", "The content to write to the file"}}}}},
      {"required", {"file_path", "content"}},
      {"additionalProperties", false},
  };
}

async::Task<tool::ToolResult<ValidationResult>> WriteTool::validate_input(const json::Value& input) const {
  // Without a context there is no read state to check; validate_in_context adds it.
  co_return validate_all(input);
}

async::Task<tool::ToolResult<ValidationResult>> WriteTool::validate_in_context(const json::Value& input,
                                                                               const tool::ToolContext& context) const {
  // The read-before-write check runs here, ahead of the permission step, so that nobody is asked
  // to approve a write that is bound to be refused; `call` checks again in case the file changed
  // while the question was open.
  auto in = parse_write_input(input);
  if (!in.ok()) co_return ValidationResult::from_error(in.error());
  auto target = validate_write_target(in.value());
  // Both an outer error and an inner refusal leave here unchanged, so the read check sees only an
  // absolute path that is missing or a regular file.
  if (!target.ok() || !target.value().result) co_return target;
  co_return check_read_before_write(WritingTool::Write, in.value().file_path, context, false);
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> WriteTool::check_permissions(
    const json::Value& input, const tool::ToolContext& context) const {
  // Only the path is read here: the input, target and read-before-write checks have already run
  // in validation, before this step.
  const std::string path = string_member(input, "file_path").value_or("<unknown>");
  // Memory files are written without a question. Without a working directory in the context this
  // shortcut is not tried and the user is asked.
  if (context.cwd && is_memory_path(path, context)) co_return permissions::PermissionCheck::allow(input);
  co_return permissions::PermissionCheck::ask(input, "Write file", "Write wants to create or overwrite: " + path + link_target_note(path, context));
}

async::Task<tool::ToolCallOutcome> WriteTool::call(json::Value input, const tool::ToolContext& context) const {
  WriteInput in;
  {
    auto parsed = parse_write_input(input);
    if (!parsed.ok()) co_return std::move(parsed).error();
    in = std::move(parsed).value();
  }
  // The same test as in validation, but here a refusal has to become a tool error; its message and
  // code are carried over.
  auto target = validate_write_target(in);
  if (!target.ok()) co_return std::move(target).error();
  if (!target.value().result) {
    co_return ToolError::invalid_input(std::string(kTool), target.value().message.value_or("Write input is invalid"),
                                       target.value().error_code);
  }
  // Has to pass before anything is written, as the commit below replaces the old content.
  auto rbw = check_read_before_write(WritingTool::Write, in.file_path, context, false);
  if (!rbw.result) {
    co_return ToolError::invalid_input(std::string(kTool), rbw.message.value_or("Write precondition failed"),
                                       rbw.error_code);
  }
  // Read before the commit, because afterwards the old text the result reports would be gone.
  auto previous = fs::read_file_if_exists(std::filesystem::path(in.file_path));
  if (!previous.ok()) co_return ToolError::execution_failed(std::string(kTool), previous.error());
  // A file that does not exist has no previous value and skips this test. Old bytes that are not
  // UTF-8 are refused because they could not be returned as JSON text.
  if (previous.value() && !text::is_valid_utf8(*previous.value())) {
    co_return ToolError::invalid_input(
        std::string(kTool),
        "Unsupported non-text file in current " + std::string(kImplementationWord) + " Write slice: " + in.file_path,
        3);
  }
  auto committed = commit_file_write(kTool, in.file_path, in.content, context);
  if (!committed.ok()) co_return std::move(committed).error();

  json::Value result = json::Value::object();
  result["content"] = in.content;
  result["filePath"] = display_path(in.file_path);
  // The member is left out, not set to null, when there is no notification.
  if (committed.value().memory_notification) result["memoryNotification"] = *committed.value().memory_notification;
  result["newString"] = in.content;
  result["numLines"] = count_lines(in.content);
  // A new file and an existing empty one both give an empty oldString; originalFile tells them
  // apart. Replacing "a" with "b" gives "a" in both and type "update", while a new file gives "",
  // null and "create".
  result["oldString"] = previous.value() ? *previous.value() : std::string();
  result["originalFile"] = previous.value() ? json::Value(*previous.value()) : json::Value(nullptr);
  result["type"] = previous.value() ? "update" : "create";
  co_return result;
}

}  // namespace tavik::tools_core
