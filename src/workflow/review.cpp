/*
 * Reviews a workflow script by reading its text, without running it. The scan parses the meta,
 * walks the body for calls to the workflow functions, and gathers names, phases, calls, warnings
 * and a numbered excerpt into a summary. That summary is rendered as a text report with a Mermaid
 * graph, then moved into a review, which can be turned into JSON or a reduced preview. The
 * scanning is lexical: the walkers for calls, parentheses and commas step over strings and
 * comments but build no syntax tree, so expressions are shown as source text and never evaluated.
 */
#include "workflow/review.hpp"

#include <array>
#include <map>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "workflow/determinism.hpp"
#include "workflow/text.hpp"

namespace tavik::workflow {

namespace {

using workflow_text::collapse_whitespace;
using workflow_text::truncate_with_ellipsis;

// A backtick is handled like the other quotes; `${...}` inside a template literal gets no special
// treatment.
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
}

// Index just past the quote that closes the string opened at `open`, or the text's length.
std::size_t char_end_index(std::string_view s, std::size_t open, char quote) {
  // A backslash skips the character after it. In `"a\"b"` the backslash is at 2, the quote at 3 is
  // passed over, and the one at 5 closes the string, giving 6.
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == quote) return i + 1;
  }
  return s.size();
}

// Tells apart the two cases in which `char_end_index` returns the text's length: a closing quote
// as the last character, and no closing quote at all.
bool string_closed(std::string_view s, std::size_t open, char quote) {
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == quote) return true;
  }
  return false;
}

// Reads only the literal at the very start and ignores what follows it, so `"a" + b` gives `a`.
// Escapes are not interpreted: the backslash is dropped and the next character kept. An unclosed
// string gives nothing, and callers then show the raw source text.
std::optional<std::string> leading_string_literal(std::string_view s) {
  if (s.empty() || !is_quote(s.front())) return std::nullopt;
  const char quote = s.front();
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (i + 1 < s.size()) out += s[++i];
      continue;
    }
    if (s[i] == quote) return out;
    out += s[i];
  }
  return std::nullopt;
}

// A literal loses its quotes here, so `model: "m"` is shown as `model=m`; any other expression
// appears as written. Either is cut at 80.
std::string option_value_text(std::string_view s) {
  s = text::trim_start(s);
  if (auto literal = leading_string_literal(s)) return truncate_with_ellipsis(collapse_whitespace(*literal), 80);
  return truncate_with_ellipsis(collapse_whitespace(text::trim(s)), 80);
}

// Skips blank pieces, so an empty argument list gives nothing rather than an empty string.
std::optional<std::string> first_argument(std::string_view s) {
  for (auto& piece : script_text::split_top_level_args(s)) {
    if (!text::is_blank(piece)) return piece;
  }
  return std::nullopt;
}

