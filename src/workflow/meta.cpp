/*
 * Splits a script into its metadata and its body without evaluating any of it. parse_meta cuts out
 * the object literal with literal_end, refuses certain texts in it, rewrites it as JSON through
 * to_json_text and drop_trailing_commas, and hands the result to the read_json overloads, which
 * fill the structs. Each step relies on the one before: the rewriting expects a literal whose
 * braces and quotes are already known to close. The first failure ends the work with its message.
 */
#include "workflow/meta.hpp"

#include <array>

#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"

namespace tavik::workflow {

namespace {

constexpr std::string_view kPrefix = "export const meta";

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The index just past the `}` that closes the literal opened at `open`, or npos.
std::size_t literal_end(std::string_view text, std::size_t open) {
  // Braces inside quotes do not count. For {a: {b: '}'}} the depth goes 1, 2, stays 2 at the
  // quoted brace, then 1 and 0, and the index after the last brace is returned.
  int depth = 0;
  bool dq = false, sq = false, bq = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // Skips the escaped character too, so an escaped quote does not end its string.
      ++i;
      continue;
    }
    if (c == '"' && !sq && !bq) {
      dq = !dq;
    } else if (c == '\'' && !dq && !bq) {
      sq = !sq;
    } else if (c == '`' && !dq && !sq) {
      // Backtick strings are followed here just to find the right closing brace; to_json_text
      // copies backticks as they are, and JSON has no such quote.
      bq = !bq;
    } else if (!dq && !sq && !bq) {
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) return i + 1;
      }
    }
  }
  return std::string_view::npos;
}

// JavaScript literal to JSON: single quotes to double quotes, bare keys quoted.
std::string to_json_text(std::string_view literal) {
  enum class Mode { Outside, Double, Single };
  std::string out;
  out.reserve(literal.size() + 16);
  Mode mode = Mode::Outside;
  bool escape = false;
  // The last character written that is not white space, or a null character when there is none. It
  // tells whether an identifier stands where a key may stand.
  auto last_written = [&out]() -> char {
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
      if (!is_space(*it)) return *it;
    }
    return '\0';
  };
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (escape) {
      out += c;
      escape = false;
    } else if (c == '\\') {
      out += c;
      escape = true;
    } else if (mode == Mode::Single) {
      // A double quote is ordinary text in a single-quoted string but would end the JSON one, so
      // 'say "hi"' becomes "say \"hi\"".
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\'') {
        out += '"';
        mode = Mode::Outside;
      } else {
        out += c;
      }
    } else if (mode == Mode::Double) {
      out += c;
      if (c == '"') mode = Mode::Outside;
    } else if (c == '"') {
      out += c;
      mode = Mode::Double;
    } else if (c == '\'') {
      out += '"';
      mode = Mode::Single;
    } else if (is_ident_start(c)) {
      std::size_t end = i + 1;
      while (end < literal.size() && is_ident_char(literal[end])) ++end;
      const std::string_view ident = literal.substr(i, end - i);
      std::size_t next = end;
      while (next < literal.size() && is_space(literal[next])) ++next;
      const char before = last_written();
      // A key follows an opening brace or a comma and has a colon after it, so {name: 'x'} becomes
      // {"name": "x"}. Both sides are tested because in [true, false] the second word also follows
      // a comma, yet has no colon and must stay bare.
      if ((before == '{' || before == ',') && next < literal.size() && literal[next] == ':') {
        out += '"';
        out.append(ident);
        out += '"';
      } else {
        out.append(ident);
      }
      // Stops one short of the identifier's end because the loop's own increment adds the last
      // step.
      i = end - 1;
    } else {
      out += c;
    }
  }
  return out;
}

