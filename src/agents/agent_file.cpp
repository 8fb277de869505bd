/*
 * Works out where agent definition files live, builds their text, and creates, edits and deletes
 * them on disk. The path functions build on one another: a location gives a folder, the folder and
 * a name give a file, and an agent record gives its own file or a label for it. Failures to find a
 * path travel as AgentPathError values until the functions that touch the disk turn them into
 * Error texts. Saving refuses an existing name, while editing reads the file, changes one
 * front-matter key in memory and writes the whole text back. No state is kept between calls, so
 * each works from the paths and the record it is given.
 */
#include "agents/agent_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "agents/agent_type.hpp"
#include "protocol/agent_file_errors.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::agents {
namespace {

// An agent's file name may differ from its type, so the recorded stem goes first and the type
// stands in when there is none. The result is a view that owns nothing, so the record has to
// outlive it.
std::string_view stem_of(const AgentRecord& agent) { return agent.file_stem ? *agent.file_stem : agent.agent_type; }

// One line of a text: where it starts, where its content ends (before "\n" or "\r\n") and
// where the next one starts. Only a line feed ends a line, as in the reader.
struct RawLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

// Holds offsets only, so a caller can copy any line with its exact ending. "a\r\nb" gives {0, 1,
// 3} and {3, 4, 4}: the last line has no line feed, so its end and next are the same. Empty text
// gives no lines, and a final line feed does not add an empty one.
std::vector<RawLine> raw_lines(std::string_view text) {
  std::vector<RawLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back({pos, text.size(), text.size()});
      break;
    }
    // The nl > pos test keeps the look-back inside this line: for an empty line at the very start,
    // nl - 1 would wrap round and index outside the text.
    const std::size_t end = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back({pos, end, nl + 1});
    pos = nl + 1;
  }
  return lines;
}

// "  model : x" is a line of the key "model", while "model" without a colon and "submodel: x" are
// not. The value after the colon plays no part.
bool is_key_line(std::string_view line, std::string_view key) {
  line = text::trim(line);
  const std::size_t colon = line.find(':');
  return colon != std::string_view::npos && text::trim(line.substr(0, colon)) == key;
}

// Project and local settings count alike because agents_dir_for_location puts both in the
// project's folder. update_agent_file_field uses the answer to choose how links and the file mode
// are treated.
bool in_project(const AgentRecord& agent) {
  const auto* file = std::get_if<FileSource>(&agent.source);
  return file != nullptr &&
         (file->location == AgentLocation::ProjectSettings || file->location == AgentLocation::LocalSettings);
}

}  // namespace

// Escapes in one pass, byte by byte, so a backslash added for a quote is not itself doubled
// afterwards. A description of say "hi" comes out as say \"hi\".
std::string escape_description(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Only the description is escaped. The other values are written as given, so each has to fit on
// one line for the front matter to keep its shape. Optional values that are absent leave no line
// at all.
std::string write_agent_definition(std::string_view name, std::string_view description,
                                   const std::optional<std::vector<std::string>>& tools, std::string_view system_prompt,
                                   const std::optional<std::string>& color, const std::optional<std::string>& model,
                                   std::optional<AgentMemoryScope> memory_scope,
                                   const std::optional<std::string>& effort) {
  std::string out = "---\nname: " + std::string(name) + "\ndescription: \"" + escape_description(description) + "\"\n";
  // The star drops the line only when it stands alone: {"Read", "Grep"} writes "tools: Read,
  // Grep", and {"*", "Read"} still writes its line.
  if (tools && !(tools->size() == 1 && tools->front() == "*")) out += "tools: " + text::join(*tools, ", ") + "\n";
  if (model) out += "model: " + *model + "\n";
  if (effort) out += "effort: " + *effort + "\n";
  if (color) out += "color: " + *color + "\n";
  if (memory_scope) out += "memory: " + std::string(memory_scope_name(*memory_scope)) + "\n";
  out += "---\n\n";
  out += system_prompt;
  out += "\n";
  return out;
}

// The slash at each joint is decided from what is already in out, not from the previous segment
// alone, so an empty segment in the middle adds no second slash: {"a", "", "b"} goes "a", "a/",
// "a/b". At most one leading slash is taken off a segment. The views must stay valid during the
// call, which temporaries in the caller's argument list do.
std::string join_path_segments(const std::vector<std::string_view>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view segment = segments[i];
    if (i > 0) {
      const bool ends = !out.empty() && out.back() == '/';
      const bool begins = !segment.empty() && segment.front() == '/';
      if (ends && begins) {
        segment.remove_prefix(1);
      } else if (!ends && !begins) {
        out += '/';
      }
    }
    out += segment;
  }
  return out;
}

