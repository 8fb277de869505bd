/*
 * Picks out of a tool's structured result what to show, by probing for known keys rather than by
 * the tool's name. `render_tool_output` tries the shapes from the most specific to the least:
 * diff, skill, image, then plain text; a memory notice follows as an item of its own.
 * `tool_output_paths` collects the touched files separately, and both rely on `image_file_path` to
 * recognize an image. `reported_failure` stands apart and reads only the answer of a server that
 * flagged an error.
 */
#include "protocol/tool_output.hpp"

#include "platform/text/text.hpp"

namespace tavik::protocol::tool_output {

namespace {

// The pointer refers into `object` and is good only while that value lives unchanged. Null covers
// both a missing key and a value that is not a string.
const std::string* string_at(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

ToolCallContent text_item(std::string text) {
  return ToolCallContent(RegularContent{acp::ContentBlock::text(std::move(text))});
}

// "Loaded skill /<skill>", then title, description, suggested tools and the expanded prompt.
std::string skill_text(const json::Value& output, const std::string& skill, const std::string& prompt) {
  std::vector<std::string> lines = {"Loaded skill /" + skill};
  // A title equal to the skill name is left out, since the first line already shows it.
  if (const auto* title = string_at(output, "title"); title && !text::is_blank(*title) && *title != skill) {
    lines.push_back("Title: " + *title);
  }
  if (const auto* description = string_at(output, "description"); description && !text::is_blank(*description)) {
    lines.push_back("Description: " + *description);
  }
  if (auto tools = output.find("suggested_tools"); tools != output.end() && tools->is_array()) {
    std::string joined;
    for (const auto& t : *tools) {
      if (!t.is_string() || text::is_blank(t.get_ref<const std::string&>())) continue;
      // Tests the text so far, not the loop position, so skipped entries leave no stray comma: "",
      // "Read", "Edit" gives "Read, Edit".
      if (!joined.empty()) joined += ", ";
      joined += t.get_ref<const std::string&>();
    }
    if (!joined.empty()) lines.push_back("Suggested tools: " + joined);
  }
  if (!text::is_blank(prompt)) {
    lines.emplace_back("Expanded instructions:");
    std::string_view rest = prompt;
    // Splits at line feeds and drops the carriage return before each: "a\r\nb\n" gives "a" and
    // "b". A final line feed adds no empty line, while empty lines in the middle are kept.
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(line);
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> reported_failure(const json::Value& output) {
  if (!output.is_object()) return std::nullopt;
  auto flag = output.find("isError");
  if (flag == output.end() || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
  auto content = output.find("content");
  // The flag alone is not enough: without both `content` and `server` the result does not count as
  // a server's answer.
  if (content == output.end() || !output.contains("server")) return std::nullopt;
  if (!content->is_array()) return content->is_string() ? content->get<std::string>() : content->dump();
  std::string out;
  for (const auto& block : *content) {
    if (!out.empty()) out += '\n';
    const std::string* text = block.is_object() ? string_at(block, "text") : nullptr;
    out += text ? *text : block.dump();
  }
  // An empty `content` array gives an empty string, not none, so the failure is still reported.
  return out;
}

// The view points into `output`, which must outlive it.
std::optional<std::string_view> image_file_path(const json::Value& output) {
  if (!output.is_object()) return std::nullopt;
  const auto* type = string_at(output, "type");
  if (!type || *type != "image") return std::nullopt;
  auto file = output.find("file");
  if (file == output.end() || !file->is_object()) return std::nullopt;
  const auto* media = string_at(*file, "type");
  if (!media || media->size() < 6 || !media->starts_with("image/")) return std::nullopt;
  const auto* path = string_at(*file, "filePath");
  if (!path) return std::nullopt;
  return std::string_view(*path);
}

std::optional<std::vector<ToolCallContent>> render_tool_output(const json::Value& output) {
  std::optional<std::string> primary;
  std::optional<std::string> notice;
  const bool filled = output.is_object() && !output.empty();
  if (filled) {
    if (const auto* n = string_at(output, "memoryNotification"); n && !n->empty()) notice = *n;
    const auto* path = string_at(output, "filePath");
    const auto* new_string = string_at(output, "newString");
    // An edit needs both strings; `newString` may be empty, as when text is deleted. This shape
    // returns at once, so any other text in the result is not shown.
    if (path && new_string) {
      DiffContent diff{*path, std::nullopt, *new_string};
      // An empty `oldString` counts as no old text, so the diff reads as a new file.
      if (const auto* old = string_at(output, "oldString"); old && !old->empty()) diff.old_text = *old;
      std::vector<ToolCallContent> items;
      items.emplace_back(std::move(diff));
      if (notice) items.push_back(text_item(*notice));
      return items;
    }
    const auto* skill = string_at(output, "skill");
    const auto* prompt = string_at(output, "prompt");
    if (skill && prompt) primary = skill_text(output, *skill, *prompt);
  }
  if (!primary) {
    if (auto image = image_file_path(output)) primary = "Image file: " + std::string(*image);
  }
  if (!primary && filled) {
    // Once `file` is an object, only its own `content` is considered; a `stdout` beside it is not
    // used even when the file has no text.
    if (auto file = output.find("file"); file != output.end() && file->is_object()) {
      if (const auto* content = string_at(*file, "content")) primary = *content;
    } else {
      // The first key that holds a string ends the search, even if that string is empty.
      for (std::string_view key : {"content", "stdout", "prompt"}) {
        if (const auto* value = string_at(output, key)) {
          primary = *value;
          break;
        }
      }
    }
  }
  std::vector<ToolCallContent> items;
  if (primary && !primary->empty()) items.push_back(text_item(*primary));
  // A notice that repeats the main text word for word is not shown twice.
  if (notice && !(primary && *primary == *notice && !primary->empty())) items.push_back(text_item(*notice));
  if (items.empty()) return std::nullopt;
  return items;
}

std::optional<std::vector<ToolCallLocation>> tool_output_paths(const json::Value& output) {
  // An image read yields no locations, although its path is known.
  if (!output.is_object() || output.empty() || image_file_path(output)) return std::nullopt;
  auto one = [](const std::string& path) { return std::vector<ToolCallLocation>{{path, std::nullopt}}; };
  if (auto names = output.find("filenames"); names != output.end() && names->is_array()) {
    std::vector<ToolCallLocation> out;
    for (const auto& n : *names) {
      if (n.is_string()) out.push_back({n.get<std::string>(), std::nullopt});
    }
    // A list without a single string falls through to the single-path keys below.
    if (!out.empty()) return out;
  }
  if (const auto* p = string_at(output, "file_path")) return one(*p);
  // `file` comes in two forms: a string that is the path itself, or, further down, an object that
  // holds it under `filePath`.
  if (const auto* p = string_at(output, "file")) return one(*p);
  if (const auto* p = string_at(output, "filePath")) return one(*p);
  if (auto file = output.find("file"); file != output.end() && file->is_object()) {
    if (const auto* p = string_at(*file, "filePath")) return one(*p);
  }
  return std::nullopt;
}

}  // namespace tavik::protocol::tool_output
