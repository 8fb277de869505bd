/*
 * Finds a JSON object in free text by three searches, from the strictest to the loosest, and stops
 * at the first that succeeds. Each search yields a parsed object or nothing, so a failed parse
 * hands the text on to the next one. The schema is applied only after the search has settled on
 * one object.
 */
#include "tool/json_in_text.hpp"

#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tool/structured_output.hpp"

namespace tavik::tool::structured_output {
namespace {

constexpr std::string_view kLogTarget = "tavik_coordinator::workflow";

std::optional<json::Value> parse_object(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<json::Value> pure_json(std::string_view text) {
  const std::string_view t = text::trim(text);
  // Checking both end braces first keeps ordinary prose away from the parser and out of the debug
  // log; text such as `{a} or {b}` gets past it, fails to parse and is logged.
  if (t.empty() || t.front() != '{' || t.back() != '}') return std::nullopt;
  auto parsed = json::parse(t);
  if (!parsed) {
    log::debug(kLogTarget, "pure JSON fallback parse failed", {{"error", parsed.error().message()}});
    return std::nullopt;
  }
  if (!parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The last block fenced as json (or "json <more words>") whose body is an object; other blocks
// are skipped whole, their closing fence included.
std::optional<json::Value> fenced_json(std::string_view s) {
  std::optional<json::Value> found;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = s.find("```", pos);
    if (open == std::string_view::npos) break;
    const std::size_t nl = s.find('\n', open + 3);
    if (nl == std::string_view::npos) break;
    const std::string info = text::ascii_lower(text::trim(s.substr(open + 3, nl - open - 3)));
    const std::size_t close = s.find("```", nl + 1);
    // An unclosed block ends the search but keeps what was found before it; if that is nothing,
    // `last_json_object` still scans the text.
    if (close == std::string_view::npos) break;
    if (info == "json" || info.starts_with("json ")) {
      // A later block replaces an earlier one only if it parses, so a broken last block leaves the
      // previous object standing.
      if (auto object = parse_object(text::trim(s.substr(nl + 1, close - nl - 1)))) found = std::move(object);
    }
    pos = close + 3;
  }
  return found;
}

// The outermost brace spans outside strings, tried from the last: the first that parses as an
// object. Quotes in prose switch the string state too, as they would in the JSON itself.
std::optional<json::Value> last_json_object(std::string_view s) {
  // Half-open byte ranges. In `{"a":1} then {"b":{"c":2}}` they are [0, 7) and [13, 26); the inner
  // object gets none, because its closing brace only brings the depth back to 1.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  bool in_string = false, escape = false;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      // A backslash shields the one byte after it, so an escaped quote does not end the string.
      if (escape) {
        escape = false;
      } else if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        escape = true;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) spans.emplace_back(start, i + 1);
    }
  }
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (auto object = parse_object(s.substr(it->first, it->second - it->first))) return object;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TextObject> find_json_object(std::string_view text) {
  if (auto object = pure_json(text)) return TextObject{std::move(*object), "pure_json"};
  if (auto object = fenced_json(text)) return TextObject{std::move(*object), "fenced_json"};
  if (auto object = last_json_object(text)) return TextObject{std::move(*object), "last_json_object"};
  return std::nullopt;
}

std::optional<json::Value> schema_valid_object(const json::Value& schema, std::string_view text) {
  auto found = find_json_object(text);
  // Only the object the search settled on is tested: when it violates the schema, the later places
  // are not tried.
  if (!found || schema_violation(schema, found->value)) return std::nullopt;
  return std::move(found->value);
}

}  // namespace tavik::tool::structured_output