// Index of the `)` that closes the `(` at `open`; nothing when the text, a comment or a string
// ends first.
std::optional<std::size_t> matching_paren(std::string_view s, std::size_t open) {
  // The parenthesis at `open` raises the depth to 1, so 0 is reached only at its partner. In `(a,
  // f(")"))` the quoted `)` is stepped over, the one at 9 lowers the depth from 2 to 1, and the
  // one at 10 is returned.
  int depth = 0;
  for (std::size_t i = open; i < s.size();) {
    const char c = s[i];
    if (is_quote(c)) {
      if (!string_closed(s, i, c)) return std::nullopt;
      i = char_end_index(s, i, c);
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const std::size_t nl = s.find('\n', i + 2);
      if (nl == std::string_view::npos) return std::nullopt;
      i = nl + 1;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 2;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i;
    ++i;
  }
  return std::nullopt;
}

// Handles both call shapes, `agent("Fix", {model: "m"})` and `agent({prompt: "Fix", model: "m"})`.
// Besides the detail text it sets `phase` and `has_schema` on the call.
void agent_detail(std::string_view args, WorkflowStaticCall& call) {
  const auto pieces = script_text::split_top_level_args(args);
  // `split_top_level_args` returns at least one piece even for empty text, so `front()` is valid
  // for `agent()` too.
  const std::string& first = pieces.front();
  std::string prompt;
  if (auto value = script_text::find_property_value(first, {"prompt"})) {
    prompt = script_text::describe_argument(*value);
  } else {
    prompt = script_text::describe_argument(first);
  }
  std::optional<std::string> options;
  // An object as first argument holds the options itself; otherwise they are the second argument,
  // if there is one.
  if (text::trim_start(first).starts_with('{')) {
    options = first;
  } else if (pieces.size() > 1) {
    options = pieces[1];
  }
  if (!options || text::is_blank(*options)) {
    call.detail = "prompt " + prompt;
    return;
  }
  std::vector<std::string> pairs;
  // The order here is the order shown. Where two spellings are listed, the first one found
  // supplies the value, and it is shown under the camel-case name.
  const std::array<std::pair<const char*, std::vector<std::string>>, 5> named = {{
      {"model", {"model"}},
      {"provider", {"provider"}},
      {"agentType", {"agentType", "agent_type"}},
      {"cwd", {"cwd"}},
      {"maxIterations", {"maxIterations", "max_iterations"}},
  }};
  for (const auto& [name, keys] : named) {
    if (auto value = script_text::find_property_value(*options, keys)) {
      pairs.push_back(std::string(name) + "=" + option_value_text(*value));
    }
  }
  if (auto phase = script_text::find_property_value(*options, {"phase"})) {
    std::string shown = option_value_text(*phase);
    if (!text::is_blank(shown)) {
      // Kept apart from the text as well, because the JSON gives the phase a field of its own. A
      // blank phase is not recorded.
      call.phase = shown;
      pairs.push_back("phase=" + shown);
    }
  }
  // Only the presence of a schema is reported; its content could be long.
  call.has_schema = script_text::find_property_value(*options, {"schema"}).has_value();
  if (call.has_schema) pairs.emplace_back("schema=present");
  if (pairs.empty()) {
    call.detail = "prompt " + prompt;
    return;
  }
  // The first example above becomes `prompt "Fix" (model=m)`.
  std::string joined;
  for (const auto& p : pairs) joined += (joined.empty() ? "" : ", ") + p;
  call.detail = "prompt " + prompt + " (" + joined + ")";
}

// For an agent this also fills in fields of `call`; for the other kinds `call` is left alone and
// only the text is returned.
std::string call_detail(const std::string& kind, std::string_view args, WorkflowStaticCall& call) {
  if (kind == "agent") {
    agent_detail(args, call);
    return call.detail;
  }
  if (kind == "parallel" || kind == "pipeline") {
    // The count stays "unknown" unless the first argument is written as an array literal:
    // `parallel([a, b])` gives 2 branches, `parallel(tasks)` cannot be counted.
    std::string count = "unknown";
    if (auto first = first_argument(args)) {
      if (auto n = script_text::array_literal_len(*first)) count = std::to_string(*n);
    }
    return kind == "parallel" ? "parallel with " + count + " branch(es)" : "pipeline with " + count + " step(s)";
  }
  auto first = first_argument(args);
  return kind + " " + (first ? script_text::describe_argument(*first) : std::string("(unknown)"));
}

// Lists calls in source order, nested ones included. After a match the scan goes on right behind
// the name, not behind the closing parenthesis, so `parallel([() => agent("x")])` yields both the
// `parallel` and the `agent` call.
std::vector<WorkflowStaticCall> find_calls(std::string_view body) {
  static const std::array<std::string_view, 6> kNames = {"agent", "phase", "log", "parallel", "pipeline", "workflow"};
  std::vector<WorkflowStaticCall> calls;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '/' && i + 1 < body.size() && body[i + 1] == '/') {
      const std::size_t nl = body.find('\n', i + 2);
      // A line comment without a newline runs to the end of the text, so nothing is left to scan;
      // an unclosed block comment ends the scan likewise.
      if (nl == std::string_view::npos) break;
      i = nl + 1;
      continue;
    }
    if (c == '/' && i + 1 < body.size() && body[i + 1] == '*') {
      const std::size_t end = body.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    if (is_quote(c)) {
      i = char_end_index(body, i, c);
      continue;
    }
    if (!is_ident_start(c)) {
      ++i;
      continue;
    }
    // Takes the whole identifier before comparing it, so `subagent(` and `agents(` do not match
    // `agent`.
    std::size_t j = i + 1;
    while (j < body.size() && is_ident_char(body[j])) ++j;
    const std::string_view ident = body.substr(i, j - i);
    if (std::find(kNames.begin(), kNames.end(), ident) != kNames.end()) {
      std::size_t before = i;
      while (before > 0 && text::is_white_space(static_cast<unsigned char>(body[before - 1]))) --before;
      std::size_t after = j;
      while (after < body.size() && text::is_white_space(static_cast<unsigned char>(body[after]))) ++after;
      // `tools.agent(...)` is a method of some other object, not the workflow function. Whitespace
      // around the name is skipped first, so a dot on the previous line is noticed too.
      const bool member_call = before > 0 && body[before - 1] == '.';
      if (!member_call && after < body.size() && body[after] == '(') {
        // A call whose parenthesis is never closed is left out, since its arguments have no known
        // end.
        if (auto close = matching_paren(body, after)) {
          WorkflowStaticCall call;
          call.kind = std::string(ident);
          call.line = 1 + static_cast<std::uint64_t>(std::count(body.begin(), body.begin() + i, '\n'));
          // Passes only the text between the parentheses; `after` and `*close` are the positions
          // of the two.
          call.detail = call_detail(call.kind, body.substr(after + 1, *close - after - 1), call);
          calls.push_back(std::move(call));
        }
      }
    }
    i = j;
  }
  return calls;
}