AgentPaths agent_paths_for(const std::filesystem::path& project_dir, const std::filesystem::path& config_dir) {
  AgentPaths p;
  // Agent files are saved, opened and listed under these folders, and a backslash is a byte of a
  // folder's name here: turning it into "/" would save an agent in another folder, or fail.
  p.project_dir = project_dir.string();
  p.config_dir = config_dir.string();
  // With both folders the same, user agents are in "<config>/agents" and policy agents in
  // "<config>/<project_dir_name>/agents", so the two kinds still do not share a folder.
  p.managed_dir = p.config_dir;
  return p;
}

std::string_view agent_path_error_name(AgentPathError error) {
  switch (error) {
    case AgentPathError::FlagSettingsHasNoPath:
      return "FlagSettingsHasNoPath";
    case AgentPathError::PluginHasNoPath:
      return "PluginHasNoPath";
    case AgentPathError::BuiltInHasNoPath:
      return "BuiltInHasNoPath";
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler can
  // warn when a new enumerator has no case.
  return "FlagSettingsHasNoPath";
}

// Command-line agents come from no folder, so their location is the one enumerator that gives an
// error here. The folder is only named; save_agent_file is what creates it.
PathResult<std::string> agents_dir_for_location(const AgentPaths& paths, AgentLocation location) {
  switch (location) {
    case AgentLocation::UserSettings:
      return join_path_segments({paths.config_dir, "agents"});
    case AgentLocation::ProjectSettings:
    case AgentLocation::LocalSettings:
      return join_path_segments({paths.project_dir, paths.project_dir_name, "agents"});
    case AgentLocation::FlagSettings:
      return AgentPathError::FlagSettingsHasNoPath;
    case AgentLocation::PolicySettings:
      return join_path_segments({paths.managed_dir, paths.project_dir_name, "agents"});
  }
  return AgentPathError::FlagSettingsHasNoPath;
}

PathResult<std::string> agent_file_path(const AgentPaths& paths, AgentLocation location, std::string_view agent_type) {
  PathResult<std::string> dir = agents_dir_for_location(paths, location);
  if (const auto* error = std::get_if<AgentPathError>(&dir)) return *error;
  return join_path_segments({std::get<std::string>(dir), std::string(agent_type) + ".md"});
}

// "Built-in" comes back as an ordinary string and not as an error, so a caller that means to open
// the result must rule out built-in agents first, as the edit and delete functions below do.
PathResult<std::string> agent_definition_file_path(const AgentPaths& paths, const AgentRecord& agent) {
  if (std::holds_alternative<BuiltInSource>(agent.source)) return std::string("Built-in");
  if (std::holds_alternative<PluginSource>(agent.source)) return AgentPathError::PluginHasNoPath;
  return agent_file_path(paths, std::get<FileSource>(agent.source).location, stem_of(agent));
}

std::string agent_source_label(const AgentPaths& paths, const AgentRecord& agent) {
  if (std::holds_alternative<BuiltInSource>(agent.source)) return "Built-in";
  if (const auto* plugin = std::get_if<PluginSource>(&agent.source)) {
    return "Plugin: " + (plugin->plugin.empty() ? std::string("Unknown") : plugin->plugin);
  }
  // std::get throws on any other alternative, so the built-in and plugin cases have to return
  // before this line.
  const AgentLocation location = std::get<FileSource>(agent.source).location;
  if (location == AgentLocation::FlagSettings) return "CLI argument";
  // Project agents get a path relative to the project, starting with "."; local-settings agents
  // live in the same folder but fall through to the full path below.
  if (location == AgentLocation::ProjectSettings) {
    return join_path_segments({".", paths.project_dir_name, "agents", std::string(stem_of(agent)) + ".md"});
  }
  PathResult<std::string> path = agent_definition_file_path(paths, agent);
  if (const auto* text = std::get_if<std::string>(&path)) return *text;
  return std::string(agent_path_error_name(std::get<AgentPathError>(path)));
}

namespace {

// A failure the system reported while saving, in the form the agents dialog shows it:
// `FileExists("…")` when the system said a file is in the way, else `Other("…")`, with the
// system's own words (the dialog names the agent whose file it is).
Error system_save_failure(const Error& failure) {
  const std::string& text = failure.reason();
  // The error number is read back from the end of the message, so this depends on the text ending
  // in "(os error N)". Where EEXIST is 17, only a text ending in "(os error 17)" becomes
  // file_exists.
  const bool exists = text.ends_with("(os error " + std::to_string(EEXIST) + ")");
  return Error(protocol::to_debug_text(exists ? protocol::AgentFileError::file_exists(text)
                                              : protocol::AgentFileError::other(text)));
}

}  // namespace

Result<std::string> save_agent_file(const AgentPaths& paths, AgentLocation location, std::string_view agent_type,
                                    std::string_view file_text) {
  // The type becomes part of file names below, so it is checked before any path is built or folder
  // created.
  if (const auto problem = validate_agent_type(agent_type)) return Error(*problem);
  PathResult<std::string> dir = agents_dir_for_location(paths, location);
  if (const auto* error = std::get_if<AgentPathError>(&dir)) return Error(std::string(agent_path_error_name(*error)));
  const std::string path = join_path_segments({std::get<std::string>(dir), std::string(agent_type) + ".md"});
  // Agents of the configuration directory are the user's alone; a project's are made as its files are.
  const bool owner_only = location == AgentLocation::UserSettings || location == AgentLocation::PolicySettings;
  const std::filesystem::path folder(std::get<std::string>(dir));
  if (Status made = owner_only ? fs::create_private_dirs(folder) : fs::create_dir_all(folder); !made.ok()) {
    return system_save_failure(made.error());
  }

  // Written whole under a scratch name, then linked into place: link() refuses an existing name,
  // so a file of the same name (or a link planted there) is never replaced, and readers never see
  // a half-written agent.
  const std::filesystem::path scratch =
      std::get<std::string>(dir) + "/." + std::string(agent_type) + ".md.new-" + std::to_string(::getpid());
  if (Status written =
          owner_only ? fs::write_private_file(scratch, file_text)
                     : fs::write_file_atomic(scratch, file_text, {.owner_write_only = true});
      !written.ok()) {
    return system_save_failure(written.error());
  }
  const int linked = ::link(scratch.c_str(), path.c_str());
  // Kept at once, because the unlink that follows can overwrite errno. The scratch name goes
  // whether or not the link succeeded; after a success the file lives on under its real name.
  const int link_errno = errno;
  ::unlink(scratch.c_str());
  // A taken name gets a plain message with the path; other failures go through the dialog's form.
  if (linked != 0 && link_errno == EEXIST) return Error("file already exists: " + path);
  if (linked != 0) return system_save_failure(fs::io_error("create", path, link_errno));
  return path;
}

std::optional<std::string> set_front_matter_value(std::string_view file_text, std::string_view key,
                                                  const std::optional<std::string>& value) {
  const std::vector<RawLine> lines = raw_lines(file_text);
  const auto content = [&](const RawLine& l) { return file_text.substr(l.begin, l.end - l.begin); };
  // Both markers must be exactly "---" once the line ending is off, so a marker with trailing
  // spaces does not count. The size test also keeps lines[0] from being read when the text is
  // empty.
  if (lines.size() < 2 || content(lines[0]) != "---") return std::nullopt;
  std::size_t close = 1;
  while (close < lines.size() && content(lines[close]) != "---") ++close;
  if (close == lines.size()) return std::nullopt;

  // A line added takes the opening line's ending, so a file written with "\r\n" keeps them.
  const std::string_view eol = file_text.substr(lines[0].end, lines[0].next - lines[0].end);
  const std::string wanted = value ? std::string(key) + ": " + *value : std::string();
  std::string out;
  // The 2 leaves room for a "\r\n" after an added line.
  out.reserve(file_text.size() + wanted.size() + 2);
  bool written = false;
  // Setting model to z in the lines ---, model: x, model: y, --- writes "model: z" for the first
  // match, drops the second and leaves the rest. With no model line, "model: z" goes in when the
  // loop reaches the closing marker.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RawLine& l = lines[i];
    // Only lines strictly between the markers can match, so a "model:" line in the prompt below is
    // copied untouched.
    if (i > 0 && i < close && is_key_line(content(l), key)) {
      if (value && !written) {
        out += wanted;
        // A replaced line keeps its own ending, which may differ from the opening line's in a
        // mixed file.
        out += file_text.substr(l.end, l.next - l.end);
        written = true;
      }
      continue;
    }
    if (i == close && value && !written) {
      out += wanted;
      out += eol;
      written = true;
    }
    out += file_text.substr(l.begin, l.next - l.begin);
  }
  return out;
}

