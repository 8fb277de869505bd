/*
 * Reduces the JSON input of a tool call to short text. The two summary functions try the same
 * order: fixed forms for messages and escalation answers, unwrapping of a deferred call, the
 * tool's own key list, then the generic key=value line. They differ in how the fixed forms read
 * their fields: one passes them through the shown-value filter and puts them on one line, the
 * other takes the strings as they are. Values are looked up by pointer into the caller's JSON, so
 * nothing here may outlive or change it.
 */
#include "tui/render/tool_summary.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "tools-core/shell_words.hpp"

namespace tavik::tui {

namespace tool_helpers {

namespace {

// Points into `map`. A key present with a JSON null gives a pointer to that null, so nullptr means
// only that the key is absent or `map` is no object.
const json::Value* member_of(const json::Value& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// Unlike field_text, this also returns an empty string and leaves line breaks in place.
const std::string* get_string(const json::Value& map, std::string_view key) {
  const json::Value* v = member_of(map, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::string arrow(std::string_view who, std::string_view detail) {
  std::string out = "\u2192 " + std::string(who);
  if (!detail.empty()) out += ": " + std::string(detail);
  return out;
}

// The per-tool key values joined with ", "; none when the tool has no key list.
std::optional<std::string> keyed_summary(std::string_view name, const json::Value& input) {
  auto keys = tools_core::summary_input_keys(name);
  // No key list gives none, while a list whose keys are all absent or not shown gives an empty
  // string. The callers treat the two differently.
  if (!keys) return std::nullopt;
  std::string out;
  for (std::string_view k : *keys)
    if (auto v = field_text(input, k)) {
      if (!out.empty()) out += ", ";
      out += *v;
    }
  return out;
}

}  // namespace

bool is_shown(const json::Value& v) {
  if (v.is_null() || v.is_boolean()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  // nlohmann's is_number_integer also holds for unsigned values, so the unsigned test comes first
  // and reads them in their own type.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isnan(d) || d != 0.0;
  }
  // What remains is shown even when empty, such as an array without elements.
  return true;
}

namespace {

// Replaces one character by one, so counts taken before it still hold; a carriage return with a
// line feed becomes two spaces.
std::string on_one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

}  // namespace

std::string single_line_text(const json::Value& v) {
  if (!v.is_string()) return json::dump(v);
  return on_one_line(v.get<std::string>());
}

std::optional<std::string> field_text(const json::Value& map, std::string_view key) {
  const json::Value* v = member_of(map, key);
  if (!v || !is_shown(*v)) return std::nullopt;
  return single_line_text(*v);
}

std::string keep_tail(std::string_view text) {
  std::size_t n = text::scalar_count(text);
  if (n <= 40) return std::string(text);
  // The offset is counted in characters, not bytes, so no multi-byte character is split. With 50
  // characters the first 11 go and the mark plus 39 remain, 40 in all.
  return "\u2026" + std::string(text.substr(text::scalar_offset(text, n - 39)));
}

std::string shorten_field_value(std::string_view key, std::string_view text) {
  // Paths are never shortened, which lets a single piece exceed the budget of fields_summary.
  if (key == "path" || key == "file_path") return std::string(text);
  return keep_tail(text);
}

std::string fields_summary(const json::Value& map) {
  if (!map.is_object()) return "";
  // A string is measured where it lies and only the part the summary shows is copied and put on
  // one line (neither changes where characters start): a shell call's output can be megabytes.
  struct Field {
    std::string_view key;
    const std::string* text;  // a string value, or
    std::string dumped;       // any other value as compact JSON
    std::size_t chars;
    // Built on each call, not stored: sorting moves the fields, and a view kept into `dumped`
    // could then point at the old place of a short string.
    std::string_view value() const { return text ? std::string_view(*text) : std::string_view(dumped); }
  };
  std::vector<Field> fields;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!is_shown(it.value())) continue;
    Field f{it.key(), it.value().is_string() ? &it.value().get_ref<const std::string&>() : nullptr, {}, 0};
    if (!f.text) f.dumped = json::dump(it.value());
    f.chars = text::scalar_count(f.value());
    fields.push_back(std::move(f));
  }
  // Lengths are those of the full values, before shortening. Keys are unique in an object, so the
  // tie-break fixes the order completely.
  std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) {
    if (a.chars != b.chars) return a.chars > b.chars;
    return a.key < b.key;
  });
  std::string out;
  std::size_t total = 0;
  bool first = true;
  for (const Field& f : fields) {
    std::string piece = std::string(f.key) + "=" + on_one_line(shorten_field_value(f.key, f.value()));
    std::size_t cost = text::scalar_count(piece) + (first ? 0 : 2);
    // The first piece is taken at any length. With 190 used, a piece of 8 characters costs 10 with
    // its separator and fits exactly; one of 9 reaches 201 and ends the line, without trying later
    // pieces. The cut mark itself is not counted.
    if (!first && total + cost > 200) {
      out += ", \u2026";
      break;
    }
    if (!first) out += ", ";
    out += piece;
    total += cost;
    first = false;
  }
  return out;
}

bool says_anything(const json::Value& map) {
  return map.is_object() && std::any_of(map.begin(), map.end(), [](const json::Value& v) { return is_shown(v); });
}

std::string tool_args_summary(std::string_view name, const json::Value& input) {
  if (name == "SendMessage") {
    std::string to = field_text(input, "to").value_or("");
    std::string detail;
    // An empty summary is not shown, so the message's tail then takes its place.
    if (auto s = field_text(input, "summary"))
      detail = *s;
    else if (auto m = field_text(input, "message"))
      detail = keep_tail(*m);
    return arrow(to, detail);
  }
  if (name == "ResolveEscalation")
    return arrow(field_text(input, "agent_id").value_or(""), field_text(input, "answer").value_or(""));
  if (name == "InvokeDeferredTool") {
    const std::string* tool = get_string(input, "tool_name");
    const json::Value* args = member_of(input, "arguments");
    // The inner call is summed up under its own name, so its key list applies. Without an
    // arguments object the wrapper's own fields are listed instead.
    if (args && args->is_object()) return tool_args_summary(tool ? *tool : "", *args);
    return fields_summary(input);
  }
  if (auto keyed = keyed_summary(name, input)) return *keyed;
  return fields_summary(input);
}

std::string block_args_summary(std::string_view name, const json::Value& input) {
  if (name == "SendMessage") {
    const std::string* to = get_string(input, "to");
    std::string detail;
    if (const std::string* s = get_string(input, "summary"))
      detail = *s;
    else if (const std::string* m = get_string(input, "message"))
      detail = *m;
    return arrow(to ? *to : "", detail);
  }
  if (name == "ResolveEscalation") {
    const std::string* agent = get_string(input, "agent_id");
    const std::string* answer = get_string(input, "answer");
    return arrow(agent ? *agent : "", answer ? *answer : "");
  }
  if (name == "InvokeDeferredTool") {
    std::string tool_name;
    const json::Value* current = &input;
    // Unwrapped iteratively: a deferred call may name another deferred call.
    while (true) {
      const std::string* tool = get_string(*current, "tool_name");
      const json::Value* args = member_of(*current, "arguments");
      if (!args || !args->is_object()) return fields_summary(*current);
      tool_name = tool ? *tool : "";
      current = args;
      // Recurses only once the name is no longer the deferred wrapper, so the call made here does
      // not enter this loop again.
      if (tool_name != "InvokeDeferredTool") return block_args_summary(tool_name, *current);
    }
  }
  // An empty keyed summary falls through to the generic line here, whereas tool_args_summary
  // returns it as it is.
  if (auto keyed = keyed_summary(name, input); keyed && !keyed->empty()) return *keyed;
  return fields_summary(input);
}

}  // namespace tool_helpers

