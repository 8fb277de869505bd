#pragma once
// Reading instruction files (TAVIK.md, .tavik/TAVIK.md, rules under .tavik/rules, TAVIK.local.md)
// with their "@path.md" includes, for the system prompt.
//
// A file's includes are loaded first (depth first, in the order they appear), each before the
// file that includes it; a file reached twice in one load (a second include, a cycle, a later
// direct request) keeps its first position. Includes nest at most ten levels.
//
// What a load may read is bounded so that a project cannot pull arbitrary files into the prompt:
//   - project and local files follow only relative includes, and the target (after `..` and
//     symbolic links are resolved) must stay inside the load's allowed root, the project
//     directory the top file belongs to;
//   - only regular files are read (a pipe or device would never end); a file that is not UTF-8
//     text is left out.
// Nothing here reports an error to the caller: what cannot be read is simply absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::memory {

enum class InstructionScope : std::uint8_t { User = 0, Project = 1, Local = 2 };

struct InstructionFile {
  std::string path;  // as passed to the load (not canonicalised)
  InstructionScope scope = InstructionScope::Project;
  std::string content;                            // body without front matter and HTML comments
  std::optional<std::string> parent;              // the including file's path; none for a top file
  std::optional<std::vector<std::string>> globs;  // effective `paths` globs
  std::string file_text;                          // the file as read
  bool content_differs_from_disk = false;
};

// The shared state of one load over all instruction files.
struct InstructionLoad {
  std::vector<InstructionFile> files;
  std::set<std::string> visited;  // canonical (or normalised) path, byte for byte
};

namespace instruction_files {

// Loads `path` and its includes into `load`. `home_base` resolves "~/" includes (user scope only);
// `allowed_root` bounds project and local includes (none: no bound beyond the scope's rules).
void load_with_includes(const std::filesystem::path& path, InstructionScope scope,
                        const std::optional<std::string>& parent, const std::optional<std::filesystem::path>& home_base,
                        const std::optional<std::filesystem::path>& allowed_root, InstructionLoad& load,
                        unsigned depth = 0);

// The include tokens of a text, in order (fenced blocks and inline code skipped).
std::vector<std::string> include_references(std::string_view text);

// The body with HTML comments removed (fenced blocks kept as they are).
std::string strip_html_comments(std::string_view body);

// Every Markdown file below `dir`, each directory's entries in path order, subdirectories walked
// in place (a directory reached again through a link is not walked twice).
void collect_rule_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// The file's front matter gives no path globs. False when it cannot be read.
bool is_unconditional(const std::filesystem::path& path);

// The last component's extension is "md" or "markdown" in any ASCII case (".md" alone and ".."
// have none).
bool has_markdown_extension(const std::filesystem::path& path);

}  // namespace instruction_files
}  // namespace tavik::memory