// Trims and cuts the script before numbering, so number 1 is the first line that is left after
// trimming.
std::string numbered_excerpt(std::string_view script) {
  const std::string cut = truncate_with_ellipsis(text::trim(script), 1600);
  std::vector<std::string_view> lines;
  std::string_view rest = cut;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Drops the carriage return of a CRLF line ending, which would otherwise end up in the output.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // An empty script still gives one numbered, empty line.
  if (lines.empty()) lines.emplace_back();
  std::string out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string number = std::to_string(n + 1);
    if (number.size() < 3) number.insert(0, 3 - number.size(), ' ');
    out += number + "| ";
    out.append(lines[n]);
    out += '\n';
  }
  return out;
}

// Plain, case-sensitive substring search; the caller lowers the case of the text first.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (haystack.find(n) != std::string_view::npos) return true;
  }
  return false;
}

void push_report_field(std::string& out, std::string_view label, std::string_view value) {
  out += "- ";
  out.append(label);
  out += ": ";
  // Collapsing whitespace keeps a multi-line value within its own list item.
  out += collapse_whitespace(value);
  out += '\n';
}

std::size_t count_kind(const WorkflowStaticSummary& s, std::string_view kind) {
  return static_cast<std::size_t>(
      std::count_if(s.calls.begin(), s.calls.end(), [&](const WorkflowStaticCall& c) { return c.kind == kind; }));
}

}  // namespace