// ",<white space>}" and ",<white space>]" lose the comma and the white space.
std::string drop_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ',') {
      std::size_t j = i + 1;
      while (j < text.size()) {
        const auto d = text::decode_at(text, j);
        if (!text::is_white_space(d.scalar)) break;
        j += d.length;
      }
      if (j < text.size() && (text[j] == '}' || text[j] == ']')) {
        // Continues at the bracket itself, which the next round copies. One comma is dropped for
        // each bracket: [1,,] becomes [1,], which is still not valid JSON.
        i = j;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

// A phase as the literal gives it: its title alone, or an object with its title and the optional
// detail and model (any other element, or an object with a key given twice, matches neither).
json::ReadStatus read_json(const json::Node& n, WorkflowPhase& out) {
  return json::read_untagged(
      n, "WorkflowPhaseInput",
      [&out](const json::Node& v) {
        std::string title;
        json::ReadStatus st = json::read_json(v, title);
        // The output is assigned after a successful read, so a failed attempt at this shape leaves
        // it untouched for the other one.
        if (st) out = WorkflowPhase{std::move(title), std::nullopt, std::nullopt};
        return st;
      },
      [&out](const json::Node& v) {
        WorkflowPhase phase;
        json::ReadStatus st = json::Record(v, "struct WorkflowPhaseObject")
                                  .required("title", phase.title)
                                  .optional("detail", phase.detail)
                                  .optional("model", phase.model)
                                  .finish();
        if (st) out = std::move(phase);
        return st;
      });
}

// A required key must be present but may hold blank text, which parse_meta checks afterwards.
// Without phases the list stays empty.
json::ReadStatus read_json(const json::Node& n, WorkflowMeta& out) {
  return json::Record(n, "struct WorkflowMeta")
      .required("name", out.name)
      .required("description", out.description)
      .optional("title", out.title)
      .optional("whenToUse", out.when_to_use)
      .defaulted("phases", out.phases)
      .optional("defaultModel", out.default_model)
      .finish();
}

Result<ParsedScript> parse_meta(std::string_view script) {
  // Checked first, so the scans and copies below work on bounded text. A script of exactly the
  // limit passes.
  if (script.size() > kMaxScriptBytes) return Error("Script exceeds " + std::to_string(kMaxScriptBytes) + " bytes");
  // White space may precede the statement, but a comment may not, since the prefix must come right
  // after it.
  const std::string_view trimmed = text::trim_start(script);
  if (!trimmed.starts_with(kPrefix)) {
    return Error("`export const meta = { name, description, phases }` must be the FIRST statement in the script");
  }
  const std::size_t open = trimmed.find('{');
  if (open == std::string_view::npos) return Error("meta export must contain an object literal");
  const std::size_t end = literal_end(trimmed, open);
  if (end == std::string_view::npos) return Error("meta object literal is not closed");
  const std::string_view literal = trimmed.substr(open, end - open);

  // These are searched for in the raw literal, quoted text included, so a description containing
  // the word function is refused as well.
  static constexpr std::array<std::string_view, 6> kUnsupported = {"...",      "=>",          "function",
                                                                   "Date.now", "Math.random", "new Date"};
  for (auto pattern : kUnsupported) {
    if (literal.find(pattern) != std::string_view::npos) {
      return Error("unsupported expression in meta: " + std::string(pattern));
    }
  }
  static constexpr std::array<std::string_view, 3> kReserved = {"__proto__", "constructor", "prototype"};
  for (auto word : kReserved) {
    if (literal.find(word) != std::string_view::npos) {
      return Error("reserved key name not allowed in meta: " + std::string(word));
    }
  }

  const std::string converted = drop_trailing_commas(to_json_text(literal));
  // The reader's message says where in the converted text it stopped.
  auto meta = json::read_text<WorkflowMeta>(converted);
  if (!meta) return Error("meta must be a pure literal: " + meta.error().message());
  if (text::is_blank(meta->name)) return Error("meta.name must be a non-empty string");
  if (text::is_blank(meta->description)) return Error("meta.description must be a non-empty string");

  // Semicolons directly after the closing brace belong to the meta statement and are removed with
  // it: a rest of ";\nrun()" leaves the body "run()".
  std::string_view rest = trimmed.substr(end);
  while (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
  rest = text::trim_start(rest);
  // The body is copied, so the result does not depend on the caller's text staying alive.
  return ParsedScript{std::move(*meta), std::string(rest)};
}

// Unset members are left out, not written as null.
json::Value phase_json(const WorkflowPhase& phase) {
  json::Value out = {{"title", phase.title}};
  if (phase.detail) out["detail"] = *phase.detail;
  if (phase.model) out["model"] = *phase.model;
  return out;
}

}  // namespace tavik::workflow
