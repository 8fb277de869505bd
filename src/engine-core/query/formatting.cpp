/*
 * Turns a tool's JSON output into the content of its tool-result block, and a tool's JSON input
 * into a short line for display. format_tool_result picks a shaper by tool name; a shaper that
 * lacks the members it needs hands the whole output to generic, which dumps it as compact JSON and
 * caps it. The summary half works the same way: tool_input_summary picks a rule by name and falls
 * back to the bare tool name when the expected member is absent or not a string. The functions
 * keep no state between calls, and they share the small readers at the top, which treat a missing
 * member and one of the wrong type alike.
 */
#include "engine-core/query/formatting.hpp"

#include <cstdio>

#include "engine-core/permission/channel_broker.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::formatting {

namespace {

// Bytes that are not UTF-8 (a command that printed binary, a file in another encoding) become
// U+FFFD rather than failing the whole dump: an empty text would drop every other byte of the
// output too, and the model would answer from a tool result that says nothing.
std::string compact(const json::Value& value) {
  try {
    return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

// A JSON number holding a non-negative integer.
std::optional<std::uint64_t> unsigned_number(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The library stores a non-negative number as signed when it was built from a signed integer, so
  // both kinds must be tried. A signed 5 is accepted by the second test; -1 and 3.0 give nothing.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// Returns a copy, so callers may move the result into a block without touching the output it came
// from.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The pointer refers into `object`, so it holds only while that value lives and is not changed.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Moves `cut` back to the start of a UTF-8 character.
std::size_t char_boundary_at_or_before(std::string_view text, std::size_t cut) {
  // Returning here also keeps text[cut] in range below. Continuation bytes have the form 10xxxxxx,
  // so the loop steps back over them: in "aé" (61 C3 A9) a cut at 2 lands on A9 and moves to 1,
  // which drops the whole é rather than half of it.
  if (cut >= text.size()) return text.size();
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// The cap works on the dumped text, so an output above it reaches the model as JSON that stops
// partway, followed by the notice.
api::ToolResultContent generic(const json::Value& output) { return cap_tool_result_text(compact(output)); }

// Gives two blocks, a line naming the file and then the document itself. The base64 data goes into
// its block without passing the cap, since a shortened encoding would not decode to the same file.
// Without that data the output is shown as plain JSON.
api::ToolResultContent read_pdf(const json::Value& output) {
  const json::Value* file = member(output, "file");
  if (!file || !file->is_object() || file->empty()) return generic(output);
  auto data = string_member(*file, "base64");
  if (!data) return generic(output);
  std::string path = string_member(*file, "filePath").value_or("<unknown>");
  std::string size = size_text(unsigned_number(*file, "originalSize").value_or(0));
  std::vector<api::ToolResultContentBlock> blocks;
  blocks.emplace_back(api::tool_result::Text{"PDF file read: " + path + " (" + size + ")"});
  blocks.emplace_back(api::tool_result::Document{api::MediaSource::base64("application/pdf", std::move(*data))});
  return blocks;
}

// Gives the picture alone, with no text block naming the file. The media type is the "type" inside
// "file", not the top-level "type" that format_tool_result tested.
api::ToolResultContent read_image(const json::Value& output) {
  const json::Value* file = member(output, "file");
  if (!file || !file->is_object() || file->empty()) return generic(output);
  auto data = string_member(*file, "base64");
  if (!data) return generic(output);
  std::vector<api::ToolResultContentBlock> blocks;
  blocks.emplace_back(api::tool_result::Image{
      api::MediaSource::base64(string_member(*file, "type").value_or("image/png"), std::move(*data))});
  return blocks;
}

// One text block, then one image per page that carries data. An empty "file" object is accepted
// here, unlike in the two readers above, and reads as 0 page(s) from <unknown> (0 bytes).
api::ToolResultContent read_parts(const json::Value& output) {
  const json::Value* file = member(output, "file");
  if (!file || !file->is_object()) return generic(output);
  std::string path = string_member(*file, "filePath").value_or("<unknown>");
  std::string size = size_text(unsigned_number(*file, "originalSize").value_or(0));
  // The number in the text is the tool's own count, not the number of images added below; a page
  // without a base64 string is skipped and does not lower it.
  std::uint64_t count = unsigned_number(*file, "count").value_or(0);
  std::vector<api::ToolResultContentBlock> blocks;
  blocks.emplace_back(api::tool_result::Text{"PDF pages extracted: " + std::to_string(count) + " page(s) from " + path +
                                             " (" + size + ")"});
  if (const json::Value* pages = member(*file, "pages"); pages && pages->is_array()) {
    for (const auto& page : *pages) {
      auto data = string_member(page, "base64");
      if (!data) continue;
      blocks.emplace_back(api::tool_result::Image{
          api::MediaSource::base64(string_member(page, "type").value_or("image/jpeg"), std::move(*data))});
    }
  }
  return blocks;
}

std::string write_confirmation(const json::Value& output) {
  std::string path = string_member(output, "filePath").value_or("<unknown>");
  auto lines = unsigned_number(output, "numLines");
  // A missing type compares unequal to "create", so it gets the "written" wording. With filePath
  // /a, type create and numLines 3 the text is "The file /a has been created successfully. (3
  // lines)".
  bool created = string_member(output, "type") == std::optional<std::string>("create");
  std::string text =
      "The file " + path + (created ? " has been created successfully." : " has been written successfully.");
  if (lines) text += " (" + std::to_string(*lines) + " lines)";
  return text;
}

std::string edit_confirmation(const json::Value& output) {
  std::string path = string_member(output, "filePath").value_or("<unknown>");
  auto replacements = unsigned_number(output, "replacements");
  // Only a count of two or more is worth naming; one, zero or no count gives the plain sentence.
  if (replacements && *replacements > 1) {
    return "The file " + path + " has been updated. All " + std::to_string(*replacements) +
           " occurrences were successfully replaced.";
  }
  return "The file " + path + " has been updated successfully.";
}

// Builds one `"question" = "answer"` pair. The question's text is also the key under which its
// annotations are looked up, so the two must match exactly. The answer "red" to "Color?" with the
// notes "dark" gives `"Color?" = "red" user notes: dark`. An answer that is not a string, such as
// a list of choices, is written as JSON.
std::string next_answer_entry(const std::string& question, const json::Value& answer, const json::Value& output) {
  std::string answer_text = answer.is_string() ? answer.get<std::string>() : compact(answer);
  std::string entry = "\"" + question + "\" = \"" + answer_text + "\"";
  const json::Value* annotations = member(output, "annotations");
  if (annotations && annotations->is_object() && !annotations->empty()) {
    const json::Value* note = member(*annotations, question);
    if (note && note->is_object()) {
      if (auto preview = string_member(*note, "preview"); preview && !preview->empty()) {
        entry += " selected preview:\n" + *preview;
      }
      if (auto notes = string_member(*note, "notes"); notes && !notes->empty()) entry += " user notes: " + *notes;
    }
  }
  return entry;
}

std::string answers_sentence(const json::Value& output) {
  std::string joined;
  const json::Value* answers = member(output, "answers");
  if (answers && answers->is_object()) {
    for (auto it = answers->begin(); it != answers->end(); ++it) {
      // The separator goes before every entry but the first, so the sentence has no trailing
      // comma.
      if (!joined.empty()) joined += ", ";
      joined += next_answer_entry(it.key(), it.value(), output);
    }
  }
  return "User has answered your questions: " + joined + ". You can now continue with the user's answers in mind.";
}

}  // namespace

std::string cap_tool_result_text(std::string text) {
  if (text.size() <= kToolResultCap) return text;
  // The notice is added after the cut, so a shortened result is somewhat longer than the cap. Code
  // that needs a hard limit must leave room for it. A text of exactly 100000 bytes is returned
  // whole.
  std::size_t cut = char_boundary_at_or_before(text, kToolResultCap);
  std::string out = text.substr(0, cut);
  out += "\n\n[... truncated \xE2\x80\x94 tool result was " + std::to_string(text.size()) + " chars, capped at " +
         std::to_string(kToolResultCap) + " to fit context window]";
  return out;
}

// Names that share a branch are two names for the same output shape. A Read whose type is missing
// or is none of the three goes out as JSON.
api::ToolResultContent format_tool_result(std::string_view tool_name, const json::Value& output) {
  if (tool_name == "Read") {
    auto type = string_member(output, "type");
    if (type == std::optional<std::string>("pdf")) return read_pdf(output);
    if (type == std::optional<std::string>("image")) return read_image(output);
    if (type == std::optional<std::string>("parts")) return read_parts(output);
    return generic(output);
  }
  if (tool_name == "Write" || tool_name == "FileWriteTool") return write_confirmation(output);
  if (tool_name == "Edit" || tool_name == "FileEditTool") return edit_confirmation(output);
  if (tool_name == "Skill") {
    // The prompt is sent as bare text; dumped as JSON, its line breaks and quotes would reach the
    // model escaped.
    if (auto prompt = string_member(output, "prompt")) return cap_tool_result_text(std::move(*prompt));
    return generic(output);
  }
  if (tool_name == "AskUserQuestion") return answers_sentence(output);
  if (tool_name == "Workflow" || tool_name == "RunWorkflow") {
    if (output.is_object() && output.contains("workflowProgress")) {
      // The output is const, so the member is removed from a copy. It has to go before the dump,
      // or the progress data would use up the cap ahead of the actual result.
      json::Value copy = output;
      copy.erase("workflowProgress");
      return generic(copy);
    }
    return generic(output);
  }
  return generic(output);
}

void append_approval_note(api::ToolResultContent& content, const std::optional<std::string>& note) {
  if (!note) return;
  // `trimmed` is a view into the note, so it is copied into `line` before anything is moved.
  std::string_view trimmed = text::trim(*note);
  if (trimmed.empty()) return;
  std::string line = "*User note after approving this tool call: " + std::string(trimmed);
  // Content is either a list of blocks or one string. A list gets the note as a block of its own;
  // a string gets it after a blank line, or as its whole text when it was empty. The cap is not
  // applied here, so the note is never cut.
  if (auto* blocks = std::get_if<std::vector<api::ToolResultContentBlock>>(&content)) {
    blocks->emplace_back(api::tool_result::Text{std::move(line)});
    return;
  }
  auto& text = std::get<std::string>(content);
  if (text.empty()) {
    text = std::move(line);
  } else {
    text += "\n\n" + line;
  }
}

// The unit is chosen before rounding: 1023 gives "1023 bytes", 1024 gives "1 KB", 1048575 still
// counts as KB and prints "1024 KB", and 1572864 gives "1.5 MB". The largest 64-bit value needs
// far fewer than 64 characters.
std::string size_text(std::uint64_t bytes) {
  char buffer[64];
  if (bytes >= 1048576) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return buffer;
  }
  if (bytes >= 1024) {
    std::snprintf(buffer, sizeof buffer, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    return buffer;
  }
  return std::to_string(bytes) + " bytes";
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The dots count towards the limit: 60 ASCII bytes with a limit of 50 keep 47 and end up 50
  // long. Below a limit of 3 the subtraction would wrap, so nothing is kept and the result is just
  // the dots.
  std::size_t keep = limit >= 3 ? limit - 3 : 0;
  keep = char_boundary_at_or_before(text, keep);
  return std::string(text.substr(0, keep)) + "...";
}

std::optional<std::string_view> input_str(const json::Value& input, std::string_view key) {
  const json::Value* value = member(input, key);
  if (!value || !value->is_string()) return std::nullopt;
  // get_ref yields the string stored in `input`, so the view stays valid as long as `input` does.
  // A view of a copy made here would dangle on return.
  return std::string_view(value->get_ref<const std::string&>());
}

namespace {

// Without a limit the value is shown whole, which the callers use for paths and names, where the
// end matters as much as the start. The fallback is separate from the prefix because the prefix
// ends in a space or colon.
std::string with_member(std::string_view prefix, const json::Value& input, std::string_view key,
                        std::optional<std::size_t> limit, std::string_view fallback) {
  auto value = input_str(input, key);
  if (!value) return std::string(fallback);
  return std::string(prefix) + (limit ? truncate_with_ellipsis(*value, *limit) : std::string(*value));
}

// The limit covers only the value; the quotes and the prefix come on top of it.
std::string quoted_member(std::string_view prefix, const json::Value& input, std::string_view key, std::size_t limit,
                          std::string_view fallback) {
  auto value = input_str(input, key);
  if (!value) return std::string(fallback);
  return std::string(prefix) + "\"" + truncate_with_ellipsis(*value, limit) + "\"";
}

std::string agent_summary(const json::Value& input) {
  std::string label = "Agent";
  // A blank type, or the general-purpose one, says nothing useful in a summary, so the label stays
  // "Agent". With type "reviewer" and description "Check tests" the line is "reviewer: Check
  // tests"; the prompt is used only when no description string is given.
  if (auto type = input_str(input, "subagent_type"); type && !text::trim(*type).empty() && *type != "general-purpose") {
    label = std::string(*type);
  }
  if (auto description = input_str(input, "description"))
    return label + ": " + truncate_with_ellipsis(*description, 60);
  if (auto prompt = input_str(input, "prompt")) return label + ": " + truncate_with_ellipsis(*prompt, 60);
  return label;
}

}  // namespace

std::string tool_input_summary(std::string_view tool_name, const json::Value& input) {
  const std::string name(tool_name);
  if (name == "Bash") return with_member("Bash ", input, "command", 60, "Bash");
  if (name == "PowerShell") return with_member("PowerShell ", input, "command", 60, "PowerShell");
  if (name == "Read") return with_member("Read ", input, "file_path", std::nullopt, "Read");
  if (name == "Edit") return with_member("Edit ", input, "file_path", std::nullopt, "Edit");
  if (name == "Write") return with_member("Write ", input, "file_path", std::nullopt, "Write");
  if (name == "NotebookEdit") return with_member("NotebookEdit ", input, "notebook_path", std::nullopt, "NotebookEdit");
  if (name == "Grep" || name == "Glob") {
    auto pattern = input_str(input, "pattern");
    if (!pattern) return name;
    // Grep's pattern is quoted and Glob's is not: `Grep "foo" in src`, but `Glob *.cpp in src`.
    // Neither is shortened.
    std::string shown = name == "Grep" ? "\"" + std::string(*pattern) + "\"" : std::string(*pattern);
    std::string out = name + " " + shown;
    if (auto path = input_str(input, "path")) out += " in " + std::string(*path);
    return out;
  }
  if (name == "WebFetch") return with_member("WebFetch ", input, "url", 60, "WebFetch");
  if (name == "WebSearch") return quoted_member("WebSearch ", input, "query", 50, "WebSearch");
  if (name == "ToolSearch") return quoted_member("ToolSearch ", input, "query", 50, "ToolSearch");
  if (name == "Skill") {
    auto skill = input_str(input, "skill");
    if (!skill) return "Skill";
    std::string out = "/" + std::string(*skill);
    if (auto args = input_str(input, "args")) out += " " + truncate_with_ellipsis(*args, 50);
    return out;
  }
  if (name == "Agent") return agent_summary(input);
  if (name == "TaskCreate") return with_member("TaskCreate: ", input, "subject", 50, "TaskCreate");
  if (name == "TaskGet" || name == "TaskUpdate" || name == "TaskOutput" || name == "TaskStop") {
    auto id = input_str(input, "taskId");
    // Both spellings of the key are accepted, and taskId wins when both are strings.
    if (!id) id = input_str(input, "task_id");
    return id ? name + " " + std::string(*id) : name;
  }
  if (name == "SendMessage") return with_member("SendMessage to ", input, "to", std::nullopt, "SendMessage");
  if (name == "Workflow" || name == "RunWorkflow") {
    // The first of these that is a string wins, so the order is the order of preference. Only the
    // description is shortened, and RunWorkflow is labelled "Workflow" too.
    for (std::string_view key : {"name", "title", "description"}) {
      if (auto value = input_str(input, key)) {
        return "Workflow " + (key == "description" ? truncate_with_ellipsis(*value, 60) : std::string(*value));
      }
    }
    return "Workflow";
  }
  if (name == "ExitWorktree") {
    auto action = input_str(input, "action");
    return action ? "ExitWorktree (" + std::string(*action) + ")" : "ExitWorktree";
  }
  if (name == "EnterWorktree") return with_member("EnterWorktree ", input, "name", std::nullopt, "EnterWorktree");
  return name;
}

// The comparison is exact and case-sensitive, so the lower-case web search names need entries of
// their own beside WebSearch. A name not listed is Other.
protocol::ToolKind tool_kind_for(std::string_view tool_name) {
  if (tool_name == "Read") return protocol::ToolKind::Read;
  if (tool_name == "Edit" || tool_name == "Write") return protocol::ToolKind::Edit;
  if (tool_name == "Glob" || tool_name == "Grep") return protocol::ToolKind::Search;
  if (tool_name == "Bash" || tool_name == "PowerShell") return protocol::ToolKind::Execute;
  if (tool_name == "WebFetch" || tool_name == "WebSearch" || tool_name == "web_search" ||
      tool_name == "web_search_20250305") {
    return protocol::ToolKind::Fetch;
  }
  return protocol::ToolKind::Other;
}

permissions::SharedPermissionBroker find_channel_broker(permissions::SharedPermissionBroker broker) {
  return permissions::find_front_end_broker(std::move(broker));
}

}  // namespace tavik::engine::formatting
