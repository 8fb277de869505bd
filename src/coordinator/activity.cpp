#include "coordinator/activity.hpp"

#include <optional>

#include "platform/text/text.hpp"

namespace tavik::coordinator {
namespace {

// A string value that holds more than white space; a blank first key does not fall back.
std::optional<std::string> usable(const json::Value& input, std::string_view first, std::string_view second = {}) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(std::string(first));
  if ((it == input.end() || !it->is_string()) && !second.empty()) it = input.find(std::string(second));
  if (it == input.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  if (text::trim(s).empty()) return std::nullopt;
  return s;
}

bool is(std::string_view name, std::string_view a, std::string_view b) { return name == a || name == b; }

}  // namespace

std::string compact_one_line(std::string_view text, std::size_t max) {
  const std::string joined = text::collapse_white_space(text);
  // Count characters, not bytes: a continuation byte starts no character.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if ((static_cast<unsigned char>(joined[i]) & 0xC0) == 0x80) continue;
    if (chars == max) return joined.substr(0, i) + "...";
    ++chars;
  }
  return joined;
}

std::string summarize_tool_activity(std::string_view name, const json::Value& input) {
  const std::string fallback = "running " + std::string(name);
  auto line = [&](std::string_view verb, std::optional<std::string> value, std::size_t max) {
    return value ? std::string(verb) + compact_one_line(*value, max) : fallback;
  };
  if (is(name, "Read", "FileReadTool")) return line("reading ", usable(input, "file_path", "path"), 96);
  if (is(name, "Edit", "FileEditTool")) return line("editing ", usable(input, "file_path", "path"), 96);
  if (is(name, "Write", "FileWriteTool")) return line("writing ", usable(input, "file_path", "path"), 96);
  if (is(name, "Glob", "GlobTool")) return line("matching ", usable(input, "pattern"), 96);
  if (is(name, "Bash", "BashTool") || is(name, "PowerShell", "PowerShellTool")) {
    return line("running ", usable(input, "command"), 120);
  }
  if (is(name, "Agent", "AgentTool")) return line("delegating ", usable(input, "description", "prompt"), 96);
  if (is(name, "Skill", "SkillTool")) return line("using skill ", usable(input, "skill"), 64);
  if (is(name, "WebFetch", "WebFetchTool")) return line("fetching ", usable(input, "url"), 96);
  if (is(name, "WebSearch", "WebSearchTool")) return line("web searching ", usable(input, "query"), 96);
  if (is(name, "Grep", "GrepTool")) {
    auto pattern = usable(input, "pattern", "query");
    if (!pattern) return fallback;
    std::string out = "searching " + compact_one_line(*pattern, 64);
    if (auto where = usable(input, "path", "include")) out += " in " + compact_one_line(*where, 64);
    return out;
  }
  return fallback;
}

}  // namespace tavik::coordinator
