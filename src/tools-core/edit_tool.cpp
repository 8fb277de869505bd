#include "tools-core/edit_tool.hpp"

#include <algorithm>

#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"
#include "tools-core/file_common.hpp"

namespace tavik::tools_core {

using tool::ToolError;
using tool::ValidationResult;

namespace {

constexpr std::string_view kTool = "Edit";

constexpr std::string_view kDescription =
    "Performs exact string replacements in files.\n"
    "\n"
    "Usage:\n"
    "- You must use your `Read` tool at least once in the conversation before editing. This tool will error if you "
    "attempt an edit without reading the file.\n"
    "- When editing text from Read tool output, ensure you preserve the exact indentation (tabs/spaces) as it "
    "appears AFTER the line number prefix. The line number prefix format is: line number + tab. Everything after "
    "that tab is the actual file content to match. Never include any part of the line number prefix in the "
    "old_string or new_string.\n"
    "- ALWAYS prefer editing existing files in the codebase. NEVER write new files unless explicitly required.\n"
    "- Only use emojis if the user explicitly requests it. Avoid adding emojis to files unless asked.\n"
    "- The edit will FAIL if `old_string` is not unique in the file. Either provide a larger string with more "
    "surrounding context to make it unique or use `replace_all` to change every instance of `old_string`.\n"
    "- Use `replace_all` for replacing and renaming strings across the file. This parameter is useful if you want "
    "to rename a variable for instance.";

struct EditInput {
  std::string file_path;
  std::string old_string;
  std::string new_string;
  bool replace_all = false;
};

tool::ToolResult<EditInput> parse_edit_input(const json::Value& input) {
  if (auto e = require_object(input, kTool)) return *e;
  EditInput out;
  for (auto [key, field] : {std::pair{"file_path", &out.file_path}, std::pair{"old_string", &out.old_string},
                            std::pair{"new_string", &out.new_string}}) {
    auto value = require_string(input, key, kTool);
    if (!value.ok()) return std::move(value).error();
    *field = std::move(value).value();
  }
  auto all = optional_bool(input, "replace_all", kTool);
  if (!all.ok()) return std::move(all).error();
  out.replace_all = all.value();
  return out;
}

tool::ToolResult<ValidationResult> validate_edit_target(const EditInput& in) {
  if (!is_absolute_path(in.file_path)) {
    return ValidationResult::invalid(
        400, "Edit requires an absolute `file_path`, got: " + in.file_path + std::string(kAbsolutePathExamples));
  }
  if (in.old_string == in.new_string) {
    return ValidationResult::invalid(3, "No changes to make: `old_string` and `new_string` are identical");
  }
  auto st = stat_path(in.file_path);
  if (!st.ok()) return ToolError::execution_failed(std::string(kTool), st.error());
  if (!st->exists) {
    if (!in.old_string.empty()) return ValidationResult::invalid(1, "File does not exist: " + in.file_path);
    return ValidationResult::valid();
  }
  if (!st->regular) return ValidationResult::invalid(2, "Path is not a file: " + in.file_path);
  return ValidationResult::valid();
}

tool::ToolResult<ValidationResult> validate_all(const json::Value& input, const tool::ToolContext* context) {
  auto in = parse_edit_input(input);
  if (!in.ok()) return ValidationResult::from_error(in.error());
  auto target = validate_edit_target(in.value());
  if (!target.ok() || !target.value().result) return target;
  if (context) {
    auto rbw =
        check_read_before_write(WritingTool::Edit, in.value().file_path, *context, !in.value().old_string.empty());
    if (!rbw.result) return rbw;
  }
  return ValidationResult::valid();
}

ToolError invalid(const ValidationResult& v, std::string_view fallback) {
  return ToolError::invalid_input(std::string(kTool), v.message.value_or(std::string(fallback)), v.error_code);
}

// Non-overlapping occurrences from the start; an empty needle matches at every character
// boundary.
std::uint64_t count_occurrences(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return text::scalar_count(haystack) + 1;
  std::uint64_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string replace_occurrences(std::string_view haystack, std::string_view needle, std::string_view replacement,
                                bool all) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, from)) {
    out.append(haystack.substr(from, at - from));
    out.append(replacement);
    from = at + needle.size();
    if (!all) break;
  }
  out.append(haystack.substr(from));
  return out;
}

}  // namespace

std::string normalize_line_endings(std::string_view text, LineEnding ending) {
  // Whole runs are copied between the breaks: this runs over every string of an edit on a
  // CRLF file.
  std::string lf;
  lf.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", from)) {
    lf.append(text.substr(from, at - from));
    from = at + 1;  // the "\n" starts the next run
  }
  lf.append(text.substr(from));
  if (ending == LineEnding::Lf) return lf;
  std::string crlf;
  crlf.reserve(lf.size() + static_cast<std::size_t>(std::count(lf.begin(), lf.end(), '\n')));
  from = 0;
  for (std::size_t at = lf.find('\n'); at != std::string::npos; at = lf.find('\n', from)) {
    crlf.append(lf, from, at - from);
    crlf.append("\r\n");
    from = at + 1;
  }
  crlf.append(lf, from, std::string::npos);
  return crlf;
}

