#include "agents/definition_file.hpp"

#include <system_error>
#include <variant>

#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::agents {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kTarget = "tavik_tool::agent_registry";

std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

// A kept value: present only when something other than white space is left.
void set_text(std::optional<std::string>& field, std::string_view value) {
  if (text::is_blank(value)) {
    field.reset();
  } else {
    field = std::string(value);
  }
}

// The extension rule of the loader: the text after the last dot, case-sensitive; a name whose
// only dot is its first character has none.
bool has_md_extension(const stdfs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md";
}

// The front-matter lines and the body of a file's lines, or nothing without front matter: the
// first line exactly "---", up to the next line exactly "---".
struct FrontMatter {
  std::size_t close = 0;  // index of the closing "---"
};
std::optional<FrontMatter> find_front_matter(const std::vector<std::string_view>& lines) {
  if (lines.empty() || lines.front() != "---") return std::nullopt;
  std::size_t close = 1;
  while (close < lines.size() && lines[close] != "---") ++close;
  if (close == lines.size()) return std::nullopt;
  return FrontMatter{close};
}

// One front-matter line as key and value (quotes stripped), or nothing for a line to skip.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view line) {
  line = text::trim(line);
  const std::size_t colon = line.find(':');
  if (line.empty() || colon == std::string_view::npos) return std::nullopt;
  return std::pair{text::trim(line.substr(0, colon)), strip_quotes(text::trim(line.substr(colon + 1)))};
}

struct FrontMatterFields {
  std::optional<std::string> name, description, tools, disallowed, model, model_profile, provider, effort, memory,
      isolation, permission_mode;
  bool background = false;
};

void apply_line(FrontMatterFields& f, std::string_view line) {
  const auto pair = key_value(line);
  if (!pair) return;
  const auto [key, value] = *pair;
  if (key == "name") {
    set_text(f.name, value);
  } else if (key == "description") {
    set_text(f.description, unescape_description(value));
  } else if (key == "tools") {
    set_text(f.tools, value);
  } else if (key == "disallowedTools") {
    set_text(f.disallowed, value);
  } else if (key == "model") {
    set_text(f.model, value);
  } else if (key == "modelProfile" || key == "model_profile") {
    set_text(f.model_profile, value);
  } else if (key == "provider") {
    set_text(f.provider, value);
  } else if (key == "effort" || key == "reasoningEffort" || key == "reasoning_effort" || key == "variant") {
    set_text(f.effort, value);
  } else if (key == "memory") {
    set_text(f.memory, value);
  } else if (key == "isolation") {
    set_text(f.isolation, value);
  } else if (key == "background") {
    f.background = value == "true";
  } else if (key == "permissionMode" || key == "permission_mode") {
    f.permission_mode = normalize_permission_mode(value);
  }
}

tool::ToolFilter tool_filter_of(const FrontMatterFields& f) {
  tool::ToolFilter filter;
  if (f.tools) {
    auto names = tool::filter::parse_tool_name_list(*f.tools);
    if (!names.empty() && !names.contains("*")) filter.allowed = std::move(names);
  }
  if (f.disallowed) filter.denied = tool::filter::parse_tool_name_list(*f.disallowed);
  return filter;
}

}  // namespace

std::optional<std::string> front_matter_value(std::string_view file_text, std::string_view wanted) {
  const std::vector<std::string_view> lines = text::split_lines(file_text);
  const std::optional<FrontMatter> front = find_front_matter(lines);
  if (!front) return std::nullopt;
  std::optional<std::string> found;
  for (std::size_t i = 1; i < front->close; ++i) {
    const auto pair = key_value(lines[i]);
    if (!pair || pair->first != wanted) continue;
    found = text::is_blank(pair->second) ? std::nullopt : std::optional<std::string>(pair->second);
  }
  return found;
}

std::string unescape_description(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out.push_back(c);
      continue;
    }
    const char next = value[++i];
    out.push_back(next == 'n' ? '\n' : next);
  }
  return out;
}

std::optional<std::string> normalize_permission_mode(std::string_view value) {
  std::string word = text::ascii_lower(text::trim(value));
  for (char& c : word) {
    if (c == '-') c = '_';
  }
  if (word == "default") return "default";
  if (word == "auto") return "auto";
  if (word == "plan") return "plan";
  if (word == "accept" || word == "acceptedits" || word == "accept_edits") return "acceptEdits";
  if (word == "bypass" || word == "bypasspermissions" || word == "bypass_permissions") return "bypassPermissions";
  return std::nullopt;
}

