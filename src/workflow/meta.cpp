#include "workflow/meta.hpp"

#include <array>

#include "platform/text/text.hpp"

namespace tavik::workflow {

namespace {

constexpr std::string_view kPrefix = "export const meta";
constexpr std::string_view kPhaseVariant = "data did not match any variant of untagged enum WorkflowPhaseInput";

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The index just past the `}` that closes the literal opened at `open`, or npos.
std::size_t literal_end(std::string_view text, std::size_t open) {
  int depth = 0;
  bool dq = false, sq = false, bq = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '"' && !sq && !bq) {
      dq = !dq;
    } else if (c == '\'' && !dq && !bq) {
      sq = !sq;
    } else if (c == '`' && !dq && !sq) {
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
      if ((before == '{' || before == ',') && next < literal.size() && literal[next] == ':') {
        out += '"';
        out.append(ident);
        out += '"';
      } else {
        out.append(ident);
      }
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
        i = j;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The keys of an object that appear more than once in the source.
std::optional<std::string> repeated_key(const json::Document& doc, const json::Value& node) {
  const json::NodePosition* pos = doc.positions().find(&node);
  if (!pos) return std::nullopt;
  for (std::size_t i = 0; i < pos->keys.size(); ++i) {
    for (std::size_t j = i + 1; j < pos->keys.size(); ++j) {
      if (pos->keys[i].key == pos->keys[j].key) return pos->keys[i].key;
    }
  }
  return std::nullopt;
}

Result<std::optional<std::string>> optional_text(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(std::string("invalid type for field `") + key + "`: expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Error(std::string("missing field `") + key + "`");
  if (!it->is_string()) return Error(std::string("invalid type for field `") + key + "`: expected a string");
  return it->get<std::string>();
}

Result<WorkflowPhase> read_phase(const json::Document& doc, const json::Value& element) {
  if (element.is_string()) return WorkflowPhase{element.get<std::string>(), std::nullopt, std::nullopt};
  if (!element.is_object() || repeated_key(doc, element)) return Error(std::string(kPhaseVariant));
  auto title = element.find("title");
  if (title == element.end() || !title->is_string()) return Error(std::string(kPhaseVariant));
  auto detail = optional_text(element, "detail");
  auto model = optional_text(element, "model");
  if (!detail || !model) return Error(std::string(kPhaseVariant));
  return WorkflowPhase{title->get<std::string>(), std::move(*detail), std::move(*model)};
}

Result<WorkflowMeta> read_meta(std::string_view json_text) {
  auto doc = json::parse_document(json_text);
  if (!doc) return Error(doc.error().message());
  const json::Value& root = doc->root();
  if (!root.is_object()) return Error("invalid type: expected a map");
  if (auto key = repeated_key(*doc, root)) return Error("duplicate field `" + *key + "`");
  WorkflowMeta meta;
  auto name = required_text(root, "name");
  if (!name) return std::move(name).error();
  meta.name = std::move(*name);
  auto description = required_text(root, "description");
  if (!description) return std::move(description).error();
  meta.description = std::move(*description);
  auto title = optional_text(root, "title");
  if (!title) return std::move(title).error();
  meta.title = std::move(*title);
  auto when = optional_text(root, "whenToUse");
  if (!when) return std::move(when).error();
  meta.when_to_use = std::move(*when);
  auto model = optional_text(root, "defaultModel");
  if (!model) return std::move(model).error();
  meta.default_model = std::move(*model);
  if (auto phases = root.find("phases"); phases != root.end()) {
    if (!phases->is_array()) return Error("invalid type for field `phases`: expected a sequence");
    for (const auto& element : *phases) {
      auto phase = read_phase(*doc, element);
      if (!phase) return std::move(phase).error();
      meta.phases.push_back(std::move(*phase));
    }
  }
  return meta;
}

}  // namespace

Result<ParsedScript> parse_meta(std::string_view script) {
  if (script.size() > kMaxScriptBytes) return Error("Script exceeds " + std::to_string(kMaxScriptBytes) + " bytes");
  const std::string_view trimmed = text::trim_start(script);
  if (!trimmed.starts_with(kPrefix)) {
    return Error("`export const meta = { name, description, phases }` must be the FIRST statement in the script");
  }
  const std::size_t open = trimmed.find('{');
  if (open == std::string_view::npos) return Error("meta export must contain an object literal");
  const std::size_t end = literal_end(trimmed, open);
  if (end == std::string_view::npos) return Error("meta object literal is not closed");
  const std::string_view literal = trimmed.substr(open, end - open);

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
  auto meta = read_meta(converted);
  if (!meta) return Error("meta must be a pure literal: " + meta.error().message());
  if (text::is_blank(meta->name)) return Error("meta.name must be a non-empty string");
  if (text::is_blank(meta->description)) return Error("meta.description must be a non-empty string");

  std::string_view rest = trimmed.substr(end);
  while (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
  rest = text::trim_start(rest);
  return ParsedScript{std::move(*meta), std::string(rest)};
}

json::Value phase_json(const WorkflowPhase& phase) {
  json::Value out = {{"title", phase.title}};
  if (phase.detail) out["detail"] = *phase.detail;
  if (phase.model) out["model"] = *phase.model;
  return out;
}

}  // namespace tavik::workflow
