/*
 * Turns the compiled-in texts into skills: builtin_skills gives each text CR LF line ends and
 * hands it to parse_builtin, which splits front matter from body. Single values are looked up by
 * front_matter_value; the allowed-tools list has its own pass over the lines. Nothing is kept
 * between calls, and missing front matter gives defaults instead of an error.
 */
#include "skills/built_in.hpp"

#include "platform/text/text.hpp"
#include "skills/built_in_texts.hpp"

namespace tavik::skills::built_in {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::vector<std::string_view> block_lines(std::string_view block) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto nl = block.find('\n', start);
    std::string_view line = block.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> front_matter_value(std::string_view block, std::string_view key) {
  for (std::string_view raw : block_lines(block)) {
    std::string_view line = text::trim(raw);
    // The colon must follow the key directly: for `name`, `names: x` does not match. The size test
    // keeps the index in range.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    std::string_view value = text::trim(line.substr(key.size() + 1));
    if (value.size() > 1 &&
        ((value.front() == '\'' && value.back() == '\'') || (value.front() == '"' && value.back() == '"'))) {
      return std::string(value.substr(1, value.size() - 2));
    }
    // A bare `key:` counts as absent, but `key: ""` has already returned an empty string above.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

BuiltinSkill parse_builtin(std::string_view text) {
  std::string_view rest = text;
  while (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
  std::string_view block;
  // Without a closed front matter block the whole text stays the body, and block stays empty.
  std::string_view body = text;
  if (rest.starts_with("---")) {
    std::string_view after = rest.substr(3);
    if (after.starts_with('\n')) after.remove_prefix(1);
    // The search starts at the line feed, so it works with CR LF too; the CR left at the block's
    // end is dropped by block_lines.
    if (auto close = after.find("\n---"); close != std::string_view::npos) {
      block = after.substr(0, close);
      body = after.substr(close + 4);
      if (body.starts_with('\n')) body.remove_prefix(1);
    }
  }
  BuiltinSkill s;
  s.name = front_matter_value(block, "name").value_or("");
  s.description = front_matter_value(block, "description").value_or("");
  s.when_to_use = front_matter_value(block, "when_to_use");
  s.argument_hint = front_matter_value(block, "argument-hint");
  // Only exactly `true` or `yes` turn it on: `True` gives false. An absent key keeps the default.
  if (auto v = front_matter_value(block, "user-invocable")) s.user_invocable = *v == "true" || *v == "yes";
  if (auto v = front_matter_value(block, "disable-model-invocation")) {
    s.disable_model_invocation = *v == "true" || *v == "yes";
  }
  bool in_tools = false;
  for (std::string_view raw : block_lines(block)) {
    const std::string_view t = text::trim(raw);
    if (!in_tools) {
      in_tools = t.starts_with("allowed-tools:");
      continue;
    }
    // Indentation is tested on the untrimmed line, since the next unindented key ends the list.
    if (!raw.empty() && raw[0] != ' ' && raw[0] != '\t') break;
    if (t.size() < 2) continue;
    if (t.starts_with("- ")) {
      std::string_view item = text::trim(t.substr(2));
      if (item.size() > 1 &&
          ((item.front() == '"' && item.back() == '"') || (item.front() == '\'' && item.back() == '\''))) {
        item = item.substr(1, item.size() - 2);
      }
      s.allowed_tools.emplace_back(item);
    }
  }
  s.body = std::string(body);
  return s;
}

std::vector<BuiltinSkill> builtin_skills() {
  std::vector<BuiltinSkill> out;
  for (std::string_view text : texts::kAll) out.push_back(parse_builtin(with_crlf(text)));
  return out;
}

}  // namespace tavik::skills::built_in