namespace script_text {

// Splits at commas outside brackets, strings and comments: `a, f(b, c), [d, e]` gives three
// pieces. The result is never empty, which callers rely on when they use `front()`. Empty text
// gives one empty piece and a trailing comma leaves an empty last one, so callers that count
// pieces skip blank ones.
std::vector<std::string> split_top_level_args(std::string_view s) {
  std::vector<std::string> pieces;
  int paren = 0, square = 0, curly = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (is_quote(c)) {
      // With an unclosed string or comment no later comma can be placed, so everything from
      // `start` on becomes the last piece.
      if (!string_closed(s, i, c)) break;
      i = char_end_index(s, i, c);
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const std::size_t nl = s.find('\n', i + 2);
      if (nl == std::string_view::npos) break;
      i = nl + 1;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    switch (c) {
      case '(': ++paren; break;
      // Depths stop at 0 because `find_property_value` passes text that can run past the object's
      // end. In `1}, x` the stray brace would otherwise take the depth to -1, and the comma after
      // it would no longer split.
      case ')': paren = std::max(0, paren - 1); break;
      case '[': ++square; break;
      case ']': square = std::max(0, square - 1); break;
      case '{': ++curly; break;
      case '}': curly = std::max(0, curly - 1); break;
      case ',':
        if (paren == 0 && square == 0 && curly == 0) {
          pieces.emplace_back(text::trim(s.substr(start, i - start)));
          start = i + 1;
        }
        break;
      default: break;
    }
    ++i;
  }
  pieces.emplace_back(text::trim(s.substr(std::min(start, s.size()))));
  return pieces;
}

// Searches the source text for a key followed by a colon and returns the source of its value. Keys
// are tried in the order given, each one bare, then in single and then in double quotes; the first
// match ends the search.
std::optional<std::string> find_property_value(std::string_view object, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    for (const std::string& form : {key, "'" + key + "'", "\"" + key + "\""}) {
      for (std::size_t pos = object.find(form); pos != std::string_view::npos; pos = object.find(form, pos + 1)) {
        std::size_t before = pos;
        while (before > 0 && text::is_white_space(static_cast<unsigned char>(object[before - 1]))) --before;
        // Rejects a match that is only the tail of a longer name, such as `model` in `submodel:`.
        if (before > 0 && is_word_char(object[before - 1])) continue;
        std::size_t after = pos + form.size();
        while (after < object.size() && text::is_white_space(static_cast<unsigned char>(object[after]))) ++after;
        // Without a colon this is no `key: value` pair. That also sends the bare form past
        // `"model": x`, where a quote follows the name; the double-quoted form then finds it.
        if (after >= object.size() || object[after] != ':') continue;
        const std::string_view rest = text::trim_start(object.substr(after + 1));
        std::string value = split_top_level_args(rest).front();
        // The last value of an object runs into the object's own closing brace: not part of it.
        while (!value.empty() && (value.back() == '}' || value.back() == ']' || value.back() == ')')) {
          const char close = value.back();
          const char open = close == '}' ? '{' : close == ']' ? '[' : '(';
          // Removes closers only while they outnumber their openers. `dir}` has no `{` for its
          // brace and becomes `dir`; `{a: 1}}` loses one brace and stops at `{a: 1}`, where the
          // counts are equal.
          if (std::count(value.begin(), value.end(), open) >= std::count(value.begin(), value.end(), close)) break;
          value.pop_back();
          value = std::string(text::trim_end(value));
        }
        return value;
      }
    }
  }
  return std::nullopt;
}

// Nothing means that the text is not an array literal, which differs from 0 for `[]`.
std::optional<std::size_t> array_literal_len(std::string_view s) {
  s = text::trim(s);
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return std::nullopt;
  const std::string_view inside = s.substr(1, s.size() - 2);
  if (text::is_blank(inside)) return 0;
  std::size_t n = 0;
  for (const auto& piece : split_top_level_args(inside)) {
    // The blank piece after a trailing comma is not an element: `[a, b,]` has length 2.
    if (!text::is_blank(piece)) ++n;
  }
  return n;
}

// A literal is shown in double quotes whichever quotes the script used, which sets it apart from
// an expression such as a variable name. The limit of 120 applies to the text before those quotes
// are added.
std::string describe_argument(std::string_view s) {
  s = text::trim_start(s);
  if (auto literal = leading_string_literal(s)) {
    return "\"" + truncate_with_ellipsis(collapse_whitespace(*literal), 120) + "\"";
  }
  return truncate_with_ellipsis(collapse_whitespace(text::trim(s)), 120);
}

}  // namespace script_text