Result<std::string> update_agent_file_field(const AgentPaths& paths, const AgentRecord& agent, std::string_view key,
                                            const std::optional<std::string>& value) {
  if (std::holds_alternative<BuiltInSource>(agent.source)) return Error("built-in agent has no file to edit");
  if (std::holds_alternative<PluginSource>(agent.source)) return Error("plugin agent has no editable file");
  // A line break in the value would put further lines into the front matter, where a "---" could
  // close it early.
  if (value && value->find_first_of("\r\n") != std::string::npos) {
    return Error("the new " + std::string(key) + " must be one line");
  }
  PathResult<std::string> path = agent_definition_file_path(paths, agent);
  if (const auto* error = std::get_if<AgentPathError>(&path)) return Error(std::string(agent_path_error_name(*error)));
  const std::string& file = std::get<std::string>(path);
  Result<std::string> current = fs::read_stored_file_required(file, fs::kStoredFileLimit, "an agent file");
  if (!current.ok()) return current.error();
  std::optional<std::string> edited = set_front_matter_value(*current, key, value);
  if (!edited) {
    return Error(file + " has no front matter between two \"---\" lines; mend it with Open in editor");
  }
  fs::WriteOptions options;
  options.replace_links = in_project(agent);
  options.owner_write_only = true;
  // Only files outside the project get the private mode; for a project's file the mode option
  // keeps its default.
  if (!options.replace_links) options.mode = fs::kPrivateFileMode;
  if (Status written = fs::write_file_atomic(file, *edited, options); !written.ok()) return written.error();
  return file;
}

Result<std::string> delete_agent_file(const AgentPaths& paths, const AgentRecord& agent) {
  if (std::holds_alternative<BuiltInSource>(agent.source)) return Error("built-in agent cannot be deleted");
  if (std::holds_alternative<PluginSource>(agent.source)) return Error("plugin agent has no editable file");
  PathResult<std::string> path = agent_definition_file_path(paths, agent);
  if (const auto* error = std::get_if<AgentPathError>(&path)) return Error(std::string(agent_path_error_name(*error)));
  const std::string& file = std::get<std::string>(path);
  // A file that is already gone is what the user asked for.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    // Saved before os_error_text and the string work, which may change errno.
    const int err = errno;
    // The system's own words: the dialog names the agent whose file it is.
    const std::string text = fs::os_error_text(err);
    return Error(protocol::to_debug_text(err == EEXIST ? protocol::AgentFileError::file_exists(text)
                                                       : protocol::AgentFileError::other(text)));
  }
  return file;
}

}  // namespace tavik::agents
