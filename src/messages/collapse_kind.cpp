/*
 * Decides how a tool use counts in a collapsed group, from its name and JSON input. Most tools are
 * settled by name; the two shell tools go on to have their command text examined, as a search,
 * then a read, then a listing, and last as a plain command. That order matters because one command
 * line can satisfy several tests. Kinds that no branch claims are returned as constructed.
 */
#include "messages/collapse_kind.hpp"

#include <array>
#include <vector>

#include "messages/collapse_grouping.hpp"
#include "platform/text/text.hpp"

namespace tavik::messages::collapse_grouping {
namespace {

// Input that is not an object counts as having no members.
std::optional<std::string> string_input(const json::Value& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An unset predicate answers no; calling an empty std::function would throw.
bool ask(const std::function<bool(std::string_view)>& test, std::string_view text) { return test && test(text); }

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool is_pattern_option(std::string_view word) {
  static constexpr std::array<std::string_view, 11> kOptions = {
      "-e", "-name", "-path", "-like", "-iname", "-ipath", "-match", "-filter", "-pattern", "--regexp", "-wholename"};
  const std::string lower = text::ascii_lower(word);
  for (std::string_view o : kOptions)
    if (o == lower) return true;
  return false;
}

// Expects the program at index 0. An explicit pattern option wins wherever it stands, so "find .
// -name *.h" gives *.h and not the dot. Otherwise the first word that is neither an option nor an
// option's value is taken: "rg -g *.cpp foo src" gives foo.
std::optional<std::string> search_pattern(const std::vector<std::string>& words) {
  const std::size_t n = words.size();
  for (std::size_t i = 1; i + 1 < n; ++i)
    if (is_pattern_option(words[i])) return words[i + 1];
  for (std::size_t i = 1; i < n; ++i) {
    if (words[i].starts_with('-')) {
      if (option_takes_value(words[i])) ++i;
      continue;
    }
    return words[i];
  }
  return std::nullopt;
}

// Walks back from the last word and stops before the program at index 0. In "head a.txt -n 20" the
// 20 is passed over as the value of -n, then -n as an option, which leaves a.txt. With several
// files the last is taken.
std::optional<std::string> read_path(const std::vector<std::string>& words) {
  for (std::size_t i = words.size(); i-- > 1;) {
    if (words[i].starts_with('-')) continue;
    if (i == 1 || !option_takes_value(words[i - 1])) return words[i];
  }
  return std::nullopt;
}

CollapseKind shell_kind(const json::Value& input, const CollapsePredicates& predicates, bool include_commands) {
  const std::string command = string_input(input, "command").value_or("");
  std::string_view stripped = text::trim(command);
  // Drops one leading directory change, so "cd /repo && ls src" is judged as "ls src". Without "
  // && " the text stays whole.
  if (stripped.size() > 2 && (stripped.starts_with("cd ") || stripped.starts_with("CD "))) {
    const std::size_t at = stripped.find(" && ", 3);
    if (at != std::string_view::npos) stripped = text::trim_start(stripped.substr(at + 4));
  }
  // The predicate gets the command as given, including a directory change.
  const bool is_memory = ask(predicates.is_memory_command, command);
  std::optional<std::string> full, shown;
  if (!command.empty()) full = compact_command_display(command);
  if (!stripped.empty()) shown = compact_command_display(stripped);
  const std::optional<std::string> fallback = shown ? shown : full;

  CollapseKind kind;
  // Search comes before read, so "cat a | grep x" is a search for x although cat runs first.
  if (auto segment = find_command_segment(stripped, is_search_command)) {
    kind.tag = CollapseTag::Search;
    kind.pattern = search_pattern(split_command_words(*segment));
    kind.is_memory = is_memory;
    kind.detail = kind.pattern ? std::optional<std::string>(in_quotes(*kind.pattern)) : fallback;
    return kind;
  }
  if (auto segment = find_command_segment(stripped, is_read_command)) {
    kind.tag = CollapseTag::Read;
    kind.path = read_path(split_command_words(*segment));
    if (kind.path) {
      kind.is_memory = ask(predicates.is_memory_file, *kind.path);
      kind.detail = kind.path;
    } else {
      kind.detail = fallback;
    }
    return kind;
  }
  // Unlike the two tests above, this looks at the first command alone, not at later segments.
  const std::optional<std::string> program = command_program(stripped);
  if (program && (*program == "ls" || *program == "dir" || *program == "tree" || *program == "du")) {
    kind.tag = CollapseTag::List;
    // For a shell listing the path holds the command's display text, such as "$ ls src", not a
    // directory.
    kind.path = fallback;
    return kind;
  }
  if (!include_commands) return kind;
  kind.tag = CollapseTag::Command;
  // A plain command shows its full text, with any directory change that was dropped for the tests
  // above.
  kind.detail = full;
  kind.command = command;
  return kind;
}

}  // namespace

// Tool names are compared exactly, including case.
CollapseKind classify_tool_use(std::string_view name, const json::Value& input, const CollapsePredicates& predicates,
                               bool include_commands) {
  CollapseKind kind;
  if (name.size() >= 5 && name.starts_with("mcp__")) {
    kind.tag = CollapseTag::McpQuery;
    std::string_view rest = name.substr(5);
    // "mcp__docs__find" gives the server "docs". With no second "__" the find returns npos and the
    // whole rest is the server.
    kind.server = std::string(rest.substr(0, rest.find("__")));
    if (auto query = string_input(input, "query")) kind.detail = in_quotes(*query);
    return kind;
  }
  if (name == "LS") {
    kind.tag = CollapseTag::List;
    kind.path = string_input(input, "path");
    return kind;
  }
  if (name == "Read") {
    kind.tag = CollapseTag::Read;
    kind.path = string_input(input, "file_path");
    kind.detail = kind.path;
    kind.is_memory = kind.path && ask(predicates.is_memory_file, *kind.path);
    return kind;
  }
  if (name == "Grep" || name == "Glob" || name == "Search") {
    kind.tag = CollapseTag::Search;
    kind.pattern = string_input(input, "pattern");
    if (kind.pattern) kind.detail = in_quotes(*kind.pattern);
    const auto path = string_input(input, "path");
    const auto glob = string_input(input, "glob");
    const auto command = string_input(input, "command");
    // A path that fails both tests does not settle the matter: the glob is tried next, then the
    // command.
    if (path && (ask(predicates.is_memory_file, *path) || ask(predicates.is_memory_dir, *path)))
      kind.is_memory = true;
    else if (glob && ask(predicates.is_memory_glob, *glob))
      kind.is_memory = true;
    else if (command)
      kind.is_memory = ask(predicates.is_memory_command, *command);
    return kind;
  }
  if (name == "Edit" || name == "Write") {
    const auto path = string_input(input, "file_path");
    // An edit outside memory keeps the kind as constructed.
    if (path && ask(predicates.is_memory_file, *path)) kind.tag = CollapseTag::MemoryWrite;
    return kind;
  }
  if (name == "repl" || name == "REPL") {
    kind.tag = CollapseTag::Repl;
    return kind;
  }
  if (name == "Snip" || name == "ToolSearch") {
    kind.tag = CollapseTag::Silent;
    return kind;
  }
  if (name == "Bash" || name == "PowerShell") return shell_kind(input, predicates, include_commands);
  return kind;
}

// Squeezes each line's white space and drops blank lines: "ls   -l", an empty line and "  pwd"
// become "$ ls -l" and "pwd" on two lines.
std::string compact_command_display(std::string_view command) {
  std::string out = "$ ";
  bool first = true;
  std::size_t start = 0;
  while (start <= command.size()) {
    std::size_t end = command.find('\n', start);
    if (end == std::string_view::npos) end = command.size();
    const std::string_view line = command.substr(start, end - start);
    start = end + 1;
    std::string squeezed;
    bool in_space = false;
    std::size_t i = 0;
    while (i < line.size()) {
      const text::DecodedScalar d = text::decode_at(line, i);
      if (text::is_white_space(d.scalar)) {
        in_space = true;
      } else {
        // The space is written when the next visible character arrives, so leading and trailing
        // white space leaves none.
        if (in_space && !squeezed.empty()) squeezed.push_back(' ');
        in_space = false;
        squeezed.append(line.substr(i, d.length));
      }
      i += d.length;
    }
    if (squeezed.empty()) continue;
    if (!first) out.push_back('\n');
    out += squeezed;
    first = false;
  }
  // The limit counts scalars, including the "$ " prefix. Keeping 299 and adding the ellipsis gives
  // exactly 300, and stepping by decoded length never cuts through a character.
  if (text::scalar_count(out) > 300) {
    std::size_t at = 0;
    for (int n = 0; n < 299; ++n) at += text::decode_at(out, at).length;
    out.resize(at);
    out += "\u2026";
  }
  return out;
}

// Cuts the line at separators outside quotes and returns the first piece whose program passes the
// test. Quotes and backslashes stay in the pieces, because command_program and the callers split
// them into words again.
std::optional<std::string> find_command_segment(std::string_view command,
                                                const std::function<bool(std::string_view)>& test) {
  std::vector<std::string> segments;
  std::string current;
  auto push_segment = [&] {
    std::string_view t = text::trim(current);
    if (!t.empty()) segments.emplace_back(t);
    current.clear();
  };
  bool in_single = false, in_double = false;
  std::size_t i = 0;
  while (i < command.size()) {
    const text::DecodedScalar d = text::decode_at(command, i);
    const char32_t c = d.scalar;
    // An escaped character is copied with its backslash and not examined, so \; does not cut and
    // \" does not open a quote.
    if (c == '\\' && !in_single) {
      current.append(command.substr(i, d.length));
      i += d.length;
      if (i < command.size()) {
        const std::size_t len = text::decode_at(command, i).length;
        current.append(command.substr(i, len));
        i += len;
      }
      continue;
    }
    if (c == '"' && !in_single) in_double = !in_double;
    if (c == '\'' && !in_double) in_single = !in_single;
    if (!in_single && !in_double && (c == ';' || c == '|' || c == '&')) {
      push_segment();
      i += d.length;
      // Takes the second half of "&&" at once. For "||" the second bar produces an empty piece,
      // which push_segment drops.
      if (c == '&' && i < command.size() && command[i] == '&') ++i;
      continue;
    }
    current.append(command.substr(i, d.length));
    i += d.length;
  }
  push_segment();
  for (const std::string& segment : segments) {
    const std::optional<std::string> program = command_program(segment);
    if (program && test(*program)) return segment;
  }
  return std::nullopt;
}

// Expects a name as command_program gives it: lower case, with no directory or ".exe".
bool is_read_command(std::string_view program) {
  static constexpr std::array<std::string_view, 6> kNames = {"cat", "head", "tail", "less", "more", "type"};
  for (std::string_view n : kNames)
    if (n == program) return true;
  return false;
}

// "find" and "get-childitem" belong here, so shell_kind treats them as searches rather than
// listings.
bool is_search_command(std::string_view program) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "rg", "ag", "fd", "ack", "grep", "find", "fdfind", "ripgrep", "findstr", "select-string", "get-childitem"};
  for (std::string_view n : kNames)
    if (n == program) return true;
  return false;
}

}  // namespace tavik::messages::collapse_grouping