// Always returns a summary: a script whose meta cannot be parsed is still scanned, with the parse
// error listed in `errors`.
WorkflowStaticSummary scan_agent_calls(const ScanInput& input) {
  WorkflowStaticSummary out;
  out.source = input.source;
  std::string body;
  if (auto parsed = parse_meta(input.script)) {
    out.name = parsed->meta.name;
    out.description = parsed->meta.description;
    out.title = parsed->meta.title;
    out.when_to_use = parsed->meta.when_to_use;
    out.phases = parsed->meta.phases;
    body = std::move(parsed->body);
  } else {
    out.errors.push_back(parsed.error().message());
    // Without a parsed meta the caller's name and description stand in, and the whole script is
    // scanned instead of the body.
    out.name = input.name && !text::is_blank(*input.name) ? *input.name : "inline";
    out.description = input.description.value_or("");
    body = input.script;
  }
  out.calls = find_calls(body);

  const std::size_t agents = count_kind(out, "agent");
  // Also raised when the meta failed to parse, because `phases` is then still empty.
  if (out.phases.empty()) out.warnings.emplace_back("meta.phases is empty; the review cannot show planned stages");
  if (agents == 0) out.warnings.emplace_back("no agent() calls were found statically");
  if (reject_nondeterministic_apis(input.script)) out.warnings.emplace_back(kNondeterministicWarning);
  // The verification hint needs at least two agents, a review-like word in the name or
  // descriptions, and none of the verification words in the whole script, meta included. These are
  // word stems, so `verif` covers both "verify" and "verification".
  if (agents >= 2) {
    const std::string about = text::to_lower(out.name + " " + out.title.value_or("") + " " + out.description + " " +
                                             out.when_to_use.value_or(""));
    const std::string script = text::to_lower(input.script);
    if (contains_any(about, {"review", "audit", "research", "bug hunt", "bughunt", "find bugs"}) &&
        !contains_any(script, {"verif", "refute", "judge", "adversar", "vote", "critic", "skeptic"})) {
      out.warnings.emplace_back(
          "review/research-style workflow has no verification stage; consider adversarial verifiers prompted to "
          "REFUTE findings, a multi-lens judge vote, or a completeness critic");
    }
  }
  out.script_excerpt = numbered_excerpt(input.script);
  if (input.args) out.args = truncate_with_ellipsis(json::dump(*input.args), 240);
  return out;
}

// Draws a flat graph in which each node hangs directly off the workflow. Agent calls are reduced
// to one node with their count, and phases come from the meta, not from `phase` calls.
std::string execution_graph_mermaid(const WorkflowStaticSummary& s) {
  using workflow_text::escape_mermaid_label;
  std::string out = "flowchart TD\n";
  out += "  workflow[\"Workflow: " + escape_mermaid_label(s.name) + "\"]\n";
  if (s.phases.empty()) {
    out += "  workflow --> phases[\"Phases: none declared\"]\n";
  } else {
    for (std::size_t i = 0; i < s.phases.size(); ++i) {
      out += "  workflow --> phase" + std::to_string(i + 1) + "[\"Phase: " + escape_mermaid_label(s.phases[i].title) +
             "\"]\n";
    }
  }
  out += "  workflow --> agents[\"Agent calls: " + std::to_string(count_kind(s, "agent")) + "\"]\n";
  std::size_t n = 0;
  for (const auto& c : s.calls) {
    if (c.kind == "agent" || c.kind == "phase") continue;
    // At most eight other calls are drawn; the text report lists them without this limit.
    if (++n > 8) break;
    out += "  workflow --> call" + std::to_string(n) + "[\"" + escape_mermaid_label(c.kind + ": " + c.detail) + "\"]\n";
  }
  return out;
}