namespace transcript {

namespace {

std::string title_words(std::string_view key) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t us = key.find('_', start);
    std::string_view piece = key.substr(start, us == std::string_view::npos ? std::string_view::npos : us - start);
    // Each underscore gives one space, even beside an empty piece: "file_path" becomes "File Path"
    // and "_id" becomes " Id".
    if (start > 0) out += ' ';
    if (!piece.empty()) {
      const text::DecodedScalar first = text::decode_at(piece, 0);
      // Uppercasing may yield more than one character. Bytes that do not decode are copied
      // unchanged.
      if (first.valid)
        out += text::upper_full(first.scalar);
      else
        out += piece.substr(0, first.length);
      out += piece.substr(first.length);
    }
    if (us == std::string_view::npos) break;
    start = us + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> argument_lines(const json::Value& input) {
  if (!input.is_object()) return std::nullopt;
  auto args = input.find("arguments");
  if (args == input.end() || !args->is_object() || args->empty()) return std::nullopt;
  std::string out;
  // nlohmann's object keeps its keys sorted in byte order.
  for (auto it = args->begin(); it != args->end(); ++it) {
    if (!tool_helpers::is_shown(it.value())) continue;
    if (!out.empty()) out += '\n';
    // Line breaks inside a value become spaces, which keeps each argument on one line.
    out += title_words(it.key()) + ": " + tool_helpers::single_line_text(it.value());
  }
  // Arguments were given, but none of them is shown.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace transcript

}  // namespace tavik::tui
