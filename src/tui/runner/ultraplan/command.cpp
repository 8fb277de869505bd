/*
 * Turns one typed line into a Command value, from the outside in. The name is matched first, then
 * the rest is split into words with their quotes removed, and the first word decides between the
 * list, resume and start forms. Mistakes in the arguments come back as an Invalid with its
 * message, while a line that belongs to another command gives no value at all. The manifest is not
 * opened and the run is not looked up here: path and run id are passed on as text.
 */
#include "tui/runner/ultraplan/command.hpp"

#include <vector>

#include "platform/text/text.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

// Splits at white space; quotes (single or double, no escapes) hold a stretch together and are
// dropped; empty tokens are dropped. The open quote when the text ends inside one.
std::variant<std::vector<std::string>, char> tokenize(std::string_view s) {
  // A quote may open in the middle of a word and the pieces join, so `--file="my plan.md"` stays
  // the single token `--file=my plan.md`.
  std::vector<std::string> tokens;
  std::string current;
  char quote = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Inside a quote, white space and the other kind of quote are plain text.
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        current += c;
      }
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      ++i;
      continue;
    }
    // White space may be a multi-byte scalar: the trimmed rest tells how long it was.
    const std::string_view rest = s.substr(i);
    const std::string_view trimmed = text::trim_start(rest);
    if (trimmed.size() < rest.size()) {
      // A moved-from string has no specified content, so it is cleared before the next token
      // starts.
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
      i += rest.size() - trimmed.size();
      continue;
    }
    current += c;
    ++i;
  }
  if (quote != 0) return quote;
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

Invalid invalid(std::string message) { return Invalid{std::move(message)}; }

}  // namespace

std::string usage_text() {
  return "Usage: /ultraplan [--file <manifest.md>] <prompt>\n"
         "       /ultraplan --list\n"
         "       /ultraplan --resume <run_id>\n"
         "\n"
         "Starts a local-only, evidence-led planning workflow. Markdown manifest MVP supports checklist rows only, "
         "for example:\n"
         "- [ ] T1: \u4fee\u590d\u767b\u5f55\n"
         "- [x] T2: \u5df2\u5b8c\u6210\u9879\n"
         "\n"
         "When --file is provided, the final ExitPlanMode plan must include `## Manifest Coverage` with one "
         "`[COVERS:ID]` marker for every manifest item.";
}

std::optional<Command> parse_ultraplan_command(std::string_view line) {
  constexpr std::string_view kName = "/ultraplan";
  if (!line.starts_with(kName)) return std::nullopt;
  if (line.size() > kName.size() && line[kName.size()] != ':' && line[kName.size()] != ' ') return std::nullopt;
  std::string_view rest = line.substr(kName.size());
  while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
  rest = text::trim(rest);
  if (rest.empty()) return Usage{};
  auto split = tokenize(rest);
  if (const char* open = std::get_if<char>(&split))
    return invalid(std::string("/ultraplan has an unterminated ") + *open + " quote");
  auto tokens = std::get<std::vector<std::string>>(std::move(split));
  // A rest of just `""` is not blank but yields no token, so it gets here and asks for the usage
  // text too.
  if (tokens.empty()) return Usage{};
  if (tokens[0] == "--list") {
    if (tokens.size() == 1) return List{};
    return invalid("/ultraplan --list does not accept additional arguments");
  }
  if (tokens[0] == "--resume") {
    if (tokens.size() == 1) return invalid("/ultraplan --resume requires a run id");
    if (tokens.size() == 2) {
      if (tokens[1].starts_with("--")) return invalid("/ultraplan --resume requires a run id");
      if (!text::is_blank(tokens[1])) return Resume{tokens[1]};
    }
    return invalid("/ultraplan --resume accepts exactly one run id");
  }
  // Quotes are gone by now, so a quoted "--list" inside the task text is refused as well.
  for (const auto& t : tokens) {
    if (t == "--list" || t == "--resume")
      return invalid("/ultraplan --list and --resume cannot be combined with --file or task text");
  }
  std::optional<std::string> manifest;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (t.starts_with("--file=")) {
      std::string value = t.substr(7);
      if (text::is_blank(value)) return invalid("/ultraplan --file requires a manifest path");
      manifest = std::move(value);
    } else if (t == "--file") {
      if (i + 1 >= tokens.size() || text::is_blank(tokens[i + 1]) || tokens[i + 1].starts_with("--"))
        return invalid("/ultraplan --file requires a manifest path");
      // Stepping the index here keeps the path out of the task words. When --file is repeated, the
      // last path wins.
      manifest = tokens[++i];
    } else {
      words.push_back(t);
    }
  }
  if (words.empty()) return invalid("/ultraplan requires a prompt after any --file option");
  std::string task;
  // Unquoted runs of spaces shrink to one, while spacing inside a quoted token survives: `fix   "a
  // b"` becomes `fix a  b`.
  for (const auto& w : words) {
    if (!task.empty()) task += ' ';
    task += w;
  }
  return Start{std::move(task), std::move(manifest)};
}

}  // namespace tavik::tui::runner::ultraplan_cmd