// Renders the summary as plain text in fixed sections, with a placeholder line where a section
// would otherwise be empty.
std::string render_audit_report(const WorkflowStaticSummary& s) {
  std::string out = "Overview\n";
  push_report_field(out, "Name", s.name);
  if (s.title && !text::is_blank(*s.title)) push_report_field(out, "Title", text::trim(*s.title));
  push_report_field(out, "Source", s.source);
  push_report_field(out, "Description", text::is_blank(s.description) ? "(missing)" : text::trim(s.description));
  push_report_field(out, "Args", s.args ? *s.args : "(none)");
  std::string counts;
  for (std::string_view kind : {"phase", "agent", "parallel", "pipeline", "workflow", "log"}) {
    // Kinds that do not occur are left out, giving for example `phase=2, agent=5`.
    if (const std::size_t n = count_kind(s, kind)) {
      counts += (counts.empty() ? "" : ", ") + std::string(kind) + "=" + std::to_string(n);
    }
  }
  push_report_field(out, "Static calls", counts.empty() ? "(none)" : counts);

  out += "\nPhases\n";
  if (s.phases.empty()) out += "- (no phases declared in meta)\n";
  for (std::size_t i = 0; i < s.phases.size(); ++i) {
    const auto& p = s.phases[i];
    out += std::to_string(i + 1) + ". " + p.title;
    if (p.model && !text::is_blank(*p.model)) out += " [model: " + std::string(text::trim(*p.model)) + "]";
    out += '\n';
    if (p.detail && !text::is_blank(*p.detail)) out += "   " + std::string(text::trim(*p.detail)) + "\n";
  }

  out += "\nExecution graph\nWorkflow: " + s.name + "\n";
  if (!s.phases.empty()) {
    for (const auto& p : s.phases) out += "|-- phase: " + p.title + "\n";
  } else {
    // With no phases declared in the meta, the `phase` calls found in the script take their place
    // in the tree.
    for (const auto& c : s.calls) {
      if (c.kind == "phase") out += "|-- phase (line " + std::to_string(c.line) + "): " + c.detail + "\n";
    }
  }
  for (const auto& c : s.calls) {
    if (c.kind == "agent" || c.kind == "phase") continue;
    out += "|-- " + c.kind + " (line " + std::to_string(c.line) + "): " + c.detail + "\n";
  }
  const std::size_t agents = count_kind(s, "agent");
  // Written last and in every case, because its corner sign closes the tree.
  out += "`-- agent calls: " + std::to_string(agents) + "\n";

  out += "\nAgent calls\n";
  std::size_t listed = 0;
  for (const auto& c : s.calls) {
    if (c.kind != "agent") continue;
    // Lists the first 32 agent calls; with 40 of them, the line after the loop reports 8 omitted.
    if (++listed > 32) break;
    out += std::to_string(listed) + ". line " + std::to_string(c.line) + ": " + c.detail + "\n";
  }
  if (agents > 32) out += "- ... " + std::to_string(agents - 32) + " more agent call(s) omitted\n";
  if (agents == 0) out += "- (no agent calls found statically)\n";

  out += "\nWarnings/errors\n";
  for (const auto& w : s.warnings) out += "- warning: " + w + "\n";
  for (const auto& e : s.errors) out += "- error: " + e + "\n";
  if (s.warnings.empty() && s.errors.empty()) out += "- none\n";

  out += "\nScript details\n- JavaScript source is an implementation detail for audit. Review the plan, phases, and "
         "agent calls above first; inspect this excerpt only if needed.\n";
  out += "\nScript excerpt\n" + s.script_excerpt;
  // The next heading needs the excerpt to end in a newline.
  if (s.script_excerpt.empty() || s.script_excerpt.back() != '\n') out += '\n';
  // The graph ends in a newline, so the closing fence stands on a line of its own.
  out += "\nMermaid source (copyable)\n```mermaid\n" + execution_graph_mermaid(s) + "```\n";
  return out;
}

WorkflowReview review_from_summary(WorkflowStaticSummary s) {
  WorkflowReview r;
  // The report must be rendered before the moves below, which empty the fields it reads.
  r.overview = render_audit_report(s);
  r.name = std::move(s.name);
  r.description = std::move(s.description);
  r.script_excerpt = std::move(s.script_excerpt);
  r.phases = std::move(s.phases);
  r.calls = std::move(s.calls);
  r.warnings = std::move(s.warnings);
  r.errors = std::move(s.errors);
  r.title = std::move(s.title);
  r.source = std::move(s.source);
  r.args = std::move(s.args);
  return r;
}

