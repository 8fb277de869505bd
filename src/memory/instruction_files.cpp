/*
 * Turns one Markdown file and the files it names into entries of a shared InstructionLoad, and
 * finds rule files for the caller to load. load_with_includes reads a file, claims its key in
 * `visited`, scans the raw text for tokens, resolves and bounds each one, and recurses before
 * appending its own entry. Front matter and HTML comments are removed only for that entry's
 * content. The caller must pass the same InstructionLoad to successive calls, since its `visited`
 * set is what stops cycles and repeats.
 */
#include "memory/instruction_files.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "memory/frontmatter.hpp"
#include "memory/path_text.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::memory::instruction_files {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "tavik_memory::instruction_files";

// Tests single bytes; no byte of a multi-byte UTF-8 character matches, so tokens are never cut
// inside one.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_fence_marker(std::string_view line_without_indent) {
  return line_without_indent.size() >= 3 &&
         (line_without_indent.starts_with("```") || line_without_indent.starts_with("~~~"));
}

// The file as UTF-8 text, or none (missing, unreadable, not UTF-8). Only a regular file is read
// (links followed): a pipe or a device named TAVIK.md, which a cloned project can hold, would
// block the start or fill memory without end.
std::optional<std::string> read_instruction_text(const stdfs::path& path) {
  std::error_code ec;
  if (!stdfs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  // For an empty file this inserts nothing and sets failbit on `buf`; the flag is not consulted,
  // so the result is an empty text rather than none.
  buf << in.rdbuf();
  std::string text = std::move(buf).str();
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Byte for byte: on Linux Notes.md and notes.md, or a\b.md and a/b.md, are distinct files, and
// folding them together would silently leave the second out of the prompt.
std::string visited_key(const stdfs::path& path) { return path_text(canonical_or_normal(path)); }

// The include target of one token, or none when the token is not followed.
std::optional<stdfs::path> resolve_include(std::string_view raw, const stdfs::path& including, InstructionScope scope,
                                           const std::optional<stdfs::path>& home_base) {
  std::string_view token = text::trim(raw);
  if (token.empty()) return std::nullopt;
  stdfs::path resolved;
  // Taken from the spelling, not from is_absolute(): on Linux "C:/x.md" is a relative path to
  // std::filesystem, yet it must fall under the user-scope test below.
  bool absolute_form = false;
  if (token.starts_with("~/") || token.starts_with("~\\")) {
    if (!home_base) return std::nullopt;
    resolved = *home_base / std::string(token.substr(2));
    absolute_form = true;
  } else if (token.starts_with('/') ||
             (token.size() >= 3 && token[1] == ':' && (token[2] == '/' || token[2] == '\\'))) {
    resolved = stdfs::path(std::string(token));
    absolute_form = true;
  } else if (including.has_parent_path()) {
    // Relative to the including file, not the working directory: "../b.md" in docs/a.md gives
    // docs/../b.md. The ".." stays in the path; the caller resolves it before its bound check.
    resolved = including.parent_path() / std::string(token);
  } else {
    resolved = stdfs::path(std::string(token));
  }
  if (!has_markdown_extension(resolved)) return std::nullopt;
  if (absolute_form && scope != InstructionScope::User) return std::nullopt;
  return resolved;
}

}  // namespace

bool has_markdown_extension(const stdfs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden file, not an extension. "notes." gets past this with an
  // empty extension, which matches neither name below.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return text::ascii_iequals(ext, "md") || text::ascii_iequals(ext, "markdown");
}

std::vector<std::string> include_references(std::string_view text) {
  std::vector<std::string> tokens;
  bool in_fence = false;
  std::size_t start = 0;
  // `<=` lets a text ending in a newline, or an empty one, yield a last empty line, where the
  // search finds no newline and the loop breaks.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view unindented = text::trim_start(line);
    if (is_fence_marker(unindented)) {
      in_fence = !in_fence;
    } else if (!in_fence) {
      // Reset for each line, so an unpaired backtick hides includes only up to the end of its own
      // line.
      bool in_code = false;
      for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '`') {
          in_code = !in_code;
          continue;
        }
        if (c != '@' || in_code || (i > 0 && !is_ascii_space(line[i - 1]))) continue;
        std::size_t end = i + 1;
        while (end < line.size() && !is_ascii_space(line[end])) ++end;
        std::string_view token = line.substr(i + 1, end - i - 1);
        // Drops sentence punctuation from the end, one character a pass: "notes.md)," loses ","
        // and then ")", leaving "notes.md".
        while (!token.empty() && std::string_view(").,;]}").find(token.back()) != std::string_view::npos) {
          token.remove_suffix(1);
        }
        // A bare ".md" passes here, but resolve_include drops it because such a name has no
        // extension.
        if ((token.size() >= 3 && token.ends_with(".md")) || (token.size() >= 9 && token.ends_with(".markdown"))) {
          tokens.emplace_back(token);
        }
        // Resumes at the whitespace after the token once the loop increments, so a backtick inside
        // a token does not toggle `in_code`.
        i = end == 0 ? 0 : end - 1;
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return tokens;
}

std::string strip_html_comments(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  bool in_fence = false;
  bool in_comment = false;
  std::size_t start = 0;
  while (start < body.size()) {
    auto nl = body.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view line = body.substr(start, end - start);  // with its line ending
    start = end;
    // Fence markers inside an open comment are ignored. As comments open only outside fences,
    // `in_fence` and `in_comment` are never both true.
    if (!in_comment) {
      std::string_view bare = line;
      if (bare.ends_with('\n')) bare.remove_suffix(1);
      if (bare.ends_with('\r')) bare.remove_suffix(1);
      if (is_fence_marker(text::trim_start(bare))) {
        in_fence = !in_fence;
        out.append(line);
        continue;
      }
    }
    if (in_fence) {
      out.append(line);
      continue;
    }
    // Consumes the line piece by piece. "a <!-- x\ny --> b\n" gives "a " from the first line and "
    // b\n" from the second, so line breaks inside a comment vanish with it.
    std::string_view rest = line;
    while (!rest.empty()) {
      if (in_comment) {
        const auto close = rest.find("-->");
        // No end on this line: the rest is dropped and the state carries over, so a comment never
        // closed removes everything to the end of the body.
        if (close == std::string_view::npos) {
          rest = {};
        } else {
          rest.remove_prefix(close + 3);
          in_comment = false;
        }
      } else {
        const auto open = rest.find("<!--");
        if (open == std::string_view::npos) {
          out.append(rest);
          rest = {};
        } else {
          out.append(rest.substr(0, open));
          rest.remove_prefix(open + 4);
          in_comment = true;
        }
      }
    }
  }
  return out;
}

void load_with_includes(const stdfs::path& path, InstructionScope scope, const std::optional<std::string>& parent,
                        const std::optional<stdfs::path>& home_base, const std::optional<stdfs::path>& allowed_root,
                        InstructionLoad& load, unsigned depth) {
  // The top file has depth 0, so includes at depths 1 to 10 load and one at depth 11 is ignored.
  if (depth > 10) return;
  if (!has_markdown_extension(path)) return;
  auto text = read_instruction_text(path);
  if (!text) return;
  // Claimed before the includes are followed: with a.md and b.md including each other, the second
  // visit to a.md stops here. A file that could not be read has already returned and leaves no
  // key.
  if (!load.visited.insert(visited_key(path)).second) return;

  const std::string path_as_text = path_text(path);
  // Scans the whole file, so a token in the front matter or in an HTML comment is followed too.
  for (const auto& token : include_references(*text)) {
    auto target = resolve_include(token, path, scope, home_base);
    if (!target) continue;
    // A project or local include must stay inside the project, also after `..` and links are
    // resolved: a checked-out repository must not pull the user's other files into the prompt.
    if (scope != InstructionScope::User && allowed_root &&
        !path_within(canonical_or_normal(*target), canonical_or_normal(*allowed_root))) {
      log::debug(kTarget, "include leaves the project directory; not followed",
                 {{"file", path_as_text}, {"include", token}});
      continue;
    }
    load_with_includes(*target, scope, path_as_text, home_base, allowed_root, load, depth + 1);
  }

  Frontmatter fm = frontmatter::split_frontmatter(*text);
  InstructionFile file;
  file.path = path_as_text;
  file.scope = scope;
  file.content = strip_html_comments(fm.body);
  file.parent = parent;
  file.globs = frontmatter::normalize_path_globs(fm.paths);
  // Must precede the move below, which empties `*text`.
  file.content_differs_from_disk = file.content != *text;
  file.file_text = std::move(*text);
  load.files.push_back(std::move(file));
}

namespace {

void collect_rules(const stdfs::path& dir, std::vector<stdfs::path>& out, std::set<stdfs::path>& walked) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  // A directory that is missing or cannot be opened adds nothing.
  if (ec) return;
  std::vector<stdfs::path> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting keeps the result the same from run to run.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::error_code sec;
    if (stdfs::is_directory(entry, sec)) {
      // A link back to an ancestor would walk forever: each real directory is walked once.
      auto real = stdfs::canonical(entry, sec);
      // Skips a directory whose real path cannot be found or was already walked. `walked` is
      // shared by the whole recursion, so two links to one directory give its files once.
      if (sec || !walked.insert(real).second) continue;
      collect_rules(entry, out, walked);
    } else if (has_markdown_extension(entry)) {
      // Chosen by name alone; whether it is a regular file with valid text is tested when it is
      // read.
      out.push_back(entry);
    }
  }
}

}  // namespace

void collect_rule_files(const stdfs::path& dir, std::vector<stdfs::path>& out) {
  std::set<stdfs::path> walked;
  std::error_code ec;
  auto real = stdfs::canonical(dir, ec);
  // Seeds the set with the top directory, so a link inside it that points back to it is not
  // walked.
  if (!ec) walked.insert(real);
  collect_rules(dir, out, walked);
}

bool is_unconditional(const stdfs::path& path) {
  auto text = read_instruction_text(path);
  if (!text) return false;
  // Patterns that normalise to none, such as a sole "**", count as unconditional, just like a
  // missing `paths`.
  return !frontmatter::normalize_path_globs(frontmatter::split_frontmatter(*text).paths).has_value();
}

}  // namespace tavik::memory::instruction_files