namespace {

// Why an agent file cannot be used: the reason as logged, what the user should change, and the
// type name the file declares (so a request for that name can say why it is missing).
struct Unusable {
  std::string reason;
  std::string fix;
  std::string name;
};

using Parsed = std::variant<std::monostate, AgentDefinition, Unusable>;

Parsed parse_agent_text(std::string_view file_text, const stdfs::path& path, const AgentSource& source) {
  const std::vector<std::string_view> lines = text::split_lines(file_text);
  const std::optional<FrontMatter> front = find_front_matter(lines);
  if (!front) return std::monostate{};
  const std::size_t close = front->close;

  FrontMatterFields f;
  for (std::size_t i = 1; i < close; ++i) apply_line(f, lines[i]);
  if (!f.name) return std::monostate{};

  std::string body;
  for (std::size_t i = close + 1; i < lines.size(); ++i) {
    if (i > close + 1) body += '\n';
    body += lines[i];
  }
  const std::string shown = fs::path_display(path);
  if (!f.description) {
    return Unusable{"agent file " + shown + " is missing required `description` field",
                    "add a line `description: <when to use this agent>` between the --- lines", *f.name};
  }
  const std::string_view prompt = text::trim(body);
  if (prompt.empty()) {
    return Unusable{"agent file " + shown + " has an empty system prompt body",
                    "write the agent's instructions below the closing --- line", *f.name};
  }

  // Every non-empty name is kept, whatever its characters and whichever folder the file is in. A
  // loaded name never builds a path by itself: the file's own path stands for it in the agents
  // dialog, the memory folder writes the bytes that could leave its root as %XX, and worktrees and
  // transcripts are named after the agent's id; the shell, hooks and logs get it as data only.

  AgentDefinition d;
  d.tool_filter = tool_filter_of(f);
  d.name = std::move(*f.name);
  d.description = std::move(*f.description);
  d.system_prompt = std::string(prompt);
  d.model = std::move(f.model);
  d.model_profile = std::move(f.model_profile);
  d.provider = std::move(f.provider);
  d.effort = std::move(f.effort);
  d.isolation = std::move(f.isolation);
  d.memory = std::move(f.memory);
  d.permission_mode = std::move(f.permission_mode);
  d.source = source;
  d.background = f.background;
  d.file_path = path;
  return d;
}

}  // namespace

Result<std::optional<AgentDefinition>> parse_agent_file(std::string_view file_text, const stdfs::path& path,
                                                        const AgentSource& source) {
  Parsed parsed = parse_agent_text(file_text, path, source);
  if (auto* unusable = std::get_if<Unusable>(&parsed)) return Error(std::move(unusable->reason));
  if (auto* definition = std::get_if<AgentDefinition>(&parsed)) return std::optional<AgentDefinition>(std::move(*definition));
  return std::optional<AgentDefinition>{};
}

std::vector<AgentDefinition> load_agents_dir(const stdfs::path& directory, const AgentSource& source,
                                             std::vector<AgentFileProblem>* problems) {
  std::vector<AgentDefinition> out;
  std::error_code ec;
  stdfs::directory_iterator it(directory, ec);
  if (ec) {
    log::debug(kTarget, "skipping agents dir", {{"dir", fs::path_display(directory)}, {"error", ec.message()}});
    return out;
  }
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    // An entry the listing reports as an error is passed over; a listing that cannot go on ends
    // by itself, as the iterator then stands at the end.
    if (ec) {
      ec.clear();
      continue;
    }
    const stdfs::path path = it->path();
    std::error_code status_ec;
    if (!stdfs::is_regular_file(path, status_ec) || status_ec || !has_md_extension(path)) continue;
    Result<std::string> bytes = fs::read_stored_file_required(path, fs::kStoredFileLimit, "an agent file");
    std::string read_error;
    if (!bytes.ok()) {
      read_error = bytes.error().message();
    } else if (!text::is_valid_utf8(*bytes)) {
      read_error = "stream did not contain valid UTF-8";
    }
    if (!read_error.empty()) {
      log::debug(kTarget, "failed to read agent file", {{"path", fs::path_display(path)}, {"error", read_error}});
      if (problems != nullptr)
        problems->push_back({path, "agent file " + fs::path_display(path) + " could not be read: " + read_error,
                             std::nullopt});
      continue;
    }
    Parsed parsed = parse_agent_text(*bytes, path, source);
    if (auto* unusable = std::get_if<Unusable>(&parsed)) {
      log::debug(kTarget, "failed to parse agent markdown",
                 {{"path", fs::path_display(path)}, {"reason", unusable->reason}});
      if (problems != nullptr)
        problems->push_back({path, unusable->reason + "; " + unusable->fix, std::move(unusable->name)});
      continue;
    }
    if (auto* definition = std::get_if<AgentDefinition>(&parsed)) {
      out.push_back(std::move(*definition));
      continue;
    }
    log::debug(kTarget, "skipping markdown file without agent frontmatter", {{"path", fs::path_display(path)}});
  }
  return out;
}

}  // namespace tavik::agents