// A status query has no script to scan, so the review is made of fixed text, and its phases, calls
// and excerpt stay empty.
WorkflowReview running_query_review() {
  WorkflowReview r;
  r.name = "running workflows";
  r.description = "Inspect live workflow progress";
  r.overview = "Overview\n- Query: running workflow progress\n";
  r.title = "Running workflows";
  r.source = "task registry";
  return r;
}

// Builds a shorter text from the review's basic fields. It does not use `overview` or `calls`, so
// the sections on calls say that they are unavailable, even if the review holds some.
std::string fallback_preview_text(const WorkflowReview& review) {
  auto shown = [](std::string_view value) { return std::string(text::trim(value)); };
  std::string out = "Overview\n- Name: " + shown(review.name) + "\n";
  if (review.title && !text::is_blank(*review.title)) out += "- Title: " + shown(*review.title) + "\n";
  if (!text::is_blank(review.description)) out += "- Description: " + shown(review.description) + "\n";
  if (review.source && !text::is_blank(*review.source)) out += "- Source: " + shown(*review.source) + "\n";
  out += "- Args: " + (review.args ? shown(*review.args) : std::string("(none)")) + "\n";
  out += "- Static calls: unavailable in fallback preview\n\nPhases\n";
  if (review.phases.empty()) {
    out += "- unavailable in fallback preview; rely on workflow metadata if present\n";
  } else {
    for (std::size_t i = 0; i < review.phases.size(); ++i) {
      const WorkflowPhase& phase = review.phases[i];
      out += std::to_string(i + 1) + ". " + shown(phase.title) + "\n";
      if (phase.detail && !text::is_blank(*phase.detail)) out += "   " + shown(*phase.detail) + "\n";
    }
  }
  out += "\nAgent calls\n- unavailable in fallback preview\n\nWarnings/errors\n";
  // With nothing else to report, the section warns that this is only the basic preview; real
  // warnings or errors replace that line.
  if (review.warnings.empty() && review.errors.empty()) {
    out += "- warning: review builder unavailable; showing basic workflow preview\n";
  } else {
    for (const auto& warning : review.warnings) out += "- warning: " + shown(warning) + "\n";
    for (const auto& error : review.errors) out += "- error: " + shown(error) + "\n";
  }
  out += "\nScript details\n- JavaScript source is an implementation detail for audit. Review the plan above first; "
         "inspect this excerpt only if needed.\n";
  if (!text::is_blank(review.script_excerpt)) {
    out += "\nScript excerpt\n" + shown(review.script_excerpt) + "\n";
  } else {
    out += "- No script excerpt available.\n";
  }
  return out;
}

// Missing values appear in two ways: `title`, `source` and `argsSummary` are present as null,
// while a call's `phase` and `hasSchema` are left out.
json::Value review_detail_json(const WorkflowReview& r) {
  json::Value phases = json::Value::array();
  for (const auto& p : r.phases) phases.push_back(phase_json(p));
  json::Value calls = json::Value::array();
  std::size_t agents = 0;
  for (const auto& c : r.calls) {
    json::Value call = {{"kind", c.kind}, {"line", c.line}, {"summary", c.detail}};
    if (c.phase) call["phase"] = *c.phase;
    if (c.has_schema) call["hasSchema"] = true;
    calls.push_back(std::move(call));
    // Counted here because the review, unlike the report text, keeps no separate agent total.
    if (c.kind == "agent") ++agents;
  }
  return json::Value{{"kind", "workflowReview"},
                     {"name", r.name},
                     {"title", r.title ? json::Value(*r.title) : json::Value(nullptr)},
                     {"description", r.description},
                     {"source", r.source ? json::Value(*r.source) : json::Value(nullptr)},
                     {"argsSummary", r.args ? json::Value(*r.args) : json::Value(nullptr)},
                     {"phases", std::move(phases)},
                     {"calls", std::move(calls)},
                     {"agentCallCount", agents},
                     {"totalCallCount", r.calls.size()},
                     {"warnings", r.warnings},
                     {"errors", r.errors},
                     {"scriptExcerpt", r.script_excerpt},
                     {"reviewText", r.overview}};
}

}  // namespace tavik::workflow