std::string_view EditTool::description() const { return kDescription; }

json::Value EditTool::input_schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"file_path", {{"type", "string"}}},
        {"old_string", {{"type", "string"}}},
        {"new_string", {{"type", "string"}}},
        {"replace_all", {{"type", "boolean"}}}}},
      {"required", {"file_path", "old_string", "new_string"}},
      {"additionalProperties", false},
  };
}

async::Task<tool::ToolResult<ValidationResult>> EditTool::validate_input(const json::Value& input) const {
  co_return validate_all(input, nullptr);
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> EditTool::check_permissions(
    const json::Value& input, const tool::ToolContext& context) const {
  // As in Write: no question for an edit the read-before-write check is bound to refuse.
  auto checked = validate_all(input, &context);
  if (!checked.ok()) co_return std::move(checked).error();
  if (!checked.value().result) co_return invalid(checked.value(), "Edit input is invalid");
  const std::string path = string_member(input, "file_path").value_or("<unknown>");
  if (context.cwd && is_memory_path(path, context)) co_return permissions::PermissionCheck::allow(input);
  co_return permissions::PermissionCheck::ask(input, "Edit file", "Edit wants to modify: " + path + link_target_note(path, context));
}

async::Task<tool::ToolCallOutcome> EditTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_edit_input(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  const EditInput in = std::move(parsed).value();

  auto target = validate_edit_target(in);
  if (!target.ok()) co_return std::move(target).error();
  if (!target.value().result) co_return invalid(target.value(), "Edit input is invalid");
  auto rbw = check_read_before_write(WritingTool::Edit, in.file_path, context, !in.old_string.empty());
  if (!rbw.result) co_return invalid(rbw, "Edit precondition failed");

  auto bytes = fs::read_file_if_exists(std::filesystem::path(in.file_path));
  if (!bytes.ok()) co_return ToolError::execution_failed(std::string(kTool), bytes.error());

  std::string new_text;
  std::optional<std::string> previous;
  std::uint64_t replacements = 1;
  if (!bytes.value()) {
    if (!in.old_string.empty()) {
      co_return ToolError::invalid_input(
          std::string(kTool),
          "File does not exist: " + in.file_path + ". Use empty `old_string` only when creating a new file via Edit.",
          1);
    }
    new_text = in.new_string;
  } else {
    previous = std::move(*bytes.value());
    if (!text::is_valid_utf8(*previous)) {
      co_return ToolError::invalid_input(
          std::string(kTool),
          "Unsupported non-text file in current " + std::string(kImplementationWord) + " Edit slice: " + in.file_path,
          8);
    }
    const LineEnding ending = previous->find("\r\n") != std::string::npos ? LineEnding::CrLf : LineEnding::Lf;
    const std::string old_s = normalize_line_endings(in.old_string, ending);
    const std::string new_s = normalize_line_endings(in.new_string, ending);
    if (old_s.empty() && !previous->empty()) {
      // An empty `old_string` would match before every character; it is meant for creating files.
      co_return ToolError::invalid_input(
          std::string(kTool),
          "`old_string` is empty but " + in.file_path +
              " is not; give the exact text to replace (an empty `old_string` only creates a new file or fills an "
              "empty one)",
          400);
    }
    const std::uint64_t count = count_occurrences(*previous, old_s);
    if (count == 0) {
      co_return ToolError::invalid_input(std::string(kTool), "`old_string` was not found in " + in.file_path, 4);
    }
    if (count > 1 && !in.replace_all) {
      co_return ToolError::invalid_input(std::string(kTool),
                                         "`old_string` matched " + std::to_string(count) +
                                             " times; set `replace_all` to true to replace every occurrence",
                                         5);
    }
    new_text = old_s.empty() ? new_s : replace_occurrences(*previous, old_s, new_s, in.replace_all);
    replacements = in.replace_all ? count : 1;
  }

  auto committed = commit_file_write(kTool, in.file_path, new_text, context);
  if (!committed.ok()) co_return std::move(committed).error();

  json::Value result = json::Value::object();
  result["content"] = new_text;
  result["filePath"] = display_path(in.file_path);
  if (committed.value().memory_notification) result["memoryNotification"] = *committed.value().memory_notification;
  result["newString"] = in.new_string;
  result["oldString"] = in.old_string;
  result["originalFile"] = previous ? json::Value(*previous) : json::Value(nullptr);
  result["replacements"] = replacements;
  result["type"] = previous ? "update" : "create";
  co_return result;
}

}  // namespace tavik::tools_core
